#pragma once
#include <windows.h>

#include <vector>

#include "platform/global_shortcut.hpp"

namespace penvasto::platform::windows {

// RegisterHotKey on a message-only window of the creating thread; WM_HOTKEY
// reaches the handler through that thread's message loop. The system reports
// presses only.
class HotKeyShortcut final : public GlobalShortcut {
public:
    HotKeyShortcut();
    ~HotKeyShortcut() override;
    HotKeyShortcut(const HotKeyShortcut&) = delete;
    HotKeyShortcut& operator=(const HotKeyShortcut&) = delete;

    void set_handler(std::function<void(const Shortcut&, ShortcutState)> handler) override;
    Status register_shortcut(const Shortcut& shortcut) override;

private:
    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    HWND window_ = nullptr;
    std::vector<Shortcut> shortcuts_;  // hot-key id = index + 1
    std::function<void(const Shortcut&, ShortcutState)> handler_;
};

}  // namespace penvasto::platform::windows
