/*
 * Resolves the user's config and data folders: the XDG variable when it holds an absolute path,
 * otherwise a fixed folder below the home folder.
 */
#include "platform/linux/xdg_data_folders.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace penvasto::platform::linux_desktop {
namespace {

std::optional<std::filesystem::path> home_folder() {
    // HOME counts only when absolute; otherwise the password entry for the real user id is used.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return std::filesystem::path(home);
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/')
        return std::filesystem::path(pw->pw_dir);
    return std::nullopt;
}

// Empty or relative values are ignored; the result is absent only when no home folder is found.
std::optional<std::filesystem::path> xdg_folder(const char* variable, const char* fallback_below_home) {
    if (const char* v = std::getenv(variable); v != nullptr && v[0] == '/') return std::filesystem::path(v);
    auto home = home_folder();
    if (!home) return std::nullopt;
    return *home / fallback_below_home;
}

}  // namespace

std::optional<std::filesystem::path> XdgDataFolders::roaming_app_data() const { return xdg_folder("XDG_CONFIG_HOME", ".config"); }

std::optional<std::filesystem::path> user_data_folder() { return xdg_folder("XDG_DATA_HOME", ".local/share"); }

}  // namespace penvasto::platform::linux_desktop
