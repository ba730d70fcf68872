#pragma once
// Sealing a short secret so that only the current user on this computer can
// open it again.
#include <string>
#include <string_view>

#include "core/expected.hpp"

namespace penvasto::platform {

class DataProtection {
public:
    virtual ~DataProtection() = default;
    virtual Expected<std::string, std::string> protect(std::string_view plain) = 0;
    // Fails when the bytes were sealed for another user, another computer or a lost key.
    virtual Expected<std::string, std::string> unprotect(std::string_view sealed) = 0;
};

}  // namespace penvasto::platform
