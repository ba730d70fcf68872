#include "main/setup.hpp"

#include <system_error>
#include <thread>

#include "caret/assistant.hpp"
#include "main/app.hpp"
#include "main/panel_window.hpp"
#include "main/tray.hpp"
#include "updater/updater.hpp"

namespace penvasto {
namespace {

Status create_windows(platform::WindowShell& shell) {
    if (auto made = shell.create_window(bubble_window_options()); !made) return made;
    return shell.create_window(chat_window_options());
}

void register_shortcut(App& app) {
    const platform::Shortcut shortcut{.control = true, .shift = true, .key = "Space"};
    if (auto registered = app.p.shortcut.register_shortcut(shortcut); !registered)
        app.p.process.error_line("Penvasto: could not register " + std::string(kShortcutText) + ": " + registered.error());
}

// Schemes in their configured order; the first failure ends the registration
// and is not reported: links then simply do not reach the program.
void register_schemes(App& app) {
    const Json& settings = app.config.plugin_settings;
    const Json::json_pointer path("/deep-link/desktop/schemes");
    if (!settings.contains(path) || !settings.at(path).is_array()) return;
    for (const Json& scheme : settings.at(path)) {
        if (!scheme.is_string()) return;
        if (!app.p.deep_link.register_scheme(scheme.get_ref<const std::string&>())) return;
    }
}

// A thread that cannot start leaves the save to this one.
std::jthread save_beside(const std::filesystem::path& path, const Settings& settings, platform::DataProtection& protection) {
    auto save = [path, settings, &protection] { (void)save_settings_reporting(path, settings, protection); };
    try {
        return std::jthread(save);
    } catch (const std::system_error&) {
        save();
        return {};
    }
}

}  // namespace

platform::WindowOptions bubble_window_options() {
    return platform::WindowOptions{
        .label = std::string(kBubbleWindow),
        .page = "bubble.html",
        .title = "Penvasto",
        .inner_size = {14, 14},
        .min_inner_size = std::nullopt,
        .visible = false,
        .focused = false,
        .focusable = false,
        .resizable = false,
        .decorations = false,
        .transparent = true,
        .always_on_top = true,
        .skip_taskbar = true,
        .shadow = false,
        .visible_on_all_workspaces = true,
        .accept_first_mouse = true,
    };
}

platform::WindowOptions chat_window_options() {
    return platform::WindowOptions{
        .label = std::string(kChatWindow),
        .page = "chat.html",
        .title = "Penvasto",
        .inner_size = {440, 640},
        .min_inner_size = platform::LogicalSize{360, 480},
        .visible = false,
        .focused = true,
        .focusable = true,
        .resizable = true,
        .decorations = false,
        .transparent = true,
        .always_on_top = true,
        .skip_taskbar = true,
        .shadow = true,
        .visible_on_all_workspaces = false,
        .accept_first_mouse = true,
    };
}

Status setup_app(App& app) {
    // 1. Settings.
    const auto roaming = app.p.folders.roaming_app_data();
    if (!roaming) return Unexpected(std::string("the user's application-data folder cannot be determined"));
    const auto path = *roaming / app.config.identifier / "settings.json";
    auto [settings, unsaved] = read_settings(path, app.p.protection);
    // A first run's save waits for the disk: it goes on while the windows are made, and ends
    // with them, before anything else could save.
    std::jthread first_save;
    if (unsaved) first_save = save_beside(path, settings, app.p.protection);

    // 2. The state records, before anything that could use them.
    app.manage(std::make_unique<AppState>(path, std::move(settings), app.p.protection),
               std::make_unique<Updater>(default_updater_settings(app.config, app.p.installer)));

    // 3. Windows; 4. tray.
    app.p.shell.set_native_appearance(app.state().current_settings.lock()->appearance);
    if (auto made = create_windows(app.p.shell); !made) return made;
    if (first_save.joinable()) first_save.join();
    if (auto built = build_tray(app); !built) return built;

    // 5. Shortcut: without it the program still runs.
    register_shortcut(app);

    // 6. First-run welcome.
    if (!app.state().current_settings.lock()->onboarded) show_welcome_later(app);

    // 7., 8. URL scheme and its links.
    register_schemes(app);
    app.p.deep_link.listen_new_url([&app](std::string_view payload) { handle_deep_link(app, payload); });

    // 9. Caret tracker; 10. updates.
    app.start_thread("track_caret", [&app] { track_caret(app); });
    app.p.runtime.spawn([&app] { update_loop(app); });
    return {};
}

}  // namespace penvasto
