/*
 * Parses the settings file's JSON into a Settings record. It starts from default_settings, so
 * absent members keep their defaults. parse_settings checks UTF-8, then has parse_json_document
 * keep only the paths keep_settings_member accepts. The root is read either as an object by member
 * name or as an array by position. Each value goes through read_settings_member with its index
 * into kSettingsMembers. The two list members go element by element through read_hidden_app and
 * read_shortcut_button, which read each element as a text record.
 */
#include <array>

#include "settings/settings.hpp"

namespace penvasto {
namespace {

using Error = std::string;

// A name's position here is the case number in read_settings_member's switch and the element
// position in an array root. Inserting or reordering names therefore shifts every case after it.
constexpr std::array<std::string_view, 10> kSettingsMembers = {
    "show_bubble", "onboarded", "device_id", "hidden_apps", "appearance",
    "theme", "cursor_icon", "shortcuts", "account_token", "language",
};

// A linear search that returns the member's position, or nullopt for an unknown name.
std::optional<std::size_t> match_settings_field(std::string_view name) {
    for (std::size_t i = 0; i < kSettingsMembers.size(); ++i)
        if (kSettingsMembers[i] == name) return i;
    return std::nullopt;
}

// Reads member `index` of Settings from `value` into `s`.
Expected<void, Error> read_settings_member(Settings& s, std::size_t index, const Json& value, const JsonPlace& place) {
    // The target field is written only after the value reads as the right type, so a type error
    // leaves it untouched.
    auto take_bool = [&](bool& out) -> Expected<void, Error> {
        auto v = read_json_bool(value);
        if (!v) return Unexpected(v.error());
        out = *v;
        return {};
    };
    auto take_string = [&](std::string& out) -> Expected<void, Error> {
        auto v = read_json_string(value);
        if (!v) return Unexpected(v.error());
        out = std::move(*v);
        return {};
    };
    switch (index) {
    case 0: return take_bool(s.show_bubble);
    case 1: return take_bool(s.onboarded);
    case 2: return take_string(s.device_id);
    case 3: {
        auto list = read_json_list<HiddenApp>(value, place, [](const Json& v, const JsonPlace& p) { return read_hidden_app(v, p); });
        if (!list) return Unexpected(list.error());
        s.hidden_apps = std::move(*list);
        return {};
    }
    case 4: return take_string(s.appearance);
    case 5: return take_string(s.theme);
    case 6: return take_string(s.cursor_icon);
    case 7: {
        // A JSON null clears shortcuts back to no list. An empty array instead gives an empty
        // list.
        if (value.is_null()) {
            s.shortcuts.reset();
            return {};
        }
        auto list = read_shortcut_buttons(value, place);
        if (!list) return Unexpected(list.error());
        s.shortcuts = std::move(*list);
        return {};
    }
    case 8: {
        // Null means no token. Anything else must be a string, which is kept in its stored,
        // possibly sealed, form for the caller to open.
        if (value.is_null()) {
            s.account_token.reset();
            return {};
        }
        std::string token;
        if (auto r = take_string(token); !r) return r;
        s.account_token = std::move(token);
        return {};
    }
    case 9: return take_string(s.language);
    // Indices from match_settings_field or from an array root bounded to ten elements never reach
    // this case.
    default: return {};
    }
}

bool is_hidden_app_member(std::string_view name) { return name == "id" || name == "name"; }

// Only what the record holds is read into the document; every other member
// is checked by the grammar alone, so a newer version's members, whatever
// valid JSON they hold, cost nothing and break nothing.
bool keep_settings_member(std::span<const JsonStep> path) {
    const JsonStep& top = path.front();
    // A top-level path is kept only when it names one of the known members.
    if (path.size() == 1) return match_settings_field(top.name).has_value();
    // A member of an element of one of the two lists of records.
    if (path.size() != 3 || path[1].is_member) return false;
    // An unknown name maps to one past the end, which matches neither list.
    const std::size_t list = top.is_member ? match_settings_field(top.name).value_or(kSettingsMembers.size()) : top.index;
    if (list == 3) return is_hidden_app_member(path[2].name);
    if (list == 7) return match_shortcut_button_field(path[2].name) != ShortcutButtonField::ignored;
    return false;
}

}  // namespace

ShortcutButtonField match_shortcut_button_field(std::string_view name) {
    if (name == "id") return ShortcutButtonField::id;
    if (name == "label") return ShortcutButtonField::label;
    if (name == "prompt") return ShortcutButtonField::prompt;
    return ShortcutButtonField::ignored;
}

Expected<ShortcutButton, std::string> read_shortcut_button(const Json& value, const JsonPlace& place) {
    static constexpr std::array<std::string_view, 3> names = {"id", "label", "prompt"};
    // Each known name maps to its field position, so unknown names give nullopt and are not read.
    auto m = read_text_record(value, place, "ShortcutButton", names, [](std::string_view n) -> std::optional<std::size_t> {
        const auto f = match_shortcut_button_field(n);
        if (f == ShortcutButtonField::ignored) return std::nullopt;
        return static_cast<std::size_t>(f);
    });
    if (!m) return Unexpected(std::move(m).error());
    // Positions 0, 1 and 2 of the result follow `names`: id, label, prompt.
    return ShortcutButton{std::move((*m)[0]), std::move((*m)[1]), std::move((*m)[2])};
}

Expected<std::vector<ShortcutButton>, std::string> read_shortcut_buttons(const Json& value, const JsonPlace& place) {
    return read_json_list<ShortcutButton>(value, place, [](const Json& v, const JsonPlace& p) { return read_shortcut_button(v, p); });
}

Expected<HiddenApp, std::string> read_hidden_app(const Json& value, const JsonPlace& place) {
    static constexpr std::array<std::string_view, 2> names = {"id", "name"};
    auto m = read_text_record(value, place, "HiddenApp", names);
    if (!m) return Unexpected(std::move(m).error());
    return HiddenApp{std::move((*m)[0]), std::move((*m)[1])};
}

Expected<Settings, std::string> parse_settings(std::string_view bytes) {
    if (!is_valid_utf8(bytes)) return Unexpected(std::string("stream did not contain valid UTF-8"));
    auto doc = parse_json_document(bytes, keep_settings_member);
    if (!doc) return Unexpected(doc.error());
    const Json& root = doc->value;
    // `place` carries the parser's record of repeated members, so a duplicate can be detected per
    // path.
    const JsonPlace place{&doc->repeated, ""};

    Settings s = default_settings();
    if (root.is_array()) {
        // An array root may hold fewer than ten elements, the rest keeping their defaults, but not
        // more. For example, [false, true] sets only show_bubble and onboarded.
        if (root.size() > kSettingsMembers.size())
            return Unexpected(invalid_length(root.size(), "struct Settings with 10 elements"));
        for (std::size_t i = 0; i < root.size(); ++i)
            if (auto r = read_settings_member(s, i, root[i], place.element(i)); !r) return Unexpected(r.error());
        return s;
    }
    if (!root.is_object()) return Unexpected(invalid_type(root, "struct Settings"));
    for (const auto& [name, member] : root.items()) {
        const auto index = match_settings_field(name);
        // Unknown members are skipped, so files with newer members still load.
        if (!index) continue;
        const JsonPlace member_place = place.member(name);
        // A member name that appears twice is an error rather than last-one-wins.
        if (member_place.is_repeated()) return Unexpected(duplicate_field(name));
        if (auto r = read_settings_member(s, *index, member, member_place); !r) return Unexpected(r.error());
    }
    return s;
}

}  // namespace penvasto
