#pragma once
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/expected.hpp"

namespace penvasto::platform {

// Host events to the pages ("account-changed", "prefs-changed", ...).
class EventEmitter {
public:
    virtual ~EventEmitter() = default;
    virtual Status emit_all(std::string_view event, const nlohmann::json& payload) = 0;
};

}  // namespace penvasto::platform
