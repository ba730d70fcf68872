#pragma once
#include <nlohmann/json.hpp>

#include "core/expected.hpp"

namespace penvasto::platform {

// A page command's stream of messages back to the page that called it.
class Channel {
public:
    virtual ~Channel() = default;
    virtual Status send(const nlohmann::json& message) = 0;
};

}  // namespace penvasto::platform
