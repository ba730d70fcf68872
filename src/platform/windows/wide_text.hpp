#pragma once
// UTF-8 <-> UTF-16 for Win32 calls.
#include <string>
#include <string_view>

namespace penvasto::platform::windows {

std::wstring widen(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);
// The text of a Win32 error number.
std::string error_text(unsigned long code);

}  // namespace penvasto::platform::windows
