#pragma once
// The system clipboard: its Unicode text, and all it holds, to be put back.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/expected.hpp"

namespace penvasto::platform {

// One form in which the clipboard offers its content ("image/png",
// "UTF8_STRING", a Windows format), with its bytes as the owner gave them.
struct ClipboardItem {
    ClipboardItem() = default;
    ClipboardItem(std::string format_, std::string bytes_, std::string type_ = {}, int unit_bits_ = 8)
        : format(std::move(format_)), bytes(std::move(bytes_)), type(std::move(type_)), unit_bits(unit_bits_) {}

    std::string format;
    std::string bytes;
    // How X handed the bytes over (the type atom's name and the unit size in
    // bits); unused elsewhere.
    std::string type;
    int unit_bits = 8;
    bool operator==(const ClipboardItem&) const = default;
};

// Empty: the clipboard held nothing.
using ClipboardContent = std::vector<ClipboardItem>;

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Absent when the clipboard holds no text.
    virtual Expected<std::optional<std::string>, std::string> read_text() = 0;
    virtual Status set_text(std::string_view text) = 0;
    virtual Status clear() = 0;
    // Every form the clipboard offers, whole, or an error when that cannot be
    // had: a form that cannot be read in time or at all, or more than `limit`
    // bytes in all. A caller that must give the content back takes the error
    // as "leave the clipboard alone".
    virtual Expected<ClipboardContent, std::string> read_all(std::size_t limit) = 0;
    // Offers exactly these forms again (none: the clipboard is emptied).
    virtual Status set_all(const ClipboardContent& content) = 0;
};

}  // namespace penvasto::platform
