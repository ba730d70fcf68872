#include "platform/linux/desktop/app_indicator_tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>
#include <functional>

#include "platform/linux/desktop/main_thread_call.hpp"

namespace penvasto::platform::linux_desktop {

struct AppIndicatorTray::Dispatch {
    std::function<void(std::string_view)> on_menu;
};

namespace {

enum class Kind { plain, check, separator };

class GtkTrayItem final : public MenuItem {
public:
    GtkTrayItem(WindowShell& shell, std::shared_ptr<AppIndicatorTray::Dispatch> dispatch, Kind kind, std::string id, GtkWidget* widget)
        : shell_(shell), dispatch_(std::move(dispatch)), kind_(kind), id_(std::move(id)), widget_(GTK_WIDGET(g_object_ref_sink(widget))) {
        if (kind_ != Kind::separator)
            activate_ = g_signal_connect(widget_, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer self) {
                                             static_cast<GtkTrayItem*>(self)->activated();
                                         }),
                                         this);
    }
    ~GtkTrayItem() override {
        // Items go with the process; one released early still has its widget in the menu.
        GtkWidget* widget = widget_;
        const gulong handler = activate_;
        auto release = [widget, handler] {
            if (handler != 0) g_signal_handler_disconnect(widget, handler);
            g_object_unref(widget);
        };
        if (shell_.on_main_thread()) release();
        else shell_.run_on_main(release);
    }

    Status set_text(std::string_view text) override {
        if (kind_ == Kind::separator) return Unexpected(std::string("a separator has no text"));
        return call_on_main(shell_, [&]() -> Status {
            gtk_menu_item_set_label(GTK_MENU_ITEM(widget_), std::string(text).c_str());
            return {};
        });
    }
    Status set_enabled(bool enabled) override {
        return call_on_main(shell_, [&]() -> Status {
            gtk_widget_set_sensitive(widget_, enabled);
            return {};
        });
    }
    Status set_checked(bool checked) override {
        if (kind_ != Kind::check) return Unexpected("the menu item \"" + id_ + "\" has no check mark");
        return call_on_main(shell_, [&]() -> Status {
            // Setting the mark activates the item in GTK; that is no click.
            g_signal_handler_block(widget_, activate_);
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget_), checked);
            g_signal_handler_unblock(widget_, activate_);
            return {};
        });
    }

    GtkWidget* widget() const { return widget_; }

private:
    void activated() {
        if (dispatch_->on_menu) dispatch_->on_menu(id_);
    }

    WindowShell& shell_;
    std::shared_ptr<AppIndicatorTray::Dispatch> dispatch_;
    const Kind kind_;
    const std::string id_;
    GtkWidget* const widget_;
    gulong activate_ = 0;
};

class GtkTrayMenu final : public Menu {
public:
    explicit GtkTrayMenu(GtkWidget* menu, std::vector<MenuItemHandle> entries)
        : menu_(GTK_WIDGET(g_object_ref_sink(menu))), entries_(std::move(entries)) {}
    ~GtkTrayMenu() override { g_object_unref(menu_); }
    GtkWidget* widget() const { return menu_; }

private:
    GtkWidget* const menu_;
    std::vector<MenuItemHandle> entries_;
};

Status gtk_ready() {
    if (gdk_display_get_default() == nullptr) return Unexpected(std::string("the tray needs a display"));
    return {};
}

Status write_png(const Icon& icon, const std::filesystem::path& path) {
    if (icon.width == 0 || icon.height == 0 || icon.width > 1024 || icon.height > 1024)
        return Unexpected("the tray icon's size " + std::to_string(icon.width) + "x" + std::to_string(icon.height) + " is not usable");
    if (icon.rgba.size() != std::size_t{icon.width} * icon.height * 4)
        return Unexpected(std::string("the tray icon's pixels do not match its size"));
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                 static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
    // Written aside and renamed, so the host never reads half a file.
    const std::string partial = path.string() + ".part";
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save(pixbuf, partial.c_str(), "png", &error, nullptr) != FALSE;
    g_object_unref(pixbuf);
    if (!saved) {
        std::string text = "cannot write the tray icon: " + std::string(error != nullptr ? error->message : "unknown error");
        g_clear_error(&error);
        return Unexpected(std::move(text));
    }
    std::error_code ec;
    std::filesystem::rename(partial, path, ec);
    if (ec) return Unexpected("cannot write the tray icon: " + ec.message());
    return {};
}

}  // namespace

AppIndicatorTray::AppIndicatorTray(WindowShell& shell, std::filesystem::path icon_folder)
    : shell_(shell), icon_folder_(std::move(icon_folder)), dispatch_(std::make_shared<Dispatch>()) {}

AppIndicatorTray::~AppIndicatorTray() {
    if (indicator_ == nullptr) return;
    AppIndicator* indicator = indicator_;
    call_on_main(shell_, [indicator] {
        g_object_unref(indicator);
        return 0;
    });
}

Expected<MenuItemHandle, std::string> AppIndicatorTray::create_item(std::string_view id, std::string_view text, bool enabled) {
    return call_on_main(shell_, [&]() -> Expected<MenuItemHandle, std::string> {
        if (auto ready = gtk_ready(); !ready) return Unexpected(ready.error());
        GtkWidget* widget = gtk_menu_item_new_with_label(std::string(text).c_str());
        gtk_widget_set_sensitive(widget, enabled);
        gtk_widget_show(widget);
        return std::make_shared<GtkTrayItem>(shell_, dispatch_, Kind::plain, std::string(id), widget);
    });
}

Expected<MenuItemHandle, std::string> AppIndicatorTray::create_check_item(std::string_view id, std::string_view text, bool enabled,
                                                                          bool checked) {
    return call_on_main(shell_, [&]() -> Expected<MenuItemHandle, std::string> {
        if (auto ready = gtk_ready(); !ready) return Unexpected(ready.error());
        GtkWidget* widget = gtk_check_menu_item_new_with_label(std::string(text).c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), checked);
        gtk_widget_set_sensitive(widget, enabled);
        gtk_widget_show(widget);
        return std::make_shared<GtkTrayItem>(shell_, dispatch_, Kind::check, std::string(id), widget);
    });
}

Expected<MenuItemHandle, std::string> AppIndicatorTray::create_separator() {
    return call_on_main(shell_, [&]() -> Expected<MenuItemHandle, std::string> {
        if (auto ready = gtk_ready(); !ready) return Unexpected(ready.error());
        GtkWidget* widget = gtk_separator_menu_item_new();
        gtk_widget_show(widget);
        return std::make_shared<GtkTrayItem>(shell_, dispatch_, Kind::separator, std::string(), widget);
    });
}

Expected<MenuHandle, std::string> AppIndicatorTray::create_menu(const std::vector<MenuItemHandle>& entries) {
    return call_on_main(shell_, [&]() -> Expected<MenuHandle, std::string> {
        if (auto ready = gtk_ready(); !ready) return Unexpected(ready.error());
        std::vector<GtkWidget*> widgets;
        for (const auto& entry : entries) {
            auto* item = dynamic_cast<GtkTrayItem*>(entry.get());
            if (item == nullptr) return Unexpected(std::string("a menu entry was not made by this tray"));
            if (gtk_widget_get_parent(item->widget()) != nullptr) return Unexpected(std::string("a menu entry is already in a menu"));
            widgets.push_back(item->widget());
        }
        GtkWidget* menu = gtk_menu_new();
        for (GtkWidget* w : widgets) gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
        return std::make_shared<GtkTrayMenu>(menu, entries);
    });
}

Status AppIndicatorTray::create_icon(TrayIconOptions options) {
    return call_on_main(shell_, [&]() -> Status {
        if (auto ready = gtk_ready(); !ready) return ready;
        if (indicator_ != nullptr) return Unexpected(std::string("the tray icon exists already"));
        auto* menu = dynamic_cast<GtkTrayMenu*>(options.menu.get());
        if (menu == nullptr) return Unexpected(std::string("the tray icon needs a menu made by this tray"));
        if (options.id.empty()) return Unexpected(std::string("the tray icon needs an id"));
        const std::string icon_name = "penvasto-tray-" + options.id;
        if (auto written = write_png(options.icon, icon_folder_ / (icon_name + ".png")); !written) return written;

        // A host opens the indicator's menu on either button: it has no other action,
        // so `menu_on_left_click` holds without a setting.
        indicator_ = app_indicator_new_with_path(options.id.c_str(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                 icon_folder_.c_str());
        if (indicator_ == nullptr) return Unexpected(std::string("cannot create the tray indicator"));
        app_indicator_set_title(indicator_, options.tooltip.c_str());
        app_indicator_set_menu(indicator_, GTK_MENU(menu->widget()));
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
        dispatch_->on_menu = std::move(options.on_menu);
        menus_.push_back(std::move(options.menu));
        return {};
    });
}

}  // namespace penvasto::platform::linux_desktop
