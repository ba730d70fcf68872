#pragma once
// The per-user folder for the program's session files (the single-instance
// socket, the tray icon): only its owner may write there.
#include <sys/types.h>

#include <filesystem>
#include <string>

#include "core/expected.hpp"

namespace penvasto::platform::linux_desktop {

// Creates `folder` with mode 0700 when missing and checks it: a real folder
// (not a link), owned by `uid`, writable by nobody else. A folder of ours
// that others can only read is narrowed to 0700.
Expected<std::filesystem::path, std::string> ensure_private_folder(const std::filesystem::path& folder, uid_t uid);

// <XDG_RUNTIME_DIR>/penvasto when `xdg_runtime_dir` is an absolute path,
// else <tmp>/penvasto-<uid>; made and checked by ensure_private_folder.
Expected<std::filesystem::path, std::string> private_runtime_folder(const char* xdg_runtime_dir,
                                                                    const std::filesystem::path& tmp, uid_t uid);

// The same for this process: XDG_RUNTIME_DIR, /tmp and the real user id.
Expected<std::filesystem::path, std::string> private_runtime_folder();

}  // namespace penvasto::platform::linux_desktop
