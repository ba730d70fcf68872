// The caret subsystem's routines on the Win32 layer, against an EDIT control
// of a second process (run under Wine).
#include <windows.h>

#include "builtin_config/builtin_config.hpp"
#include "caret/text_target.hpp"
#include "caret/caret_tracker.hpp"
#include "caret/target_app.hpp"
#include "check.hpp"
#include "core/thread_runtime.hpp"
#include "fakes/fake_data_protection.hpp"
#include "fakes/fake_desktop.hpp"
#include "fakes/fake_process.hpp"
#include "fakes/fake_text_desktop.hpp"
#include "fakes/fake_tray.hpp"
#include "fakes/fake_window_shell.hpp"
#include "fakes/journal.hpp"
#include "main/app.hpp"
#include "peer.hpp"
#include "platform/windows/send_input_key_chords.hpp"
#include "platform/windows/uia_text_accessibility.hpp"
#include "platform/windows/win32_clipboard.hpp"
#include "platform/windows/wide_text.hpp"
#include "platform/windows/win32_desktop_windows.hpp"
#include "platform/windows/win32_monitors.hpp"

using namespace penvasto;
using namespace penvasto::testing;
using namespace penvasto::platform::windows;
using platform::ChordKey;

namespace {

// The Win32 pieces the routines use; fakes for the rest of the program.
struct WinWorld {
    Journal journal;
    FakeWindowShell shell{&journal};
    FakeTray tray{&shell, &journal};
    FakeGlobalShortcut shortcut{&journal};
    FakeSingleInstance single_instance{&journal};
    FakeDeepLink deep_link{&journal};
    FakeLinkOpener links;
    FakeDataFolders folders;
    FakeDataProtection protection;
    FakeThreadStarter threads{&journal};
    FakeProcess process;
    ThreadRuntime runtime{4};
    Win32Clipboard clipboard;
    UiaTextAccessibility accessibility;
    Win32DesktopWindows windows;
    SendInputKeyChords keys;
    // App is built from references to the members above. C++ constructs members in declaration
    // order, so app must stay declared after all of them.
    App app{Platform{shell, tray, shortcut, single_instance, deep_link, links, clipboard, folders, protection, threads,
                     process, runtime, accessibility, windows, keys},
            BuiltinConfig{}};

    // Fills the shared text-target record while holding its lock, with a fake element and the real
    // handle value as the window id. The routines under test read this record.
    void target(HWND window) {
        auto t = app.text_target.lock();
        t->element = std::make_shared<FakeTextElement>();
        t->window = static_cast<platform::WindowId>(reinterpret_cast<std::uintptr_t>(window));
    }
};

// A handle that names no window any more: never in front, no caret.
HWND destroyed_window() {
    // Destroying the window right away leaves a handle that names no window, so routines given it
    // must fail instead of acting on it.
    HWND window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    DestroyWindow(window);
    return window;
}

// A peer process showing an EDIT with `text` in a window titled `title`.
struct EditPeer {
    PROCESS_INFORMATION process{};
    HWND frame = nullptr;
    HWND edit = nullptr;
    // If the peer fails to start, frame and edit stay null, and the tests check for that.
    EditPeer(const std::string& title, const std::string& text) {
        const auto started = start_peer({"edit", title, text});
        if (!started) return;
        process = *started;
        // Each byte becomes one wide character, so titles must be plain ASCII, as every title used
        // here is.
        const std::wstring wide(title.begin(), title.end());
        // the frame shows before its EDIT exists
        pump_until([&] {
            // Both handles are looked up again on each round. The class name must match the one
            // the peer registers.
            frame = FindWindowW(L"PenvastoPeerFrame", wide.c_str());
            edit = frame ? FindWindowExW(frame, nullptr, L"EDIT", nullptr) : nullptr;
            return edit != nullptr;
        }, 5000);
    }
    // Closing the frame ends the peer's message loop so it exits. The wait lets it finish before
    // the next test starts its own peer.
    ~EditPeer() {
        if (frame) PostMessageW(frame, WM_CLOSE, 0, 0);
        if (process.hProcess) wait_peer(process, 3000);
    }
    std::string text() const {
        wchar_t buffer[256] = {};
        // WM_GETTEXT copies at most 255 characters plus the zero and returns the count without the
        // zero, so n bounds the view.
        const auto n = SendMessageW(edit, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(buffer));
        return penvasto::platform::windows::narrow(std::wstring_view(buffer, static_cast<std::size_t>(n)));
    }
};

}  // namespace

WIN_TEST(refocus_target_brings_back_minimised_window_of_second_process) {
    EditPeer peer("refocus", "words");
    CHECK(peer.frame != nullptr);
    WinWorld world;
    ShowWindow(peer.frame, SW_MINIMIZE);
    // The test waits until IsIconic reports the window minimised, so refocus really starts from a
    // minimised window.
    CHECK(pump_until([&] { return IsIconic(peer.frame) != 0; }, 2000));
    world.target(peer.frame);
    CHECK(refocus_target(world.app));
    CHECK(!IsIconic(peer.frame));
    // Success requires both that the window is restored and that it is in the foreground.
    CHECK(GetForegroundWindow() == peer.frame);
}

WIN_TEST(refocus_target_false_after_30_tests_and_without_target) {
    WinWorld world;
    // With no target recorded, the call fails at once.
    CHECK(!refocus_target(world.app));                   // nothing recorded
    HWND gone = destroyed_window();
    world.target(gone);                                  // never the foreground window
    const ULONGLONG start = GetTickCount64();
    CHECK(!refocus_target(world.app));
    // The lower bound works out to 30 * 20 - 50 = 550 milliseconds, so a routine that gave up
    // early fails this check.
    CHECK(GetTickCount64() - start >= 30 * 20 - 50);     // every test waited
}

// One focused EDIT of another process: its caret, a copy through the
// clipboard, a paste through the chords.
WIN_TEST(edit_of_second_process_caret_copy_via_clipboard_and_paste_through_key_chords) {
    EditPeer peer("chords", "text of the other program");
    CHECK(peer.edit != nullptr);
    WinWorld world;
    world.target(peer.frame);
    CHECK(refocus_target(world.app));

    // The caret query takes the frame handle. The caret box must lie inside the frame's screen
    // rectangle and have a positive height.
    const auto caret = world.accessibility.caret(reinterpret_cast<std::uintptr_t>(peer.frame));
    CHECK(caret.has_value());
    RECT frame{};
    GetWindowRect(peer.frame, &frame);
    CHECK(caret->left >= frame.left && caret->right <= frame.right);
    CHECK(caret->top >= frame.top && caret->bottom <= frame.bottom && caret->bottom > caret->top);
    HWND gone = destroyed_window();
    CHECK(!world.accessibility.caret(reinterpret_cast<std::uintptr_t>(gone)).has_value());

    // The chords A then C bring back the whole EDIT text through the real clipboard.
    CHECK_EQ(copy_via_clipboard(world.app, {ChordKey::A, ChordKey::C}), std::string("text of the other program"));
    CHECK(world.clipboard.set_text("replacement \xc3\xa9").has_value());
    send_key_chords(world.app, {ChordKey::A, ChordKey::V});
    // The peer handles keys in its own time, so the check retries until the EDIT holds exactly the
    // clipboard text.
    CHECK(pump_until([&] { return peer.text() == "replacement \xc3\xa9"; }, 2000));
}

// Without a client the focused element is never read: a pass over another
// program's EDIT, whose system caret is there, still finds no editable caret.
WIN_TEST(wine_gap_no_uia_client_absent_for_good_and_the_tracker_finds_no_caret) {
    EditPeer peer("no automation", "words");
    WinWorld world;
    world.target(peer.frame);
    CHECK(refocus_target(world.app));
    // The system caret can be read even though the focused element cannot.
    CHECK(world.accessibility.caret(reinterpret_cast<std::uintptr_t>(peer.frame)).has_value());
    CHECK(!find_editable_caret(world.windows, world.accessibility).has_value());
    CHECK(world.accessibility.focused_element() == nullptr);
    CHECK(thread_uia_client() == nullptr);
    // A single attempt after several reads shows the failed client creation is remembered for this
    // thread.
    CHECK_EQ(thread_uia_attempts(), 1);  // not tried again
    CHECK(!get_text_pattern(nullptr) && !get_value_pattern(nullptr));
}

WIN_TEST(wine_gap_no_virtual_desktop_manager_move_ends_quietly) {
    EditPeer peer("desktops", "x");
    WinWorld world;
    const auto window = static_cast<platform::WindowId>(reinterpret_cast<std::uintptr_t>(peer.frame));
    // Without a virtual desktop manager, both the lookup and the move give no value.
    CHECK(!world.windows.desktop_of(window).has_value());
    CHECK(!world.windows.move_to_desktop(window, {"{00000000-0000-0000-0000-000000000001}"}).has_value());
    // Registers the peer frame as the program's own "bubble" window, so move_to_target_desktop has
    // a window to work on.
    world.windows.set_own_window("bubble", peer.frame);
    world.target(peer.frame);
    move_to_target_desktop(world.app, "bubble");  // no manager: nothing happens, nothing fails
    // The window must still be shown after the quiet failure.
    CHECK(IsWindowVisible(peer.frame));
}

WIN_TEST(desktop_windows_process_and_executable_of_peer) {
    EditPeer peer("process", "x");
    Win32DesktopWindows windows;
    const auto window = static_cast<platform::WindowId>(reinterpret_cast<std::uintptr_t>(peer.frame));
    const auto pid = windows.window_process(window);
    CHECK(pid.has_value());
    // The id must match the one start_peer reported for the process.
    CHECK_EQ(*pid, static_cast<platform::ProcessId>(peer.process.dwProcessId));
    const auto path = windows.executable_path(*pid);
    CHECK(path.has_value() && path->ends_with("penvasto_windows_peer.exe"));
    CHECK(windows.own_process() == GetCurrentProcessId());
    // No window has been registered under "chat" on this fresh object.
    CHECK(!windows.own_window("chat").has_value());
}

WIN_TEST(monitor_rect_at_on_the_one_virtual_monitor_and_a_point_outside) {
    WinWorld world;
    // The fake shell gets the real monitor list, so monitor_rect_at works on the system's actual
    // geometry.
    world.shell.monitor_list = display_monitors();
    CHECK_EQ(world.shell.monitor_list.size(), std::size_t{1});
    const auto width = static_cast<double>(GetSystemMetrics(SM_CXSCREEN));
    const auto height = static_cast<double>(GetSystemMetrics(SM_CYSCREEN));
    RECT work{};
    CHECK(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
    // These are the whole screen and the work area, both at scale 1.0. The last argument of
    // monitor_rect_at asks for the work area when it is true.
    const MonitorRect full{0, 0, width, height, 1.0};
    const MonitorRect free_part{static_cast<double>(work.left), static_cast<double>(work.top),
                                static_cast<double>(work.right - work.left), static_cast<double>(work.bottom - work.top), 1.0};
    CHECK(monitor_rect_at(world.app, 100, 100, false) == full);
    CHECK(monitor_rect_at(world.app, 100, 100, true) == free_part);
    // An x equal to the width is one column past the last pixel, so the point falls on no monitor.
    CHECK(monitor_rect_at(world.app, width, -20, false) == full);  // the right edge is outside: the first monitor
    CHECK(monitor_rect_at(world.app, -1, height + 5, true) == free_part);
}

WIN_TEST(current_target_app_is_the_peer_process) {
    EditPeer peer("target app", "x");
    WinWorld world;
    // A fresh App has no target app set.
    CHECK(!current_target_app(world.app).has_value());
    const auto pid = world.windows.window_process(static_cast<platform::WindowId>(reinterpret_cast<std::uintptr_t>(peer.frame)));
    CHECK(pid.has_value());
    *world.app.target_app.lock() = target_app_of_process(world.windows, *pid);
    const auto app = current_target_app(world.app);
    CHECK(app == std::optional<TargetApp>(TargetApp{"penvasto_windows_peer.exe", "penvasto_windows_peer"}));
}
