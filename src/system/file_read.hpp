#pragma once
// Reading a small file that the user's folders hold, whatever is there: a
// folder, a pipe or a device in its place must neither block nor fill memory.
// One implementation per system (posix/, win32/), chosen by the build.
#include <cstddef>
#include <filesystem>
#include <string>

#include "core/expected.hpp"

namespace penvasto::system {

struct FileReadError {
    enum class Kind { missing, not_regular, too_large, failed };
    Kind kind;
    std::string text;  // the system's text, or what the thing in the file's place is
};

// The whole file, which must be a regular file (a link to one counts) of at
// most `max_bytes`. Opening never waits on a pipe or device.
Expected<std::string, FileReadError> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace penvasto::system
