#include <sodium.h>

#include "settings/settings.hpp"

namespace penvasto {

Expected<std::string, std::string> seal_token(platform::DataProtection& protection, std::string_view token) {
    auto sealed = protection.protect(token);
    if (!sealed) return Unexpected(sealed.error());
    std::string b64(sodium_base64_encoded_len(sealed->size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char*>(sealed->data()), sealed->size(),
                      sodium_base64_VARIANT_ORIGINAL);
    b64.resize(b64.find('\0'));
    return std::string(kProtectedTokenPrefix) + b64;
}

std::optional<std::string> open_stored_token(platform::DataProtection& protection, std::string_view stored) {
    if (!stored.starts_with(kProtectedTokenPrefix)) return std::string(stored);
    stored.remove_prefix(kProtectedTokenPrefix.size());
    std::string bytes(stored.size(), '\0');
    std::size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), stored.data(), stored.size(),
                          nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    bytes.resize(len);
    auto plain = protection.unprotect(bytes);
    if (!plain) return std::nullopt;
    return std::move(*plain);
}

}  // namespace penvasto
