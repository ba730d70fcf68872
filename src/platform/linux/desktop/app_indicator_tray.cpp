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

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
// How long the library's own registration may take, a loaded machine included.
constexpr guint kRegistrationGraceMs = 3000;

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
    ~GtkTrayMenu() override {
        // The items let go of their widgets while the menu still holds them:
        // a menu that goes first destroys them, handlers and all.
        entries_.clear();
        g_object_unref(menu_);
    }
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
    call_on_main(shell_, [this] {
        // No callback of the watch, the timer or the call comes after this.
        g_bus_unwatch_name(watcher_watch_);
        if (grace_timer_ != 0) g_source_remove(grace_timer_);
        g_cancellable_cancel(cancel_);
        g_object_unref(cancel_);
        if (watcher_bus_ != nullptr) g_object_unref(watcher_bus_);
        g_signal_handlers_disconnect_by_data(indicator_, this);
        g_object_unref(indicator_);
        return 0;
    });
}

void AppIndicatorTray::follow(TrayRegistration::Step step) {
    using Step = TrayRegistration::Step;
    if (step == Step::idle || step == Step::register_item) {
        if (grace_timer_ != 0) g_source_remove(grace_timer_);
        grace_timer_ = 0;
    }
    if (step == Step::register_item) register_item();
    if (step == Step::idle || grace_timer_ != 0) return;
    grace_timer_ = g_timeout_add(kRegistrationGraceMs, +[](gpointer self) -> gboolean {
        auto* tray = static_cast<AppIndicatorTray*>(self);
        tray->grace_timer_ = 0;
        tray->follow(tray->registration_.grace_over());
        return G_SOURCE_REMOVE;
    }, this);
}

namespace {

std::string indicator_item_path(std::string_view id) {
    // The library's path for an id: every byte but an ASCII letter or digit becomes "_".
    std::string path = "/org/ayatana/NotificationItem/";
    for (const char c : id) path += g_ascii_isalnum(c) ? c : '_';
    return path;
}

}  // namespace

void AppIndicatorTray::register_item() {
    // From the library's own connection (the shared session bus): the watcher
    // takes the sender's name with the path.
    g_dbus_connection_call(
        watcher_bus_, kWatcherName, "/StatusNotifierWatcher", kWatcherName, "RegisterStatusNotifierItem",
        g_variant_new("(s)", indicator_item_path(indicator_id_).c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancel_,
        +[](GObject* bus, GAsyncResult* result, gpointer self) {
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
            if (reply != nullptr) g_variant_unref(reply);
            const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            if (error != nullptr && !cancelled)
                std::fprintf(stderr, "Penvasto: the tray icon did not register: %s\n", error->message);
            g_clear_error(&error);
            if (cancelled) return;  // the tray is gone
            auto* tray = static_cast<AppIndicatorTray*>(self);
            tray->follow(tray->registration_.registered(reply != nullptr));
        },
        this);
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
        indicator_id_ = options.id;
        dispatch_->on_menu = std::move(options.on_menu);
        menus_.push_back(std::move(options.menu));
        // The indicator follows the watcher by itself but can miss one that is
        // there as it starts; this watch and its connection state tell when
        // the tray registers it instead.
        g_signal_connect(indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                         G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer self) {
                             auto* tray = static_cast<AppIndicatorTray*>(self);
                             tray->follow(tray->registration_.connection_changed(connected != FALSE));
                         }),
                         this);
        cancel_ = g_cancellable_new();
        watcher_watch_ = g_bus_watch_name(
            G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
            +[](GDBusConnection* bus, const gchar*, const gchar*, gpointer self) {
                auto* tray = static_cast<AppIndicatorTray*>(self);
                if (tray->watcher_bus_ == nullptr) tray->watcher_bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
                tray->follow(tray->registration_.watcher_appeared());
            },
            +[](GDBusConnection*, const gchar*, gpointer self) {
                auto* tray = static_cast<AppIndicatorTray*>(self);
                tray->follow(tray->registration_.watcher_vanished());
            },
            this, nullptr);
        return {};
    });
}

}  // namespace penvasto::platform::linux_desktop
