/*
 * Derives an application identity (id and name) from an executable path and matches it against the
 * user's hidden-app entries. target_app_of_process feeds target_app_from_path the path the window
 * layer reports. current_target_app copies the identity the app recorded.
 */
#include "caret/target_app.hpp"

#include <algorithm>
#include <string>

#include "caret/text_target.hpp"
#include "caret/unicode_text.hpp"
#include "main/app.hpp"

namespace penvasto {

namespace {

#if defined(_WIN32)
// On Windows both slashes split the path; elsewhere only the forward slash does.
constexpr std::string_view kSeparators = "\\/";
#else
constexpr std::string_view kSeparators = "/";
#endif

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ascii_equal_folded(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace

std::optional<TargetApp> target_app_from_path(std::string_view path) {
    const auto separator = path.find_last_of(kSeparators);
    const std::string_view file = separator == std::string_view::npos ? path : path.substr(separator + 1);
    // A path that ends in a separator, or in "." or "..", names no file.
    if (file.empty() || file == "." || file == "..") return std::nullopt;
    // A leading dot starts the name, not an extension (".hidden" keeps it whole).
    const auto dot = file.rfind('.');
    // e.g. "/opt/Tool.App" gives id "tool.app" and name "Tool"; "archive.tar.gz" keeps the name
    // "archive.tar".
    const std::string_view stem = dot == std::string_view::npos || dot == 0 ? file : file.substr(0, dot);
    return TargetApp{lower_case(file), well_formed_utf8(stem)};
}

std::optional<TargetApp> target_app_of_process(platform::DesktopWindows& windows, platform::ProcessId process) {
    const auto path = windows.executable_path(process);
    if (!path) return std::nullopt;
    return target_app_from_path(*path);
}

std::optional<TargetApp> current_target_app(App& app) { return app.target_app.snapshot(); }

bool is_hidden_app(const std::vector<HiddenApp>& entries, const TargetApp& app) {
    // The id is lower-cased once, and only when the first wildcard entry needs it.
    std::optional<std::string> lowered_id;
    for (const auto& entry : entries) {
        if (entry.id.ends_with('*')) {
            if (!lowered_id) lowered_id = lower_case(app.id);
            // e.g. entry "Note*" matches id "notepad.exe", and a bare "*" matches every id.
            if (lowered_id->starts_with(lower_case(std::string_view(entry.id).substr(0, entry.id.size() - 1)))) return true;
        } else if (ascii_equal_folded(entry.id, app.id)) {
            return true;
        }
    }
    return false;
}

}  // namespace penvasto
