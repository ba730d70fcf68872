// The caret subsystem's routines on the Win32 layer, against an EDIT control
// of a second process (run under Wine).
#include <windows.h>

#include "builtin_config/builtin_config.hpp"
#include "caret/text_target.hpp"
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
    App app{Platform{shell, tray, shortcut, single_instance, deep_link, links, clipboard, folders, protection, threads,
                     process, runtime, accessibility, windows, keys},
            BuiltinConfig{}};

    void target(HWND window) {
        auto t = app.text_target.lock();
        t->element = std::make_shared<FakeTextElement>();
        t->window = static_cast<platform::WindowId>(reinterpret_cast<std::uintptr_t>(window));
    }
};

// A handle that names no window any more: never in front, no caret.
HWND destroyed_window() {
    HWND window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    DestroyWindow(window);
    return window;
}

// A peer process showing an EDIT with `text` in a window titled `title`.
struct EditPeer {
    PROCESS_INFORMATION process{};
    HWND frame = nullptr;
    HWND edit = nullptr;
    EditPeer(const std::string& title, const std::string& text) {
        const auto started = start_peer({"edit", title, text});
        if (!started) return;
        process = *started;
        const std::wstring wide(title.begin(), title.end());
        // the frame shows before its EDIT exists
        pump_until([&] {
            frame = FindWindowW(L"PenvastoPeerFrame", wide.c_str());
            edit = frame ? FindWindowExW(frame, nullptr, L"EDIT", nullptr) : nullptr;
            return edit != nullptr;
        }, 5000);
    }
    ~EditPeer() {
        if (frame) PostMessageW(frame, WM_CLOSE, 0, 0);
        if (process.hProcess) wait_peer(process, 3000);
    }
    std::string text() const {
        wchar_t buffer[256] = {};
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
    CHECK(pump_until([&] { return IsIconic(peer.frame) != 0; }, 2000));
    world.target(peer.frame);
    CHECK(refocus_target(world.app));
    CHECK(!IsIconic(peer.frame));
    CHECK(GetForegroundWindow() == peer.frame);
}

WIN_TEST(refocus_target_false_after_30_tests_and_without_target) {
    WinWorld world;
    CHECK(!refocus_target(world.app));                   // nothing recorded
    HWND gone = destroyed_window();
    world.target(gone);                                  // never the foreground window
    const ULONGLONG start = GetTickCount64();
    CHECK(!refocus_target(world.app));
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

    const auto caret = world.accessibility.caret(reinterpret_cast<std::uintptr_t>(peer.frame));
    CHECK(caret.has_value());
    RECT frame{};
    GetWindowRect(peer.frame, &frame);
    CHECK(caret->left >= frame.left && caret->right <= frame.right);
    CHECK(caret->top >= frame.top && caret->bottom <= frame.bottom && caret->bottom > caret->top);
    HWND gone = destroyed_window();
    CHECK(!world.accessibility.caret(reinterpret_cast<std::uintptr_t>(gone)).has_value());

    CHECK_EQ(copy_via_clipboard(world.app, {ChordKey::A, ChordKey::C}), std::string("text of the other program"));
    CHECK(world.clipboard.set_text("replacement \xc3\xa9").has_value());
    send_key_chords(world.app, {ChordKey::A, ChordKey::V});
    CHECK(pump_until([&] { return peer.text() == "replacement \xc3\xa9"; }, 2000));
}

WIN_TEST(wine_gap_no_uia_client_absent_for_good_and_no_focused_element) {
    UiaTextAccessibility accessibility;
    CHECK(accessibility.focused_element() == nullptr);
    CHECK(thread_uia_client() == nullptr);
    CHECK_EQ(thread_uia_attempts(), 1);  // not tried again
}

WIN_TEST(wine_gap_no_virtual_desktop_manager_move_ends_quietly) {
    EditPeer peer("desktops", "x");
    WinWorld world;
    const auto window = static_cast<platform::WindowId>(reinterpret_cast<std::uintptr_t>(peer.frame));
    CHECK(!world.windows.desktop_of(window).has_value());
    CHECK(!world.windows.move_to_desktop(window, {"{00000000-0000-0000-0000-000000000001}"}).has_value());
    world.windows.set_own_window("bubble", peer.frame);
    world.target(peer.frame);
    move_to_target_desktop(world.app, "bubble");  // no manager: nothing happens, nothing fails
    CHECK(IsWindowVisible(peer.frame));
}

WIN_TEST(desktop_windows_process_and_executable_of_peer) {
    EditPeer peer("process", "x");
    Win32DesktopWindows windows;
    const auto window = static_cast<platform::WindowId>(reinterpret_cast<std::uintptr_t>(peer.frame));
    const auto pid = windows.window_process(window);
    CHECK(pid.has_value());
    CHECK_EQ(*pid, static_cast<platform::ProcessId>(peer.process.dwProcessId));
    const auto path = windows.executable_path(*pid);
    CHECK(path.has_value() && path->ends_with("penvasto_windows_peer.exe"));
    CHECK(windows.own_process() == GetCurrentProcessId());
    CHECK(!windows.own_window("chat").has_value());
}
