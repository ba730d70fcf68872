#pragma once
// Base64 in the standard alphabet with '=' padding.
#include <optional>
#include <string>
#include <string_view>

namespace penvasto {

std::string encode_base64(std::string_view bytes);
// Strict: whole groups of four, padding only at the end, no blanks, and the
// unused bits of the last group zero. Absent for anything else.
std::optional<std::string> decode_base64_strict(std::string_view text);

}  // namespace penvasto
