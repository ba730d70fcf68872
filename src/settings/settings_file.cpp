#include <fstream>
#include <iterator>
#include <system_error>

#include "settings/settings.hpp"

namespace penvasto {
namespace {

enum class FileState { missing, unusable, read };

FileState read_file(const std::filesystem::path& path, std::string& bytes) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return ec ? FileState::unusable : FileState::missing;
    std::ifstream in(path, std::ios::binary);
    if (!in) return FileState::unusable;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return in.bad() ? FileState::unusable : FileState::read;
}

}  // namespace

Settings load_settings(const std::filesystem::path& path, platform::DataProtection& protection) {
    std::string bytes;
    const FileState state = read_file(path, bytes);
    bool keep_aside = state == FileState::unusable;

    Settings settings = default_settings();
    if (state == FileState::read) {
        if (auto parsed = parse_settings(bytes)) {
            settings = std::move(*parsed);
            if (settings.account_token) settings.account_token = open_stored_token(protection, *settings.account_token);
        } else {
            keep_aside = true;
        }
    }

    if (settings.device_id.empty()) {
        settings.device_id = make_device_id();
        // A hand-edited file with one typo is not thrown away unseen.
        if (keep_aside) {
            std::error_code ec;
            std::filesystem::rename(path, std::filesystem::path(path) += ".bad", ec);
        }
        (void)save_settings(path, settings, protection);
    }
    return settings;
}

}  // namespace penvasto
