/*
 * Starts a helper process from the test executable's folder and waits for it while still serving
 * this thread's message queue, so windows created by a test keep getting their messages during the
 * wait. pump_until polls done between waits of up to 10 ms for any input, and wait_peer uses it
 * with a process check, ending the peer with code 1 at the deadline. start_peer keeps the process
 * handle open for wait_peer to close.
 */
#include "peer.hpp"

#include "platform/windows/wide_text.hpp"

namespace penvasto::wintest {

bool pump_until(const std::function<bool()>& done, DWORD timeout_ms) {
    const ULONGLONG end = GetTickCount64() + timeout_ms;
    while (!done()) {
        // done is tested before the deadline, so a condition that holds at the deadline still
        // counts as success.
        if (GetTickCount64() >= end) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    return true;
}

std::optional<PROCESS_INFORMATION> start_peer(const std::vector<std::string>& args) {
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, n);
    // The peer must sit beside this executable, since its path is this module's folder with the
    // peer's file name appended.
    path = path.substr(0, path.find_last_of(L"\\/") + 1) + L"penvasto_windows_peer.exe";
    std::wstring line = L"\"" + path + L"\"";
    for (const auto& arg : args) line += L" \"" + platform::windows::widen(arg) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return std::nullopt;
    CloseHandle(pi.hThread);
    pi.hThread = nullptr;
    return pi;
}

int wait_peer(PROCESS_INFORMATION peer, DWORD timeout_ms) {
    int code = -1;
    if (pump_until([&] { return WaitForSingleObject(peer.hProcess, 0) == WAIT_OBJECT_0; }, timeout_ms)) {
        DWORD exit_code = 0;
        GetExitCodeProcess(peer.hProcess, &exit_code);
        code = static_cast<int>(exit_code);
    } else {
        TerminateProcess(peer.hProcess, 1);
    }
    CloseHandle(peer.hProcess);
    return code;
}

}  // namespace penvasto::wintest
