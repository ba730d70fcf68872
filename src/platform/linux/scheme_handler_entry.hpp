#pragma once
// The per-user desktop entry that makes the system hand links of a URL scheme
// to this program: "<exe> <link>".
#include <string>
#include <string_view>

#include "core/expected.hpp"

namespace penvasto::platform::linux_desktop {

// A scheme name as URLs write it, lower case: a letter, then letters, digits, "+", "-" or ".".
bool is_valid_scheme(std::string_view scheme);

// One argument of an Exec line, quoted so that the desktop's launcher reads it
// back unchanged. A value with a control character cannot be written there.
Expected<std::string, std::string> quote_exec_argument(std::string_view argument);

// "penvasto-<scheme>-handler.desktop"
std::string scheme_handler_file_name(std::string_view scheme);

// The entry's text: hidden from menus, Exec = the executable with %u, MimeType x-scheme-handler/<scheme>.
Expected<std::string, std::string> scheme_handler_entry(std::string_view executable, std::string_view scheme);

}  // namespace penvasto::platform::linux_desktop
