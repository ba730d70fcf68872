/*
 * Looks up the current user's roaming application-data folder through the shell. It gives nullopt
 * when the call fails or returns an empty path, and always frees the string the shell allocated.
 */
#include "platform/windows/known_folder_data_folders.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace penvasto::platform::windows {

std::optional<std::filesystem::path> KnownFolderDataFolders::roaming_app_data() const {
    wchar_t* path = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &path);
    std::optional<std::filesystem::path> out;
    if (SUCCEEDED(hr) && path && *path) out = std::filesystem::path(path);
    CoTaskMemFree(path);  // owed even when the call fails
    return out;
}

}  // namespace penvasto::platform::windows
