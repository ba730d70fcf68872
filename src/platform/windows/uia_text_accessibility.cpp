#include "platform/windows/uia_text_accessibility.hpp"

#include <windows.h>

#include "platform/windows/ui_automation.hpp"
#include "platform/windows/win32_desktop_windows.hpp"

namespace penvasto::platform::windows {
namespace {

struct ThreadClient {
    bool tried = false;
    bool com = false;
    IUnknown* client = nullptr;
    ~ThreadClient() {
        if (client) client->Release();
        if (com) CoUninitialize();
    }
};

thread_local ThreadClient t_client;

}  // namespace

IUnknown* thread_uia_client() {
    if (t_client.tried) return t_client.client;
    t_client.tried = true;
    t_client.com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    void* client = nullptr;
    if (SUCCEEDED(CoCreateInstance(uia::kClsidCUIAutomation, nullptr, CLSCTX_INPROC_SERVER, uia::kIidIUIAutomation, &client)))
        t_client.client = static_cast<IUnknown*>(client);
    return t_client.client;
}

int thread_uia_attempts() { return t_client.tried ? 1 : 0; }

std::shared_ptr<TextElement> UiaTextAccessibility::focused_element() {
    // Without a client the tracker finds no element and loses the target
    // quietly. Reading elements through a client is not built yet.
    (void)thread_uia_client();
    return nullptr;
}

std::optional<ScreenBox> UiaTextAccessibility::caret(WindowId window) {
    const DWORD thread = GetWindowThreadProcessId(to_hwnd(window), nullptr);
    if (!thread) return std::nullopt;
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    if (!GetGUIThreadInfo(thread, &info) || !info.hwndCaret) return std::nullopt;
    POINT top_left{info.rcCaret.left, info.rcCaret.top};
    POINT bottom_right{info.rcCaret.right, info.rcCaret.bottom};
    if (!ClientToScreen(info.hwndCaret, &top_left) || !ClientToScreen(info.hwndCaret, &bottom_right)) return std::nullopt;
    return ScreenBox{top_left.x, top_left.y, bottom_right.x, bottom_right.y};
}

}  // namespace penvasto::platform::windows
