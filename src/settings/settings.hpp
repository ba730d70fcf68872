#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"
#include "core/json_read.hpp"
#include "platform/data_protection.hpp"

namespace penvasto {

struct HiddenApp {
    std::string id;
    std::string name;
    bool operator==(const HiddenApp&) const = default;
};

struct ShortcutButton {
    std::string id;
    std::string label;
    std::string prompt;
    bool operator==(const ShortcutButton&) const = default;
};

struct Settings {
    bool show_bubble = true;
    bool onboarded = false;
    std::string device_id;
    std::vector<HiddenApp> hidden_apps;
    std::string appearance = "system";
    std::string theme = "violet";
    std::string cursor_icon = "nib";
    std::optional<std::vector<ShortcutButton>> shortcuts;
    std::optional<std::string> account_token;
    std::string language;
    bool operator==(const Settings&) const = default;
};

Settings default_settings();

// --- reading -------------------------------------------------------------

enum class ShortcutButtonField { id, label, prompt, ignored };
ShortcutButtonField match_shortcut_button_field(std::string_view name);

// An object {id, label, prompt} or an array of exactly three strings.
Expected<ShortcutButton, std::string> read_shortcut_button(const Json& value, const JsonPlace& place = {});
// An array of buttons; anything else is "expected a sequence".
Expected<std::vector<ShortcutButton>, std::string> read_shortcut_buttons(const Json& value, const JsonPlace& place = {});
Expected<HiddenApp, std::string> read_hidden_app(const Json& value, const JsonPlace& place = {});

// The whole file's bytes to a record; `account_token` comes back as stored
// (protected or plain), see open_stored_token.
Expected<Settings, std::string> parse_settings(std::string_view bytes);

// Reads settings.json; never fails. Fills and saves an empty device id.
// A file that exists but cannot be read as a record is kept aside as
// settings.json.bad before it is replaced.
Settings load_settings(const std::filesystem::path& path, platform::DataProtection& protection);

// load_settings without its save, which the caller makes (save_settings) when
// `unsaved`: a first run's save waits for the disk, and may go on beside other work.
struct ReadSettings {
    Settings settings;
    bool unsaved = false;
};
ReadSettings read_settings(const std::filesystem::path& path, platform::DataProtection& protection);

// --- writing -------------------------------------------------------------

// The exact file text; `stored_token` is the token already in protected form.
std::string format_settings(const Settings& settings, const std::optional<std::string>& stored_token);

// Writes the whole record crash-safely: a temporary file in the same folder,
// flushed to disk, then renamed over settings.json.
Status save_settings(const std::filesystem::path& path, const Settings& settings, platform::DataProtection& protection);

// save_settings, a failure reported as one line on standard error naming the file and the reason.
Status save_settings_reporting(const std::filesystem::path& path, const Settings& settings,
                               platform::DataProtection& protection);

// --- token form in the file ------------------------------------------------

inline constexpr std::string_view kProtectedTokenPrefix = "penvasto-protected:1:";
Expected<std::string, std::string> seal_token(platform::DataProtection& protection, std::string_view token);
// A plain token (an older file) is taken as it is; a sealed one that cannot
// be opened reads as no token.
std::optional<std::string> open_stored_token(platform::DataProtection& protection, std::string_view stored);

// --- random values and the device id -----------------------------------------

std::uint64_t random_u64();
std::string make_device_id();

}  // namespace penvasto
