#pragma once
// Seals by tagging the bytes with the "user" they belong to, so a test can
// play another user, a lost key, or a failing key store.
#include <string>

#include "platform/data_protection.hpp"

namespace penvasto::testing {

class FakeDataProtection final : public platform::DataProtection {
public:
    std::string user = "alice";
    bool fail_protect = false;
    int protect_calls = 0;

    Expected<std::string, std::string> protect(std::string_view plain) override {
        ++protect_calls;
        if (fail_protect) return Unexpected(std::string("key store unavailable"));
        std::string out = user + '\0';
        for (char c : plain) out += static_cast<char>(c ^ 0x5A);
        return out;
    }
    Expected<std::string, std::string> unprotect(std::string_view sealed) override {
        const std::string tag = user + '\0';
        if (!sealed.starts_with(tag)) return Unexpected(std::string("sealed for someone else"));
        std::string out;
        for (char c : sealed.substr(tag.size())) out += static_cast<char>(c ^ 0x5A);
        return out;
    }
};

}  // namespace penvasto::testing
