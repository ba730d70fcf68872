#pragma once
// The tray icon and its menu. Every creation and change is carried out on the
// main thread; a caller on another thread waits until it is done.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"
#include "platform/menu_item.hpp"

namespace penvasto::platform {

// Straight RGBA pixels, row by row.
struct Icon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
    bool operator==(const Icon&) const = default;
};

// A menu built from items in order; held by the tray icon.
class Menu {
public:
    virtual ~Menu() = default;
};
using MenuHandle = std::shared_ptr<Menu>;

struct TrayIconOptions {
    std::string id;
    Icon icon;
    std::string tooltip;
    MenuHandle menu;
    // The menu opens on a left-button release as well as on the right button.
    bool menu_on_left_click = false;
    // Gets the clicked item's id, on the main thread.
    std::function<void(std::string_view id)> on_menu;
};

class Tray {
public:
    virtual ~Tray() = default;
    // No item has a keyboard accelerator.
    virtual Expected<MenuItemHandle, std::string> create_item(std::string_view id, std::string_view text, bool enabled) = 0;
    virtual Expected<MenuItemHandle, std::string> create_check_item(std::string_view id, std::string_view text, bool enabled,
                                                                     bool checked) = 0;
    virtual Expected<MenuItemHandle, std::string> create_separator() = 0;
    virtual Expected<MenuHandle, std::string> create_menu(const std::vector<MenuItemHandle>& entries) = 0;
    // The icon stays until the process ends.
    virtual Status create_icon(TrayIconOptions options) = 0;
};

}  // namespace penvasto::platform
