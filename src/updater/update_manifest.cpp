/*
 * Reads and checks the self-update manifest. parse_update_manifest pulls each text member through
 * member_text, which refuses a member that the JSON reader saw twice. It then checks the version
 * with parse_semver, the optional date with is_rfc3339_date_time and the download address with
 * is_https_address. digits is the fixed-width number test that the date check is built from.
 * update_platform_key names the build's entry in a "platforms" map by the compiler's target
 * macros.
 */
#include "updater/update_manifest.hpp"

#include <cctype>

#include <glib.h>

#include "builtin_config/semver.hpp"
#include "core/address_text.hpp"
#include "core/json_read.hpp"

namespace penvasto {
namespace {

// An absent optional member reads as an empty string, so a missing "notes" and "notes": "" give
// the same result; the repeat check relies on the reader's record of repeated keys held in
// `place`.
Expected<std::string, std::string> member_text(const Json& object, const JsonPlace& place, std::string_view name,
                                               bool required) {
    const auto found = object.find(std::string(name));
    if (found == object.end()) {
        if (required) return Unexpected(missing_field(name));
        return std::string();
    }
    if (place.member(name).is_repeated()) return Unexpected(duplicate_field(name));
    auto text = read_json_string(*found);
    if (!text) return Unexpected("`" + std::string(name) + "`: " + text.error());
    return text;
}

// Reads n digits starting at `at` as one decimal number and checks it against [low, high]; e.g.
// digits("2026-12-14…", 5, 2, 1, 12) reads "12" and passes. Running past the end or meeting a
// non-digit gives false.
bool digits(std::string_view s, std::size_t at, std::size_t n, int low, int high) {
    if (at + n > s.size()) return false;
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
        v = v * 10 + (s[i] - '0');
    }
    return v >= low && v <= high;
}

}  // namespace

std::string_view update_platform_key() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#else
    return "linux-unknown";
#endif
}

bool is_https_address(std::string_view address) {
    if (address.size() < 8 || g_ascii_strncasecmp(address.data(), "https://", 8) != 0) return false;
    // GIO's parser takes blanks and control characters.
    if (has_blank_or_control(address)) return false;
    const std::string text(address);
    GUri* uri = g_uri_parse(text.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_HAS_PASSWORD), nullptr);
    if (uri == nullptr) return false;
    const char* host = g_uri_get_host(uri);
    const bool ok = host != nullptr && host[0] != '\0';
    g_uri_unref(uri);
    return ok;
}

bool is_rfc3339_date_time(std::string_view s) {
    // The first 19 characters must be a full date and time, and size > 19 requires something after
    // the seconds. Seconds may reach 60 for a leap second, and each field's range is checked on
    // its own.
    if (!(digits(s, 0, 4, 0, 9999) && s.size() > 19 && s[4] == '-' && digits(s, 5, 2, 1, 12) && s[7] == '-' &&
          digits(s, 8, 2, 1, 31) && (s[10] == 'T' || s[10] == 't') && digits(s, 11, 2, 0, 23) && s[13] == ':' &&
          digits(s, 14, 2, 0, 59) && s[16] == ':' && digits(s, 17, 2, 0, 60)))
        return false;
    std::size_t at = 19;
    // A fraction needs at least one digit: "…:00." fails, while "…:00.5" moves `at` to 21 and
    // leaves "+01:00" as the zone.
    if (s[at] == '.') {
        const std::size_t first = ++at;
        while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at]))) ++at;
        if (at == first) return false;
    }
    const std::string_view zone = s.substr(at);
    if (zone == "Z" || zone == "z") return true;
    // Otherwise the zone must be exactly ±HH:MM, as in "+01:00"; "+0100" has size 5 and fails.
    return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits(zone, 1, 2, 0, 23) && zone[3] == ':' &&
           digits(zone, 4, 2, 0, 59);
}

Expected<UpdateManifest, std::string> parse_update_manifest(std::string_view text, std::string_view platform_key) {
    auto doc = parse_json_document(text);
    if (!doc) return Unexpected("not JSON: " + doc.error());
    const Json& root = doc->value;
    if (!root.is_object()) return Unexpected(invalid_type(root, "a map"));
    const JsonPlace top{&doc->repeated, ""};

    platform::UpdateRelease release;
    auto version = member_text(root, top, "version", true);
    if (!version) return Unexpected(version.error());
    // The version text is stored as written; parse_semver only decides whether it is accepted.
    if (!parse_semver(*version)) return Unexpected("`version` is not a semantic version: \"" + *version + "\"");
    release.version = std::move(*version);

    auto notes = member_text(root, top, "notes", false);
    if (!notes) return Unexpected(notes.error());
    release.notes = std::move(*notes);
    auto date = member_text(root, top, "pub_date", false);
    if (!date) return Unexpected(date.error());
    // An empty date means the member was absent or empty, and it is not checked.
    if (!date->empty() && !is_rfc3339_date_time(*date)) return Unexpected("`pub_date` is not an RFC 3339 date: \"" + *date + "\"");
    release.pub_date = std::move(*date);

    // The platform's own entry when the manifest lists platforms, else the
    // top-level pair.
    const Json* entry = &root;
    JsonPlace entry_place = top;
    // When "platforms" exists, the top-level "url" and "signature" are not read at all.
    if (const auto platforms = root.find("platforms"); platforms != root.end()) {
        if (top.member("platforms").is_repeated()) return Unexpected(duplicate_field("platforms"));
        if (!platforms->is_object()) return Unexpected("`platforms`: " + invalid_type(*platforms, "a map"));
        const auto mine = platforms->find(std::string(platform_key));
        // A listing without this key is not an error. The release then carries only the version,
        // notes and date, with for_platform false, and no url or signature checks run.
        if (mine == platforms->end()) return UpdateManifest{std::move(release), false};
        entry_place = top.member("platforms").member(platform_key);
        if (entry_place.is_repeated()) return Unexpected(duplicate_field(platform_key));
        if (!mine->is_object()) return Unexpected("`" + std::string(platform_key) + "`: " + invalid_type(*mine, "a map"));
        entry = &*mine;
    }
    auto url = member_text(*entry, entry_place, "url", true);
    if (!url) return Unexpected(url.error());
    if (!is_https_address(*url)) return Unexpected("the download address is not an https address: \"" + *url + "\"");
    auto signature = member_text(*entry, entry_place, "signature", true);
    if (!signature) return Unexpected(signature.error());
    // A present but empty signature passes member_text, so it is refused here.
    if (signature->empty()) return Unexpected(std::string("`signature` is empty"));
    release.url = std::move(*url);
    release.signature = std::move(*signature);
    return UpdateManifest{std::move(release), true};
}

}  // namespace penvasto
