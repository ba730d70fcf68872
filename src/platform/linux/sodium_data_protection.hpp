#pragma once
#include <array>
#include <filesystem>
#include <mutex>
#include <optional>

#include "platform/data_protection.hpp"

namespace penvasto::platform::linux_desktop {

// Seals with XSalsa20-Poly1305 under a per-user key. The key lives in the
// Secret Service when one answers on the session bus, else in a 0600 key file.
class SodiumDataProtection final : public DataProtection {
public:
    struct Options {
        std::filesystem::path key_file;
        bool use_secret_service = true;
    };
    explicit SodiumDataProtection(Options options);

    Expected<std::string, std::string> protect(std::string_view plain) override;
    Expected<std::string, std::string> unprotect(std::string_view sealed) override;

private:
    using Key = std::array<unsigned char, 32>;
    // `create`: make and store a key when none exists yet.
    Expected<Key, std::string> key(bool create);

    Options options_;
    std::mutex mutex_;
    std::optional<Key> cached_;
};

// The key file beside the user's other data: <data folder>/com.penvasto.desktop/token.key
std::optional<std::filesystem::path> default_key_file();

}  // namespace penvasto::platform::linux_desktop
