#pragma once
// Replacing a whole file so that a crash leaves either the old or the new
// bytes: a temporary file beside it, flushed to disk, then moved over it.
// One implementation per system (posix/, win32/), chosen by the build.
#include <filesystem>
#include <string_view>

#include "core/expected.hpp"

namespace penvasto::system {

// The temporary is named "." + the file name + "." + six characters, in the
// same folder; it is removed again when any step fails. The error is the
// system's text with its number: "... (os error N)".
Status replace_file_contents(const std::filesystem::path& path, std::string_view bytes);

}  // namespace penvasto::system
