// The second process of the Windows tests.
//   handoff NAME ARGS...   starts as a second copy: exits 0 once it handed off
//   edit TITLE TEXT        a top-level window with an EDIT holding TEXT, until closed
#include <windows.h>

#include <string>
#include <vector>

#include "platform/windows/mutex_single_instance.hpp"
#include "platform/windows/wide_text.hpp"

using namespace penvasto::platform::windows;

namespace {

// Focus that lands on the frame is passed to its first child, the EDIT, so keys sent to a
// refocused frame reach the text. WM_DESTROY ends the message loop, and the process then exits
// with 0.
LRESULT CALLBACK frame_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_SETFOCUS) {
        SetFocus(GetWindow(window, GW_CHILD));
        return 0;
    }
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

int run_edit(const std::wstring& title, const std::wstring& text) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = frame_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    // The tests look windows up by this class name with FindWindowW, so both places must change
    // together.
    wc.lpszClassName = L"PenvastoPeerFrame";
    RegisterClassExW(&wc);
    HWND frame = CreateWindowExW(0, wc.lpszClassName, title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 400,
                                 200, nullptr, nullptr, wc.hInstance, nullptr);
    HWND edit = CreateWindowExW(0, L"EDIT", text.c_str(), WS_CHILD | WS_VISIBLE | ES_MULTILINE, 0, 0, 380, 150, frame,
                                nullptr, wc.hInstance, nullptr);
    // Exit code 2 means a window could not be made, which is the same code as a bad command line.
    if (!frame || !edit) return 2;
    SetForegroundWindow(frame);
    SetFocus(edit);
    MSG msg;
    // GetMessageW returns 0 on WM_QUIT and -1 on error, so the loop ends in either case.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(narrow(argv[i]));
    if (args.size() >= 3 && args[1] == "handoff") {
        // The forwarded arguments keep this program's path first and drop the "handoff" word and
        // NAME. For example, "peer.exe handoff N a b" hands on {"peer.exe", "a", "b"}.
        std::vector<std::string> handed{args[0]};
        handed.insert(handed.end(), args.begin() + 3, args.end());
        wchar_t cwd[MAX_PATH];
        // n is the count of characters written, not counting the terminating zero, so the view
        // holds only the path.
        const DWORD n = GetCurrentDirectoryW(MAX_PATH, cwd);
        // A non-null result means no other copy held NAME and this one became the first copy. It
        // then exits 3 instead of the 0 the tests wait for.
        return MutexSingleInstance::acquire(args[2], handed, narrow(std::wstring_view(cwd, n))) ? 3 : 0;
    }
    // run_edit gets the wide arguments directly, not the narrowed copies.
    if (args.size() >= 4 && args[1] == "edit") return run_edit(argv[2], argv[3]);
    return 2;
}
