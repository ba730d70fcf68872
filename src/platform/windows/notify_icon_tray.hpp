#pragma once
#include <windows.h>

#include <memory>
#include <optional>
#include <vector>

#include "platform/menu_item.hpp"
#include "platform/tray.hpp"

namespace penvasto::platform::windows {

class NotifyMenuItem;

// Shell_NotifyIconW with a popup menu, both owned by a hidden window of the
// creating (main) thread. Item changes from other threads are carried out on
// that thread by SendMessageW, which waits for them.
class NotifyIconTray final : public Tray {
public:
    NotifyIconTray();
    ~NotifyIconTray() override;
    NotifyIconTray(const NotifyIconTray&) = delete;
    NotifyIconTray& operator=(const NotifyIconTray&) = delete;

    Expected<MenuItemHandle, std::string> create_item(std::string_view id, std::string_view text, bool enabled) override;
    Expected<MenuItemHandle, std::string> create_check_item(std::string_view id, std::string_view text, bool enabled,
                                                             bool checked) override;
    Expected<MenuItemHandle, std::string> create_separator() override;
    Expected<MenuHandle, std::string> create_menu(const std::vector<MenuItemHandle>& entries) override;
    Status create_icon(TrayIconOptions options) override;

    HWND window() const { return window_; }
    // The open menu's native handle (null before create_icon).
    HMENU menu_handle() const;

private:
    friend class NotifyMenuItem;
    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    Expected<MenuItemHandle, std::string> make_item(std::string_view id, std::string_view text, bool enabled,
                                                    std::optional<bool> checked, bool separator);
    void show_menu();

    HWND window_ = nullptr;
    HICON icon_ = nullptr;
    bool added_ = false;
    UINT next_command_ = 1;
    TrayIconOptions options_;
};

}  // namespace penvasto::platform::windows
