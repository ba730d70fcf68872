/*
 * Answers window queries with user32 and process calls, keeping a lock-guarded map from labels to
 * this program's own native windows. WindowId carries the HWND's value, and to_hwnd turns it back
 * into a handle. Virtual desktop calls make a fresh IVirtualDesktopManager inside a ComScope for
 * each call and release it before returning. Desktops are identified by the braced string form of
 * their GUID, which move_to_desktop parses back.
 */
#include "platform/windows/win32_desktop_windows.hpp"

#include <objbase.h>
#include <shobjidl.h>

#include "platform/windows/com_scope.hpp"
#include "platform/windows/wide_text.hpp"

namespace penvasto::platform::windows {
namespace {

// The manager for this call, or null (as under Wine, where the class is not registered).
IVirtualDesktopManager* desktop_manager() {
    // A new reference for each call; the caller releases it.
    IVirtualDesktopManager* manager = nullptr;
    if (FAILED(CoCreateInstance(CLSID_VirtualDesktopManager, nullptr, CLSCTX_ALL, IID_IVirtualDesktopManager,
                                reinterpret_cast<void**>(&manager))))
        return nullptr;
    return manager;
}

}  // namespace

HWND to_hwnd(WindowId window) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window)); }

void Win32DesktopWindows::set_own_window(std::string_view label, HWND window) {
    std::lock_guard guard(lock_);
    // Setting a label again replaces its window.
    own_[std::string(label)] = window;
}

std::optional<WindowId> Win32DesktopWindows::foreground_window() {
    HWND window = GetForegroundWindow();
    if (!window) return std::nullopt;
    return static_cast<WindowId>(reinterpret_cast<std::uintptr_t>(window));
}

std::optional<ProcessId> Win32DesktopWindows::window_process(WindowId window) {
    DWORD pid = 0;
    // A process id of 0 is treated as unknown as well.
    if (!GetWindowThreadProcessId(to_hwnd(window), &pid) || pid == 0) return std::nullopt;
    return pid;
}

ProcessId Win32DesktopWindows::own_process() { return GetCurrentProcessId(); }

std::optional<std::string> Win32DesktopWindows::executable_path(ProcessId process) {
    HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process);
    if (!handle) return std::nullopt;
    // A buffer of 32768 wide characters; size goes in as its capacity and comes back as the length
    // written, without the terminator.
    std::wstring path(32768, L'\0');
    DWORD size = static_cast<DWORD>(path.size());
    const BOOL ok = QueryFullProcessImageNameW(handle, 0, path.data(), &size);
    CloseHandle(handle);
    if (!ok) return std::nullopt;
    path.resize(size);
    return narrow(path);  // unpaired surrogates come out as U+FFFD
}

std::optional<WindowId> Win32DesktopWindows::own_window(std::string_view label) {
    std::lock_guard guard(lock_);
    const auto found = own_.find(label);
    // A label whose window has since been destroyed gives nothing.
    if (found == own_.end() || !IsWindow(found->second)) return std::nullopt;
    return static_cast<WindowId>(reinterpret_cast<std::uintptr_t>(found->second));
}

bool Win32DesktopWindows::is_minimised(WindowId window) { return IsIconic(to_hwnd(window)) != 0; }

Status Win32DesktopWindows::restore(WindowId window) {
    if (!IsWindow(to_hwnd(window))) return Unexpected(std::string("no such window"));
    // ShowWindow's result is ignored: it reports whether the window was visible before, not
    // whether the call worked.
    ShowWindow(to_hwnd(window), SW_RESTORE);
    return {};
}

Status Win32DesktopWindows::raise(WindowId window) {
    if (!SetForegroundWindow(to_hwnd(window))) return Unexpected(std::string("the system refused to raise the window"));
    return {};
}

std::optional<DesktopId> Win32DesktopWindows::desktop_of(WindowId window) {
    ComScope com;
    IVirtualDesktopManager* manager = desktop_manager();
    if (!manager) return std::nullopt;
    GUID id{};
    const HRESULT hr = manager->GetWindowDesktopId(to_hwnd(window), &id);
    manager->Release();
    if (FAILED(hr)) return std::nullopt;
    // 64 characters is more than the 38 of a braced GUID plus its terminator; StringFromGUID2
    // returns 0 when the buffer is too small.
    wchar_t text[64] = {};
    if (StringFromGUID2(id, text, 64) == 0) return std::nullopt;
    return DesktopId{narrow(text)};
}

Status Win32DesktopWindows::move_to_desktop(WindowId window, const DesktopId& desktop) {
    ComScope com;
    GUID id{};
    std::wstring text = widen(desktop.key);
    // Accepts only the braced form that desktop_of produces; any other text is not a desktop id.
    if (FAILED(CLSIDFromString(text.c_str(), &id))) return Unexpected(std::string("not a desktop id"));
    IVirtualDesktopManager* manager = desktop_manager();
    if (!manager) return Unexpected(std::string("no virtual desktop manager"));
    const HRESULT hr = manager->MoveWindowToDesktop(to_hwnd(window), id);
    manager->Release();
    // The failing HRESULT is passed on as the error number whose text is reported.
    if (FAILED(hr)) return Unexpected(error_text(static_cast<unsigned long>(hr)));
    return {};
}

}  // namespace penvasto::platform::windows
