#pragma once
#include <cstdint>
#include <string>

namespace penvasto {

// One code point (at most U+10FFFF, no surrogate) as UTF-8.
void append_utf8(std::string& out, std::uint32_t cp);

}  // namespace penvasto
