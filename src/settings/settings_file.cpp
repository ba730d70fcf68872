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

// A save killed between creating its temporary file and renaming it leaves
// the file behind; only one copy of the program runs, so none is in use now.
void remove_stale_temporaries(const std::filesystem::path& path) {
    const std::string prefix = "." + path.filename().string() + ".";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path().empty() ? "." : path.parent_path(), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() == prefix.size() + 6 && name.starts_with(prefix) && entry.is_regular_file(ec))
            std::filesystem::remove(entry.path(), ec);
    }
}

}  // namespace

Settings load_settings(const std::filesystem::path& path, platform::DataProtection& protection) {
    remove_stale_temporaries(path);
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
