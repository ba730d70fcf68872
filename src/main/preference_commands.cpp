/*
 * Handles the page commands that change and read the preferences, and the native texts. save_prefs
 * copies each recognised, valid member of a JSON object into the locked current settings, applies
 * a new appearance to the shell, persists the settings and broadcasts "prefs-changed".
 * get_settings builds the flat view that pages read from the same settings plus the current app.
 * set_tray_labels swaps in new translations and relabels the tray items, the toggle item and the
 * idle update item. Where two locks are held, current_settings is always taken first: toggle_item
 * in save_prefs, current_app in get_settings.
 */
#include "main/preference_commands.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "build_settings.hpp"
#include "main/app.hpp"
#include "main/tray.hpp"
#include "updater/updater.hpp"

namespace penvasto {
namespace {

// take_choice matches these exactly, so case matters: "Dark" is refused and the stored value stays
// as it was.
constexpr std::array<std::string_view, 3> kAppearances = {"system", "light", "dark"};
constexpr std::array<std::string_view, 7> kThemes = {"violet", "ocean", "forest", "sunset", "rose", "amber", "ink"};
constexpr std::array<std::string_view, 6> kCursorIcons = {"nib", "sparkle", "pen", "wand", "feather", "type"};

// True when the member was there with one of the allowed values.
template <std::size_t N>
bool take_choice(const Json& prefs, const char* key, const std::array<std::string_view, N>& allowed, std::string& out) {
    // A missing member, a non-string or an unlisted value leaves `out` untouched.
    auto found = prefs.find(key);
    if (found == prefs.end() || !found->is_string()) return false;
    const auto& value = found->get_ref<const std::string&>();
    if (std::ranges::find(allowed, value) == allowed.end()) return false;
    out = value;
    return true;
}

bool is_language_tag(std::string_view tag) {
    // At most 12 ASCII letters, digits or hyphens, so "pt-BR" passes and "en_US" does not; an
    // empty tag also passes.
    return tag.size() <= 12 && std::ranges::all_of(tag, [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
           });
}

Json app_json(const std::string& id, const std::string& name) { return Json{{"id", id}, {"name", name}}; }

}  // namespace

Expected<Json, std::string> save_prefs(App& app, const Json& prefs, const JsonPlace& place) {
    AppState& state = app.state();
    std::string appearance;
    {
        auto settings = state.current_settings.lock();
        // A prefs value that is not an object changes nothing, yet the settings are still
        // persisted and "prefs-changed" still goes out.
        if (prefs.is_object()) {
            if (auto show = prefs.find("showBubble"); show != prefs.end() && show->is_boolean()) {
                settings->show_bubble = show->get<bool>();
                // Taken while the settings lock is held, so the tray's check mark matches the
                // stored value.
                auto toggle = state.toggle_item.lock();
                if (*toggle) (void)(*toggle)->set_checked(settings->show_bubble);
            }
            // The appearance is recorded only when it was accepted, so an empty string below means
            // it was not changed.
            if (take_choice(prefs, "appearance", kAppearances, settings->appearance)) appearance = settings->appearance;
            take_choice(prefs, "theme", kThemes, settings->theme);
            take_choice(prefs, "cursorIcon", kCursorIcons, settings->cursor_icon);
            if (auto language = prefs.find("language"); language != prefs.end() && language->is_string() &&
                                                          is_language_tag(language->get_ref<const std::string&>()))
                settings->language = language->get<std::string>();
            if (auto shortcuts = prefs.find("shortcuts"); shortcuts != prefs.end()) {
                // An explicit null clears the custom buttons, and get_settings then reports null;
                // an absent member leaves them as they are.
                if (shortcuts->is_null()) {
                    settings->shortcuts.reset();
                } else {
                    // A bad list is refused before anything is written; what
                    // changed above stays in memory for the next save.
                    auto list = read_shortcut_buttons(*shortcuts, place.member("shortcuts"));
                    if (!list) return Unexpected(list.error());
                    settings->shortcuts = std::move(*list);
                }
            }
        }
    }
    // Before the save, whose failure leaves the choice in force for this run all the same.
    if (!appearance.empty()) app.p.shell.set_native_appearance(appearance);
    // A failed save returns its error, and "prefs-changed" is not sent.
    if (auto saved = persist_settings(state); !saved) return Unexpected(saved.error());
    (void)app.p.shell.emit_all("prefs-changed", nullptr);
    return Json(nullptr);
}

Json get_settings(AppState& state) {
    auto settings = state.current_settings.lock();
    Json view = Json::object();
    view["showBubble"] = settings->show_bubble;
    Json hidden = Json::array();
    for (const HiddenApp& app : settings->hidden_apps) hidden.push_back(app_json(app.id, app.name));
    view["hiddenApps"] = std::move(hidden);
    {
        auto current = state.current_app.lock();
        view["currentApp"] = *current ? app_json((*current)->id, (*current)->name) : Json(nullptr);
    }
    view["onboarded"] = settings->onboarded;
    view["trusted"] = true;
    view["needsPermission"] = false;
    view["shortcut"] = kShortcutText;
    view["siteUrl"] = build::kSiteUrl;
    view["language"] = settings->language;
    view["appearance"] = settings->appearance;
    view["theme"] = settings->theme;
    view["cursorIcon"] = settings->cursor_icon;
    if (settings->shortcuts) {
        Json list = Json::array();
        for (const ShortcutButton& b : *settings->shortcuts)
            list.push_back(Json{{"id", b.id}, {"label", b.label}, {"prompt", b.prompt}});
        view["shortcuts"] = std::move(list);
    } else {
        view["shortcuts"] = nullptr;
    }
    // Reports only that a token is stored, not that the service still accepts it.
    view["signedIn"] = settings->account_token.has_value();
    view["platform"] = "linux";
    return view;
}

Json set_tray_labels(App& app, std::map<std::string, std::string> labels) {
    AppState& state = app.state();
    *app.translations.lock() = std::move(labels);
    {
        auto items = state.tray_items.lock();
        // Each item's text is looked up again from the translations just stored.
        for (const auto& [id, item] : *items) (void)item->set_text(tray_label(app, id));
    }
    {
        auto toggle = state.toggle_item.lock();
        if (*toggle) (void)(*toggle)->set_text(tray_label(app, "toggle"));
    }
    show_permission_ready(app);

    Updater& updater = app.updater();
    const bool waiting = updater.pending_update.lock()->has_value();
    // The idle text is restored only when no update is waiting and no check is running, so the
    // texts of those states are not overwritten.
    if (!waiting && !updater.checking.load()) set_update_item(app, translate(app, "updateIdle", "Check for Updates…"), true);
    return nullptr;
}

}  // namespace penvasto
