#pragma once
#include <algorithm>
#include <string_view>

namespace penvasto {

// Whether `text` holds a blank or an ASCII control byte (NUL, tab, line breaks,
// space, DEL): no address holds one, and parsers that take them read a
// different address, or a different request, than the one checked.
inline bool has_blank_or_control(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7F;
    });
}

}  // namespace penvasto
