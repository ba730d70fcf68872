#pragma once
// Unicode rules the caret subsystem relies on, through ICU.
#include <string>
#include <string_view>

namespace penvasto {

// Full Unicode lower-casing (root locale); ill-formed UTF-8 becomes U+FFFD.
std::string lower_case(std::string_view utf8);
// The text as well-formed UTF-8, ill-formed sequences replaced by U+FFFD.
std::string well_formed_utf8(std::string_view utf8);
// True when the text is empty once Unicode White_Space is trimmed off.
bool is_blank(std::string_view utf8);

}  // namespace penvasto
