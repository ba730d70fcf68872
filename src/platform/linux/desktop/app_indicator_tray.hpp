#pragma once
// The tray on libayatana-appindicator3: a GTK menu exported over D-Bus to the
// desktop's status-notifier host (or its own fallback icon without one).
#include <filesystem>
#include <memory>

#include "platform/tray.hpp"
#include "platform/window_shell.hpp"

typedef struct _AppIndicator AppIndicator;

namespace penvasto::platform::linux_desktop {

class AppIndicatorTray final : public Tray {
public:
    // `icon_folder` is private to the user: the icon is written there as a PNG,
    // since the indicator takes an icon name and a folder, not pixels.
    AppIndicatorTray(WindowShell& shell, std::filesystem::path icon_folder);
    ~AppIndicatorTray() override;
    AppIndicatorTray(const AppIndicatorTray&) = delete;
    AppIndicatorTray& operator=(const AppIndicatorTray&) = delete;

    Expected<MenuItemHandle, std::string> create_item(std::string_view id, std::string_view text, bool enabled) override;
    Expected<MenuItemHandle, std::string> create_check_item(std::string_view id, std::string_view text, bool enabled,
                                                             bool checked) override;
    Expected<MenuItemHandle, std::string> create_separator() override;
    Expected<MenuHandle, std::string> create_menu(const std::vector<MenuItemHandle>& entries) override;
    Status create_icon(TrayIconOptions options) override;

    struct Dispatch;

private:
    WindowShell& shell_;
    std::filesystem::path icon_folder_;
    std::shared_ptr<Dispatch> dispatch_;
    std::vector<MenuHandle> menus_;
    AppIndicator* indicator_ = nullptr;
};

}  // namespace penvasto::platform::linux_desktop
