#pragma once
#include "platform/clipboard.hpp"

namespace penvasto::platform::windows {

// CF_UNICODETEXT for text; a whole read keeps every format held in global
// memory and refuses a clipboard holding any other kind (a metafile, a bitmap
// with no device-independent form). Another program may hold the clipboard
// open for a moment, so each open is tried a few times.
class Win32Clipboard final : public Clipboard {
public:
    Expected<std::optional<std::string>, std::string> read_text() override;
    Status set_text(std::string_view text) override;
    Status clear() override;
    Expected<ClipboardContent, std::string> read_all(std::size_t limit) override;
    Status set_all(const ClipboardContent& content) override;
};

}  // namespace penvasto::platform::windows
