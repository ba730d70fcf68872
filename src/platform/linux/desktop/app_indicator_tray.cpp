/*
 * Puts the program's tray on Linux desktops through the Ayatana AppIndicator library and GTK, with
 * every GTK call made through call_on_main. Each item owns a reference to its GTK widget. A click
 * forwards the item's id through a Dispatch record shared by the tray and all its items, and
 * create_icon stores the handler in it. create_icon writes the icon as a PNG and makes an
 * indicator of the TrayIndicator subclass, which holds back the library's XEmbed fallback icon
 * until an XEmbed tray exists. It then watches the StatusNotifierWatcher bus name. Watch,
 * connection and timer events go through registration_, and follow carries out the step it
 * returns.
 */
#include "platform/linux/desktop/app_indicator_tray.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator-enum-types.h>
#include <libayatana-appindicator/app-indicator.h>
// Xlib names a macro Status; ours is the result type.
#undef Status

#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include "platform/linux/desktop/main_thread_call.hpp"

namespace penvasto::platform::linux_desktop {

// Shared by the tray and every item it made, so items created before create_icon still reach the
// handler that create_icon stores later.
struct AppIndicatorTray::Dispatch {
    std::function<void(std::string_view)> on_menu;
};

namespace {

// Serves as both the bus name and the interface name in the registration call.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
// How long the library's own registration may take, a loaded machine included.
constexpr guint kRegistrationGraceMs = 3000;

// Separators connect no activate handler and refuse a text; only check items accept set_checked.
enum class Kind { plain, check, separator };

class GtkTrayItem final : public MenuItem {
public:
    // g_object_ref_sink takes over the widget's floating reference, so the item holds a reference
    // of its own, whichever menu the widget joins later.
    GtkTrayItem(WindowShell& shell, std::shared_ptr<AppIndicatorTray::Dispatch> dispatch, Kind kind, std::string id, GtkWidget* widget)
        : shell_(shell), dispatch_(std::move(dispatch)), kind_(kind), id_(std::move(id)), widget_(GTK_WIDGET(g_object_ref_sink(widget))) {
        if (kind_ != Kind::separator)
            activate_ = g_signal_connect(widget_, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer self) {
                                             static_cast<GtkTrayItem*>(self)->activated();
                                         }),
                                         this);
    }
    // The disconnect and unref run on the main thread: at once when already there, otherwise
    // queued with copies of the widget and the handler id, because the item itself is gone by
    // then.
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
            // std::string(text) gives the NUL-terminated label that GTK needs, which a string_view
            // need not have.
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
    // Clicks before create_icon has set a handler are dropped.
    void activated() {
        if (dispatch_->on_menu) dispatch_->on_menu(id_);
    }

    WindowShell& shell_;
    std::shared_ptr<AppIndicatorTray::Dispatch> dispatch_;
    const Kind kind_;
    const std::string id_;
    GtkWidget* const widget_;
    // Stays zero for separators, which connect no handler.
    gulong activate_ = 0;
};

class GtkTrayMenu final : public Menu {
public:
    // Sinks the menu's floating reference and keeps the entries' handles, so the items live as
    // long as the menu.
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

// Every create call checks this first: GTK cannot make widgets without a default display.
Status gtk_ready() {
    if (gdk_display_get_default() == nullptr) return Unexpected(std::string("the tray needs a display"));
    return {};
}

// Example: a 32x32 icon must bring 32*32*4 = 4096 RGBA bytes. A side of 0 or over 1024 is refused
// before the sizes are cast to int.
Status write_png(const Icon& icon, const std::filesystem::path& path) {
    if (icon.width == 0 || icon.height == 0 || icon.width > 1024 || icon.height > 1024)
        return Unexpected("the tray icon's size " + std::to_string(icon.width) + "x" + std::to_string(icon.height) + " is not usable");
    if (icon.rgba.size() != std::size_t{icon.width} * icon.height * 4)
        return Unexpected(std::string("the tray icon's pixels do not match its size"));
    // The pixbuf uses icon.rgba in place, with no destroy function, and is unreferenced right
    // after the save, while icon is still alive.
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
    // Renaming onto an existing icon of that name replaces it in one step on the same file system.
    std::filesystem::rename(partial, path, ec);
    if (ec) return Unexpected("cannot write the tray icon: " + ec.message());
    return {};
}

// The library's fallback icon (an XEmbed tray icon, for desktops without a
// status-notifier host) is made once an XEmbed tray is there to show it:
// finding its image loads the whole icon theme, about 2 MiB that a desktop
// with neither kind of tray would keep for an icon shown nowhere.
struct TrayIndicator {
    // The parent instance must come first so GObject casts between AppIndicator and TrayIndicator
    // work.
    AppIndicator parent;
    // Made here for a tray that came after the library asked; the library does not know of it.
    GtkStatusIcon* late;
    // The library asked for its fallback while there was no tray.
    gboolean wanted;
    // Whether on_root_event is installed on the root window, so that it is added once and removed
    // in dispose.
    gboolean watching;
};

struct TrayIndicatorClass {
    AppIndicatorClass parent_class;
};

// Set in class_init; fallback, unfallback and dispose are chained through it to the library's
// AppIndicator class.
gpointer tray_indicator_parent_class = nullptr;

// The XEmbed tray selection of the default screen, for example _NET_SYSTEM_TRAY_S0 on screen 0.
Atom tray_selection(GdkDisplay* display) {
    const int screen = gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(display));
    return gdk_x11_get_xatom_by_name_for_display(display, ("_NET_SYSTEM_TRAY_S" + std::to_string(screen)).c_str());
}

// A tray is present when some client owns that selection.
bool xembed_tray_present() {
    GdkDisplay* display = gdk_display_get_default();
    if (!GDK_IS_X11_DISPLAY(display)) return true;  // not ours to judge: the library's own way
    return XGetSelectionOwner(GDK_DISPLAY_XDISPLAY(display), tray_selection(display)) != 0;
}

// Runs the library's own fallback, which builds its status icon.
GtkStatusIcon* library_fallback(TrayIndicator* self) {
    return APP_INDICATOR_CLASS(tray_indicator_parent_class)->fallback(APP_INDICATOR(self));
}

// Hands an icon made here back to the library's unfallback; std::exchange clears late first, so
// the icon is handed back only once.
void library_unfallback(TrayIndicator* self) {
    if (self->late != nullptr) APP_INDICATOR_CLASS(tray_indicator_parent_class)->unfallback(APP_INDICATOR(self), std::exchange(self->late, nullptr));
}

// A tray announces itself to every client of the screen (MANAGER on the root window).
GdkFilterReturn on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    const auto* event = static_cast<XEvent*>(xevent);
    if (event->type != ClientMessage) return GDK_FILTER_CONTINUE;
    GdkDisplay* display = gdk_display_get_default();
    // Only MANAGER messages whose second data word names this screen's tray selection count; every
    // other event passes on.
    if (event->xclient.message_type != gdk_x11_get_xatom_by_name_for_display(display, "MANAGER") ||
        static_cast<Atom>(event->xclient.data.l[1]) != tray_selection(display))
        return GDK_FILTER_CONTINUE;
    auto* self = static_cast<TrayIndicator*>(data);
    // The fallback icon is made now only when the library asked while there was no tray and no
    // late icon exists yet. wanted is cleared either way, so a second MANAGER makes no second
    // icon.
    if (self->wanted && self->late == nullptr) self->late = library_fallback(self);
    self->wanted = FALSE;
    return GDK_FILTER_CONTINUE;
}

void watch_for_tray(TrayIndicator* self) {
    // Only X11 displays have the XEmbed tray, and a second call does nothing.
    if (self->watching || !GDK_IS_X11_DISPLAY(gdk_display_get_default())) return;
    GdkWindow* root = gdk_get_default_root_window();
    // The structure-event bit is added to the root window's mask, and the bits already set stay.
    gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_STRUCTURE_MASK));
    gdk_window_add_filter(root, on_root_event, self);
    self->watching = TRUE;
}

GtkStatusIcon* tray_indicator_fallback(AppIndicator* indicator) {
    auto* self = reinterpret_cast<TrayIndicator*>(indicator);
    if (self->late != nullptr) return std::exchange(self->late, nullptr);  // the library takes it over
    watch_for_tray(self);  // first, so that a tray coming meanwhile is not missed
    // With no tray owning the selection, no icon is returned and wanted stays set; on_root_event
    // then makes the icon when a tray announces itself.
    self->wanted = !xembed_tray_present();
    return self->wanted ? nullptr : library_fallback(self);
}

// The filter is removed and late released before chaining up, so no root event reaches the object
// afterwards; clearing the flags makes a repeated dispose harmless.
void tray_indicator_dispose(GObject* object) {
    auto* self = reinterpret_cast<TrayIndicator*>(object);
    if (self->watching) gdk_window_remove_filter(gdk_get_default_root_window(), on_root_event, self);
    self->watching = FALSE;
    self->wanted = FALSE;
    library_unfallback(self);
    G_OBJECT_CLASS(tray_indicator_parent_class)->dispose(object);
}

// Overrides dispose and the library's fallback; unfallback stays the library's own.
void tray_indicator_class_init(TrayIndicatorClass* klass) {
    tray_indicator_parent_class = g_type_class_peek_parent(klass);
    G_OBJECT_CLASS(klass)->dispose = tray_indicator_dispose;
    APP_INDICATOR_CLASS(klass)->fallback = tray_indicator_fallback;
}

void tray_indicator_init(TrayIndicator* self) {
    // A host took the icon: the library drops only a fallback icon of its own.
    g_signal_connect(self, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(+[](AppIndicator* indicator, gboolean connected, gpointer) {
                         // A lost connection changes nothing here.
                         if (!connected) return;
                         auto* me = reinterpret_cast<TrayIndicator*>(indicator);
                         me->wanted = FALSE;
                         library_unfallback(me);
                     }),
                     nullptr);
}

// The function-local static registers the type once, even with calls from several threads.
GType tray_indicator_get_type() {
    static const GType type = g_type_register_static_simple(
        APP_INDICATOR_TYPE, "PenvastoTrayIndicator", sizeof(TrayIndicatorClass),
        [](gpointer klass, gpointer) { tray_indicator_class_init(static_cast<TrayIndicatorClass*>(klass)); }, sizeof(TrayIndicator),
        [](GTypeInstance* instance, gpointer) { tray_indicator_init(reinterpret_cast<TrayIndicator*>(instance)); }, GTypeFlags{});
    return type;
}

AppIndicator* new_tray_indicator(const char* id, const char* icon_name, const char* icon_folder) {
    // The category property takes the enum value's nick, so the enum class is referenced just long
    // enough to look it up.
    auto* categories = static_cast<GEnumClass*>(g_type_class_ref(APP_INDICATOR_TYPE_INDICATOR_CATEGORY));
    const GEnumValue* category = g_enum_get_value(categories, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    auto* indicator = static_cast<AppIndicator*>(g_object_new(tray_indicator_get_type(), "id", id, "category", category->value_nick,
                                                              "icon-name", icon_name, "icon-theme-path", icon_folder, nullptr));
    g_type_class_unref(categories);
    return indicator;
}

}  // namespace

// dispatch_ exists from construction, so items made before create_icon share it.
AppIndicatorTray::AppIndicatorTray(WindowShell& shell, std::filesystem::path icon_folder)
    : shell_(shell), icon_folder_(std::move(icon_folder)), dispatch_(std::make_shared<Dispatch>()) {}

// A tray whose icon was never created has no watch, timer, cancellable or bus to release.
AppIndicatorTray::~AppIndicatorTray() {
    if (indicator_ == nullptr) return;
    call_on_main(shell_, [this] {
        // No callback of the watch, the timer or the call comes after this.
        g_bus_unwatch_name(watcher_watch_);
        if (grace_timer_ != 0) g_source_remove(grace_timer_);
        g_cancellable_cancel(cancel_);
        g_object_unref(cancel_);
        if (watcher_bus_ != nullptr) g_object_unref(watcher_bus_);
        // Removes only the handlers connected with this tray as data; the subclass's own
        // connection handler goes with the indicator.
        g_signal_handlers_disconnect_by_data(indicator_, this);
        g_object_unref(indicator_);
        return 0;
    });
}

// idle and register_item cancel a pending grace timer, and register_item then sends the
// registration. Every step but idle starts a grace timer when none runs, and once 3000 ms pass,
// grace_over() picks the next step.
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
        // Cleared before follow, because returning G_SOURCE_REMOVE destroys the source, and follow
        // must not remove it again.
        tray->grace_timer_ = 0;
        tray->follow(tray->registration_.grace_over());
        return G_SOURCE_REMOVE;
    }, this);
}

namespace {

// Example: id "main" gives /org/ayatana/NotificationItem/main, and "my-tray" gives
// /org/ayatana/NotificationItem/my_tray.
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
            // A cancelled call means the destructor has run, so self must not be touched; other
            // errors are reported and then fed on.
            const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            if (error != nullptr && !cancelled)
                std::fprintf(stderr, "Penvasto: the tray icon did not register: %s\n", error->message);
            g_clear_error(&error);
            if (cancelled) return;  // the tray is gone
            auto* tray = static_cast<AppIndicatorTray*>(self);
            // Success or failure goes back to registration_, and follow carries out the step it
            // returns.
            tray->follow(tray->registration_.registered(reply != nullptr));
        },
        this);
}

// Makes a shown label item on the main thread; its handle is what create_menu and set_text take.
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
        // The mark is set before the item connects its activate handler, so setting it dispatches
        // no click.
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
            // An entry must be an item of this tray, and a widget already in a menu is refused,
            // because a GTK widget has one parent.
            auto* item = dynamic_cast<GtkTrayItem*>(entry.get());
            if (item == nullptr) return Unexpected(std::string("a menu entry was not made by this tray"));
            if (gtk_widget_get_parent(item->widget()) != nullptr) return Unexpected(std::string("a menu entry is already in a menu"));
            widgets.push_back(item->widget());
        }
        GtkWidget* menu = gtk_menu_new();
        // Appending starts only after every entry has passed, so a refused entry leaves no
        // half-built menu.
        for (GtkWidget* w : widgets) gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
        return std::make_shared<GtkTrayMenu>(menu, entries);
    });
}

Status AppIndicatorTray::create_icon(TrayIconOptions options) {
    return call_on_main(shell_, [&]() -> Status {
        if (auto ready = gtk_ready(); !ready) return ready;
        // A tray makes one icon only; a second call is refused.
        if (indicator_ != nullptr) return Unexpected(std::string("the tray icon exists already"));
        auto* menu = dynamic_cast<GtkTrayMenu*>(options.menu.get());
        if (menu == nullptr) return Unexpected(std::string("the tray icon needs a menu made by this tray"));
        if (options.id.empty()) return Unexpected(std::string("the tray icon needs an id"));
        // Example: id "main" writes penvasto-tray-main.png into the icon folder, and the indicator
        // gets that name and folder.
        const std::string icon_name = "penvasto-tray-" + options.id;
        if (auto written = write_png(options.icon, icon_folder_ / (icon_name + ".png")); !written) return written;

        // A host opens the indicator's menu on either button: it has no other action,
        // so `menu_on_left_click` holds without a setting.
        indicator_ = new_tray_indicator(options.id.c_str(), icon_name.c_str(), icon_folder_.c_str());
        if (indicator_ == nullptr) return Unexpected(std::string("cannot create the tray indicator"));
        app_indicator_set_title(indicator_, options.tooltip.c_str());
        app_indicator_set_menu(indicator_, GTK_MENU(menu->widget()));
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
        indicator_id_ = options.id;
        dispatch_->on_menu = std::move(options.on_menu);
        // The menu handle is kept, so its widgets and items live as long as the indicator.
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
        // Made before the watch starts, because the watch's callbacks lead to register_item, which
        // passes it to the call.
        cancel_ = g_cancellable_new();
        watcher_watch_ = g_bus_watch_name(
            G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
            +[](GDBusConnection* bus, const gchar*, const gchar*, gpointer self) {
                auto* tray = static_cast<AppIndicatorTray*>(self);
                // The first connection reported is kept for register_item's calls; later
                // appearances reuse it.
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
