/*
 * Builds the tray's items, menu and icon during set-up, and sends menu clicks to their actions.
 * The native texts come from the page's translation table, with English fallbacks. build_tray
 * creates every item, then the menu, and stores the handles in AppState before
 * show_permission_ready runs, because that function reads status_item. Each creation step returns
 * its error at once, so a failed item or menu ends the build before anything is stored.
 */
#include "main/tray.hpp"

#include "caret/assistant.hpp"
#include "main/app.hpp"
#include "main/panel_window.hpp"
#include "updater/updater.hpp"

namespace penvasto {

// The translations lock is held only while the key is looked up; the text found is copied out
// before the lock is let go.
std::string translate(App& app, std::string_view key, std::string_view fallback) {
    auto table = app.translations.lock();
    if (auto found = table->find(std::string(key)); found != table->end()) return found->second;
    return std::string(fallback);
}

std::string tray_label(App& app, std::string_view id) {
    // The shortcut is added after the lookup so no translation can drop it.
    if (id == "open") return translate(app, "open", "Open Penvasto") + "  (" + std::string(kShortcutText) + ")";
    if (id == "toggle") return translate(app, "toggle", "Show icon at text cursor");
    if (id == "settings") return translate(app, "settings", "Settings…");
    if (id == "welcome") return translate(app, "welcome", "How to use Penvasto");
    if (id == "quit") return translate(app, "quit", "Quit Penvasto");
    return {};
}

void show_permission_ready(App& app) {
    AppState& state = app.state();
    // The caret tracker calls this too; the item lock is taken only on the main
    // thread, which is the thread that carries out item changes.
    app.p.shell.run_on_main_and_wait([&] {
        auto item = state.status_item.lock();
        // Until build_tray has stored the status item the handle is empty, and nothing is changed.
        if (!*item) return;
        (void)(*item)->set_text(translate(app, "permissionOk", "✓ Penvasto is ready"));
        (void)(*item)->set_enabled(false);
    });
}

Status build_tray(App& app) {
    AppState& state = app.state();
    platform::Tray& tray = app.p.tray;
    const bool show_bubble = state.current_settings.lock()->show_bubble;

    auto open = tray.create_item("open", tray_label(app, "open"), true);
    if (!open) return Unexpected(open.error());
    auto toggle = tray.create_check_item("toggle", tray_label(app, "toggle"), true, show_bubble);
    if (!toggle) return Unexpected(toggle.error());
    auto settings = tray.create_item("settings", tray_label(app, "settings"), true);
    if (!settings) return Unexpected(settings.error());
    auto welcome = tray.create_item("welcome", tray_label(app, "welcome"), true);
    if (!welcome) return Unexpected(welcome.error());
    // The status line starts empty and disabled; show_permission_ready gives it its text once the
    // menu is built.
    auto permission = tray.create_item("permission", "", false);
    if (!permission) return Unexpected(permission.error());
    auto update = create_update_item(app);
    if (!update) return Unexpected(update.error());
    auto quit = tray.create_item("quit", tray_label(app, "quit"), true);
    if (!quit) return Unexpected(quit.error());
    auto separator = tray.create_separator();
    if (!separator) return Unexpected(separator.error());

    // The menu order is not the creation order: the status line comes first, and the separator
    // sits just above Quit.
    auto menu = tray.create_menu({*permission, *open, *toggle, *settings, *welcome, *update, *separator, *quit});
    if (!menu) return Unexpected(menu.error());

    *state.toggle_item.lock() = *toggle;
    *state.tray_items.lock() = {{"open", *open}, {"settings", *settings}, {"welcome", *welcome}, {"quit", *quit}};
    *state.status_item.lock() = *permission;
    show_permission_ready(app);

    // A configuration without a default window icon goes to app.fatal instead of being returned as
    // an error.
    if (!app.config.default_window_icon) app.fatal("app icon");
    // The click handler keeps its own copy of the toggle handle rather than reading
    // state.toggle_item.
    return tray.create_icon(platform::TrayIconOptions{
        .id = "main",
        .icon = *app.config.default_window_icon,
        .tooltip = "Penvasto",
        .menu = *menu,
        .menu_on_left_click = true,
        .on_menu = [&app, toggle_item = *toggle](std::string_view id) { on_tray_menu(app, toggle_item, id); },
    });
}

void on_tray_menu(App& app, const platform::MenuItemHandle& toggle, std::string_view id) {
    if (id == "open") {
        // Opening the assistant runs on a thread started by app.start_thread, so the click handler
        // returns without waiting for it.
        app.start_thread("open_assistant", [&app] { open_assistant(app); });
    } else if (id == "toggle") {
        AppState& state = app.state();
        bool shown;
        {
            // The flip and the read share one lock, so two quick clicks give two flips; the lock
            // is let go before the check mark is set and the settings are saved.
            auto settings = state.current_settings.lock();
            settings->show_bubble = !settings->show_bubble;
            shown = settings->show_bubble;
        }
        if (toggle) (void)toggle->set_checked(shown);
        (void)persist_settings(state);
    } else if (id == "settings" || id == "welcome") {
        open_chat_view(app, id);
    } else if (id == "update") {
        on_update_item_clicked(app);
    } else if (id == "quit") {
        // When the shell refuses the exit request, exit_now is called with the same code.
        if (!app.p.shell.request_exit(0)) app.p.shell.exit_now(0);
    }
}

}  // namespace penvasto
