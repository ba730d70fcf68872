/*
 * Opens http and https addresses with the system's default handler after checking their form;
 * other schemes and addresses with blanks, control characters or quotes are refused.
 */
#include "platform/windows/shell_link_opener.hpp"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>

#include "core/address_text.hpp"
#include "platform/windows/wide_text.hpp"

namespace penvasto::platform::windows {
namespace {

bool is_web_address(std::string_view url) {
    auto starts = [&](std::string_view prefix) {
        return url.size() > prefix.size() && std::equal(prefix.begin(), prefix.end(), url.begin(), [](char a, char b) {
                   return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
               });
    };
    const bool clean = !has_blank_or_control(url) && url.find('"') == std::string_view::npos;
    return clean && (starts("https://") || starts("http://"));
}

}  // namespace

Status ShellLinkOpener::open_url(std::string_view url) {
    if (!is_web_address(url)) return Unexpected("not a web address: " + std::string(url));
    const std::wstring wide = widen(url);
    const auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW reports success with a value above 32; smaller values are error codes and go
    // into the message.
    if (result <= 32) return Unexpected("could not open the address (" + std::to_string(result) + ")");
    return {};
}

}  // namespace penvasto::platform::windows
