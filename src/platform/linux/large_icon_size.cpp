#include "platform/linux/large_icon_size.hpp"

#include <cstdlib>
#include <string_view>

namespace penvasto::platform::linux_desktop {

IconSize large_icon_size() {
    constexpr std::int32_t kBase = 32;
    const char* scale = std::getenv("GDK_SCALE");
    const std::string_view text = scale ? scale : "";
    // One digit only: anything else is not a scale GTK would use either.
    const std::int32_t factor = text.size() == 1 && text[0] >= '1' && text[0] <= '4' ? text[0] - '0' : 1;
    return {kBase * factor, kBase * factor};
}

}  // namespace penvasto::platform::linux_desktop
