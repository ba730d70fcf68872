#include <cstdio>
#include <system_error>

#include "settings/settings.hpp"
#include "system/file_read.hpp"

namespace penvasto {
namespace {

// A settings file is a few kB; anything near this size is not one.
constexpr std::size_t kMaxSettingsBytes = 4u << 20;

enum class FileState { missing, unusable, read };

FileState read_file(const std::filesystem::path& path, std::string& bytes) {
    auto read = system::read_regular_file(path, kMaxSettingsBytes);
    if (read) {
        bytes = std::move(*read);
        return FileState::read;
    }
    if (read.error().kind == system::FileReadError::Kind::missing) return FileState::missing;
    std::fprintf(stderr, "Penvasto: cannot read %s: %s; starting with the default settings\n", path.string().c_str(),
                 read.error().text.c_str());
    return FileState::unusable;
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

ReadSettings read_settings(const std::filesystem::path& path, platform::DataProtection& protection) {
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
            const auto aside = std::filesystem::path(path) += ".bad";
            std::error_code ec;
            std::filesystem::rename(path, aside, ec);
            if (ec)
                std::fprintf(stderr, "Penvasto: cannot move %s aside to %s: %s\n", path.string().c_str(),
                             aside.string().c_str(), ec.message().c_str());
        }
        return {std::move(settings), true};
    }
    return {std::move(settings), false};
}

Settings load_settings(const std::filesystem::path& path, platform::DataProtection& protection) {
    auto read = read_settings(path, protection);
    if (read.unsaved) (void)save_settings_reporting(path, read.settings, protection);
    return std::move(read.settings);
}

}  // namespace penvasto
