#pragma once
// The program's own icon (resources/penvasto.ico, packed into the executable)
// as a plain RGBA picture at the desktop's large-icon size.
#include <cstdint>
#include <optional>
#include <span>

#include "platform/tray.hpp"

namespace penvasto {

// The desktop's large-icon size; 0 or below in either axis means unknown.
struct IconSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// The picture of an ICO file at `large_icon` (each axis below 1 becomes 32):
// the image of that size, else the smallest larger one, else the largest,
// scaled to fit. Colour alpha is kept; when every alpha byte is 0 the AND
// mask gives it. Monochrome, damaged or unsupported input: nullopt.
std::optional<platform::Icon> load_window_icon(std::span<const std::uint8_t> ico_file, IconSize large_icon);

// The same for the icon packed into this executable.
std::optional<platform::Icon> load_default_window_icon(IconSize large_icon);

namespace embedded {
// The ICO file's bytes (generated source).
extern const std::span<const std::uint8_t> kDefaultIconFile;
}  // namespace embedded

}  // namespace penvasto
