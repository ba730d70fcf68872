#pragma once
#include <string_view>

#include "core/expected.hpp"

namespace penvasto::platform {

// Opens a web address in the user's default browser. The address is handed
// over as one argument, never through a shell.
class LinkOpener {
public:
    virtual ~LinkOpener() = default;
    virtual Status open_url(std::string_view url) = 0;
};

}  // namespace penvasto::platform
