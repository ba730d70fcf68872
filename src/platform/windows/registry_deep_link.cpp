/*
 * Registers URL schemes for the current user so that the system starts this executable with a
 * link, and recognises such links among a start's arguments. Schemes are kept lowercased.
 * handle_arguments passes a matching link to the listener as a one-element JSON array, and
 * listen_new_url replays this copy's own arguments through that path once.
 */
#include "platform/windows/registry_deep_link.hpp"

#include <windows.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/address_text.hpp"
#include "platform/windows/wide_text.hpp"

namespace penvasto::platform::windows {
namespace {

// Only ASCII A–Z are lowered; all other bytes, including UTF-8, pass unchanged.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool valid_scheme(std::string_view scheme) {
    if (scheme.empty() || !((scheme[0] >= 'a' && scheme[0] <= 'z') || (scheme[0] >= 'A' && scheme[0] <= 'Z'))) return false;
    return std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    });
}

Status set_value(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    const LSTATUS status =
        RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name, REG_SZ, value.c_str(),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS) return Unexpected(error_text(static_cast<unsigned long>(status)));
    return {};
}

}  // namespace

RegistryDeepLink::RegistryDeepLink(std::vector<std::string> own_args) : own_args_(std::move(own_args)) {}

Status RegistryDeepLink::register_scheme(std::string_view scheme) {
    // The scheme becomes part of a registry path: letters, digits, + - . only.
    if (!valid_scheme(scheme)) return Unexpected("not a URL scheme: " + std::string(scheme));
    wchar_t exe[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
    // A return of MAX_PATH means the path was cut short, so it is refused too.
    if (n == 0 || n == MAX_PATH) return Unexpected(std::string("the program's own path is unknown"));
    const std::wstring key = L"Software\\Classes\\" + widen(scheme);
    // All three writes run before the loop checks any of them, because the braced list is built
    // first; the loop then returns the first failure. The command line quotes both the executable
    // and %1.
    for (auto status : {set_value(key, nullptr, L"URL:" + widen(scheme)), set_value(key, L"URL Protocol", L""),
                        set_value(key + L"\\shell\\open\\command", nullptr,
                                  L"\"" + std::wstring(exe, n) + L"\" \"%1\"")})
        if (!status) return status;
    const std::string lowered = lower(scheme);
    if (std::find(schemes_.begin(), schemes_.end(), lowered) == schemes_.end()) schemes_.push_back(lowered);
    return {};
}

bool RegistryDeepLink::is_our_link(const std::string& arg) const {
    const auto colon = arg.find(':');
    if (colon == std::string::npos) return false;
    // The part before the first colon is compared lowercased, so "Web+Demo:x" matches a scheme
    // registered as "WEB+demo".
    if (std::find(schemes_.begin(), schemes_.end(), lower(std::string_view(arg).substr(0, colon))) == schemes_.end())
        return false;
    // A link carries no blank, control character or broken UTF-8.
    return !has_blank_or_control(arg) && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, arg.data(), static_cast<int>(arg.size()), nullptr, 0) > 0;
}

void RegistryDeepLink::handle_arguments(const std::vector<std::string>& args) {
    // Exactly two arguments are accepted, the program path and one link; for example, {exe,
    // "demo:open"} yields the payload ["demo:open"].
    if (args.size() != 2 || !is_our_link(args[1])) return;
    if (listener_) listener_(nlohmann::json::array({args[1]}).dump());
}

void RegistryDeepLink::listen_new_url(std::function<void(std::string_view)> listener) {
    listener_ = std::move(listener);
    // The stored arguments are taken out and cleared, so they are replayed only on the first call.
    auto own = std::move(own_args_);
    own_args_.clear();
    if (!own.empty()) handle_arguments(own);
}

}  // namespace penvasto::platform::windows
