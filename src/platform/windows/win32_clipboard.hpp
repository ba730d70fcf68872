#pragma once
#include "platform/clipboard.hpp"

namespace penvasto::platform::windows {

// CF_UNICODETEXT. Another program may hold the clipboard open for a moment,
// so each open is tried a few times.
class Win32Clipboard final : public Clipboard {
public:
    Expected<std::optional<std::string>, std::string> read_text() override;
    Status set_text(std::string_view text) override;
    Status clear() override;
};

}  // namespace penvasto::platform::windows
