/*
 * Turns a Settings record into two-space-indented JSON with its members in a fixed order, and
 * writes it to disk. format_settings builds the text with append_json_string, append_list and
 * append_record. save_settings creates the folder and seals the account token, then hands the text
 * to replace_file_contents. save_settings_reporting adds a standard-error line when that fails.
 */
#include <cstdio>
#include <system_error>

#include "settings/settings.hpp"
#include "system/file_replace.hpp"

namespace penvasto {
namespace {

void append_json_string(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case 0x08: out += "\\b"; break;
        case 0x09: out += "\\t"; break;
        case 0x0A: out += "\\n"; break;
        case 0x0C: out += "\\f"; break;
        case 0x0D: out += "\\r"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0x0F];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

// "    {\n      "a": "x",\n      "b": "y"\n    }"
void append_record(std::string& out, std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
    out += "    {\n";
    std::size_t i = 0;
    for (const auto& [name, value] : members) {
        out += "      ";
        append_json_string(out, name);
        out += ": ";
        append_json_string(out, value);
        // The pre-increment counts this member, so every member but the last ends with a comma.
        out += ++i < members.size() ? ",\n" : "\n";
    }
    out += "    }";
}

template <class List, class Each> void append_list(std::string& out, const List& list, Each each) {
    // An empty list is written inline as [] rather than as an empty bracketed block.
    if (list.empty()) {
        out += "[]";
        return;
    }
    out += "[\n";
    for (std::size_t i = 0; i < list.size(); ++i) {
        each(list[i]);
        out += i + 1 < list.size() ? ",\n" : "\n";
    }
    // The closing bracket sits at the two-space member indentation, outside the records' four
    // spaces.
    out += "  ]";
}

std::string os_error_text(int err) { return std::system_category().message(err) + " (os error " + std::to_string(err) + ")"; }

}  // namespace

std::string format_settings(const Settings& s, const std::optional<std::string>& stored_token) {
    std::string out;
    // A capacity guess that avoids repeated growth. It does not bound the output.
    out.reserve(1024 + s.hidden_apps.size() * 96);
    auto member = [&](std::string_view name) {
        out += "  ";
        append_json_string(out, name);
        out += ": ";
    };
    auto end_line = [&] { out += ",\n"; };

    out += "{\n";
    member("show_bubble"); out += s.show_bubble ? "true" : "false"; end_line();
    member("onboarded"); out += s.onboarded ? "true" : "false"; end_line();
    member("device_id"); append_json_string(out, s.device_id); end_line();
    member("hidden_apps");
    append_list(out, s.hidden_apps, [&](const HiddenApp& a) { append_record(out, {{"id", a.id}, {"name", a.name}}); });
    end_line();
    member("appearance"); append_json_string(out, s.appearance); end_line();
    member("theme"); append_json_string(out, s.theme); end_line();
    member("cursor_icon"); append_json_string(out, s.cursor_icon); end_line();
    member("shortcuts");
    if (s.shortcuts) {
        append_list(out, *s.shortcuts, [&](const ShortcutButton& b) {
            append_record(out, {{"id", b.id}, {"label", b.label}, {"prompt", b.prompt}});
        });
    } else {
        // Absent shortcuts are written as null, which reads back as no list, distinct from an
        // empty list [].
        out += "null";
    }
    end_line();
    member("account_token");
    // Only the sealed form reaches the file, never the plain token held in the record.
    if (stored_token) append_json_string(out, *stored_token);
    else out += "null";
    end_line();
    // language is the last member, so its line ends without a comma.
    member("language"); append_json_string(out, s.language); out += "\n";
    out += "}";
    return out;
}

Status save_settings(const std::filesystem::path& path, const Settings& settings, platform::DataProtection& protection) {
    const std::filesystem::path folder = path.parent_path();
    if (!folder.empty()) {
        std::error_code ec;
        // create_directories does not fail when the folder already exists. Any other error stops
        // the save before the token is sealed.
        std::filesystem::create_directories(folder, ec);
        if (ec) return Unexpected(os_error_text(ec.value()));
    }

    std::optional<std::string> stored_token;
    if (settings.account_token) {
        // Never fall back to writing the token in the clear.
        auto sealed = seal_token(protection, *settings.account_token);
        if (!sealed) return Unexpected("could not protect the account token: " + sealed.error());
        stored_token = std::move(*sealed);
    }
    // The whole text is formatted first, then replaced in a single call.
    return system::replace_file_contents(path, format_settings(settings, stored_token));
}

Status save_settings_reporting(const std::filesystem::path& path, const Settings& settings,
                               platform::DataProtection& protection) {
    auto saved = save_settings(path, settings, protection);
    if (!saved)
        std::fprintf(stderr, "Penvasto: could not save the settings to %s: %s\n", path.string().c_str(), saved.error().c_str());
    return saved;
}

}  // namespace penvasto
