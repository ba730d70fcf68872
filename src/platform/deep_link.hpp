#pragma once
// Links of the program's URL scheme, from the system or from a second start.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"

namespace penvasto::platform {

class DeepLink {
public:
    virtual ~DeepLink() = default;
    // Registers `scheme` for the current user.
    virtual Status register_scheme(std::string_view scheme) = 0;
    // A second start's arguments: when they are the program path and exactly
    // one link of a registered scheme, raises a new-link event with it.
    virtual void handle_arguments(const std::vector<std::string>& args) = 0;
    // The new-link event; `payload` is the JSON text of the list of links.
    virtual void listen_new_url(std::function<void(std::string_view payload)> listener) = 0;
};

}  // namespace penvasto::platform
