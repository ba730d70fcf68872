/*
 * Converts the account token between memory and its file form. seal_token protects it and stores
 * the prefix plus base64. open_stored_token reverses that and passes unprefixed text through as it
 * is.
 */
#include "core/base64.hpp"
#include "settings/settings.hpp"

namespace penvasto {

Expected<std::string, std::string> seal_token(platform::DataProtection& protection, std::string_view token) {
    auto sealed = protection.protect(token);
    if (!sealed) return Unexpected(sealed.error());
    return std::string(kProtectedTokenPrefix) + encode_base64(*sealed);
}

std::optional<std::string> open_stored_token(platform::DataProtection& protection, std::string_view stored) {
    if (!stored.starts_with(kProtectedTokenPrefix)) return std::string(stored);
    stored.remove_prefix(kProtectedTokenPrefix.size());
    const auto bytes = decode_base64_strict(stored);
    // Bad base64 or a failed unprotect yields no token rather than an error.
    if (!bytes) return std::nullopt;
    auto plain = protection.unprotect(*bytes);
    if (!plain) return std::nullopt;
    return std::move(*plain);
}

}  // namespace penvasto
