#pragma once
#include "platform/data_protection.hpp"

namespace penvasto::platform::windows {

// CryptProtectData for the current user, no prompt; the sealed bytes go into
// the settings in the same token form as on Linux.
class DpapiDataProtection final : public DataProtection {
public:
    Expected<std::string, std::string> protect(std::string_view plain) override;
    Expected<std::string, std::string> unprotect(std::string_view sealed) override;
};

}  // namespace penvasto::platform::windows
