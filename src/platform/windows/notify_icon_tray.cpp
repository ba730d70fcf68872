/*
 * Puts one icon in the notification area and pops up a menu from it through a hidden window the
 * tray owns. Items get command ids from a counter, create_menu appends them to a popup menu and
 * keeps them alive, and create_icon adds the icon and stores the options used by show_menu. Item
 * changes travel to the window as a synchronous message carrying a pointer to the work, so the
 * work runs on the window's thread.
 */
#include "platform/windows/notify_icon_tray.hpp"

#include <shellapi.h>

#include <cstring>
#include <functional>

#include "platform/windows/owner_window.hpp"
#include "platform/windows/wide_text.hpp"

namespace penvasto::platform::windows {
namespace {

constexpr wchar_t kClassName[] = L"PenvastoTrayWindow";
constexpr UINT kIconMessage = WM_APP + 1;
constexpr UINT kRunMessage = WM_APP + 2;  // lparam: std::function<void()>*
constexpr UINT kIconId = 1;

// A bitmap icon from RGBA pixels; null when the system refuses it.
HICON make_icon(const Icon& picture) {
    // The pixel buffer must hold exactly width × height × 4 bytes, for example 1024 for a 16 × 16
    // icon; anything else gives null.
    if (picture.width == 0 || picture.height == 0 || picture.rgba.size() != std::size_t{picture.width} * picture.height * 4)
        return nullptr;
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof(header);
    header.bV5Width = static_cast<LONG>(picture.width);
    // A negative height makes the bitmap top-down, so rows are copied in the order given.
    header.bV5Height = -static_cast<LONG>(picture.height);
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC dc = GetDC(nullptr);
    HBITMAP colour = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, dc);
    if (!colour) return nullptr;
    auto* out = static_cast<std::uint8_t*>(bits);
    // The DIB stores each pixel as blue, green, red, alpha, so red and blue swap places; alpha
    // carries the transparency.
    for (std::size_t i = 0; i < picture.rgba.size(); i += 4) {
        out[i] = picture.rgba[i + 2];
        out[i + 1] = picture.rgba[i + 1];
        out[i + 2] = picture.rgba[i];
        out[i + 3] = picture.rgba[i + 3];
    }
    HBITMAP mask = CreateBitmap(static_cast<int>(picture.width), static_cast<int>(picture.height), 1, 1, nullptr);
    ICONINFO info{TRUE, 0, 0, mask, colour};
    // CreateIconIndirect copies both bitmaps, so they are deleted here whether or not the icon was
    // made.
    HICON icon = mask ? CreateIconIndirect(&info) : nullptr;
    if (mask) DeleteObject(mask);
    DeleteObject(colour);
    return icon;
}

}  // namespace

class NotifyMenu final : public Menu {
public:
    HMENU menu = nullptr;
    std::vector<MenuItemHandle> entries;
    ~NotifyMenu() override {
        if (menu) DestroyMenu(menu);
    }
};

class NotifyMenuItem final : public MenuItem {
public:
    NotifyMenuItem(NotifyIconTray& tray, std::string id, UINT command, std::wstring text, bool enabled,
                   std::optional<bool> checked)
        : tray_(tray), id_(std::move(id)), command_(command), text_(std::move(text)), enabled_(enabled), checked_(checked) {}

    Status set_text(std::string_view text) override {
        std::wstring wide = widen(text);
        // The text is widened before the hop. The lambda can capture by reference because
        // SendMessageW returns only after the lambda has run.
        return on_main([&] {
            text_ = std::move(wide);
            for (HMENU m : menus) ModifyMenuW(m, command_, MF_BYCOMMAND | MF_STRING | flags(), command_, text_.c_str());
        });
    }
    Status set_enabled(bool enabled) override {
        return on_main([&] {
            enabled_ = enabled;
            for (HMENU m : menus) EnableMenuItem(m, command_, MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
        });
    }
    Status set_checked(bool checked) override {
        // Only items made by create_check_item carry a checked value; plain items refuse this
        // call.
        if (!checked_) return Unexpected(std::string("not a check item"));
        return on_main([&] {
            checked_ = checked;
            for (HMENU m : menus) CheckMenuItem(m, command_, MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
        });
    }

    // Main thread only.
    void append_to(HMENU menu) {
        // Separators are not recorded in menus, so the setters never reach them.
        if (command_ == 0) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        } else {
            AppendMenuW(menu, MF_STRING | flags(), command_, text_.c_str());
            menus.push_back(menu);
        }
    }
    const std::string& id() const { return id_; }
    UINT command() const { return command_; }
    std::vector<HMENU> menus;  // every menu that shows this item

private:
    UINT flags() const { return (enabled_ ? MF_ENABLED : MF_GRAYED) | (checked_.value_or(false) ? MF_CHECKED : MF_UNCHECKED); }
    Status on_main(const std::function<void()>& work) {
        if (!tray_.window_) return Unexpected(std::string("the tray has no window"));
        // When called on the window's thread, the work runs directly inside SendMessageW.
        // Otherwise the caller waits while that thread's message loop runs it, which keeps the
        // pointer to the local std::function valid.
        SendMessageW(tray_.window_, kRunMessage, 0, reinterpret_cast<LPARAM>(&work));
        return {};
    }
    NotifyIconTray& tray_;
    std::string id_;
    UINT command_;  // 0 for a separator
    std::wstring text_;
    bool enabled_;
    std::optional<bool> checked_;  // absent for a plain item
};

// Hidden top-level: the popup menu needs a window that can come forward.
NotifyIconTray::NotifyIconTray()
    : window_(make_owner_window(kClassName, &NotifyIconTray::window_proc, nullptr, L"", this)) {}

// The icon is removed from the notification area before its handle and its owning window are
// destroyed.
NotifyIconTray::~NotifyIconTray() {
    if (added_) {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof(data);
        data.hWnd = window_;
        data.uID = kIconId;
        Shell_NotifyIconW(NIM_DELETE, &data);
    }
    if (icon_) DestroyIcon(icon_);
    if (window_) DestroyWindow(window_);
}

Expected<MenuItemHandle, std::string> NotifyIconTray::make_item(std::string_view id, std::string_view text, bool enabled,
                                                              std::optional<bool> checked, bool separator) {
    // Plain and check items take the next command id, starting at 1. Separators take 0, the same
    // value TrackPopupMenu returns when nothing is chosen.
    return MenuItemHandle(std::make_shared<NotifyMenuItem>(*this, std::string(id), separator ? 0 : next_command_++,
                                                           widen(text), enabled, checked));
}

Expected<MenuItemHandle, std::string> NotifyIconTray::create_item(std::string_view id, std::string_view text, bool enabled) {
    return make_item(id, text, enabled, std::nullopt, false);
}

Expected<MenuItemHandle, std::string> NotifyIconTray::create_check_item(std::string_view id, std::string_view text,
                                                                      bool enabled, bool checked) {
    return make_item(id, text, enabled, checked, false);
}

Expected<MenuItemHandle, std::string> NotifyIconTray::create_separator() { return make_item("", "", true, std::nullopt, true); }

Expected<MenuHandle, std::string> NotifyIconTray::create_menu(const std::vector<MenuItemHandle>& entries) {
    auto menu = std::make_shared<NotifyMenu>();
    menu->menu = CreatePopupMenu();
    if (!menu->menu) return Unexpected(error_text(GetLastError()));
    for (const auto& entry : entries) {
        auto* item = dynamic_cast<NotifyMenuItem*>(entry.get());
        // On this early return, the half-built NotifyMenu is released with its shared_ptr, which
        // destroys the popup menu.
        if (!item) return Unexpected(std::string("an item of another tray"));
        item->append_to(menu->menu);
    }
    // Keeping the handles keeps the items alive and gives show_menu the list it searches by
    // command id.
    menu->entries = entries;
    return MenuHandle(menu);
}

Status NotifyIconTray::create_icon(TrayIconOptions options) {
    if (!window_) return Unexpected(std::string("the tray has no window"));
    if (added_) return Unexpected(std::string("the tray icon exists already"));
    HICON icon = make_icon(options.icon);
    if (!icon) return Unexpected(std::string("the tray icon picture is not usable"));
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window_;
    data.uID = kIconId;
    data.uFlags = NIF_ICON | NIF_MESSAGE | NIF_TIP;
    data.uCallbackMessage = kIconMessage;
    data.hIcon = icon;
    // The tooltip is cut to the szTip array's length minus one, so the copied terminator still
    // fits; the cut is counted in UTF-16 units.
    const std::wstring tip = widen(options.tooltip).substr(0, std::size(data.szTip) - 1);
    std::memcpy(data.szTip, tip.c_str(), (tip.size() + 1) * sizeof(wchar_t));
    if (!Shell_NotifyIconW(NIM_ADD, &data)) {
        DestroyIcon(icon);
        return Unexpected(std::string("the system refused the tray icon"));
    }
    icon_ = icon;
    added_ = true;
    // The options are kept only once the icon exists; show_menu and menu_handle read the menu and
    // the callback from them.
    options_ = std::move(options);
    return {};
}

HMENU NotifyIconTray::menu_handle() const {
    const auto* menu = dynamic_cast<const NotifyMenu*>(options_.menu.get());
    return menu ? menu->menu : nullptr;
}

void NotifyIconTray::show_menu() {
    const auto* menu = dynamic_cast<const NotifyMenu*>(options_.menu.get());
    if (!menu) return;
    POINT at{};
    GetCursorPos(&at);
    SetForegroundWindow(window_);  // else the menu stays open after a click elsewhere
    const UINT command = static_cast<UINT>(
        TrackPopupMenu(menu->menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, 0, window_, nullptr));
    PostMessageW(window_, WM_NULL, 0, 0);
    if (command == 0 || !options_.on_menu) return;
    for (const auto& entry : menu->entries) {
        // A static_cast is enough because create_menu accepted only NotifyMenuItem entries.
        const auto* item = static_cast<const NotifyMenuItem*>(entry.get());
        if (item->command() == command) {
            options_.on_menu(item->id());
            return;
        }
    }
}

LRESULT CALLBACK NotifyIconTray::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = window_owner<NotifyIconTray>(window);
    // This message is handled before the owner check because it carries its own work and needs no
    // tray pointer.
    if (message == kRunMessage) {
        (*reinterpret_cast<const std::function<void()>*>(lparam))();
        return 0;
    }
    if (message == kIconMessage && self) {
        const UINT event = LOWORD(lparam);
        // The low word of lparam names the event on the icon. A right-button release or a
        // context-menu request always opens the menu; a left release opens it only when
        // menu_on_left_click is set.
        if (event == WM_RBUTTONUP || event == WM_CONTEXTMENU || (event == WM_LBUTTONUP && self->options_.menu_on_left_click))
            self->show_menu();
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace penvasto::platform::windows
