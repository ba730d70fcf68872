#pragma once
// The system clipboard's Unicode text.
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.hpp"

namespace penvasto::platform {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Absent when the clipboard holds no text.
    virtual Expected<std::optional<std::string>, std::string> read_text() = 0;
    virtual Status set_text(std::string_view text) = 0;
    virtual Status clear() = 0;
};

}  // namespace penvasto::platform
