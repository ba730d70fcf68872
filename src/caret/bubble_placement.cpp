#include <algorithm>
#include <cmath>

#include "caret/caret_tracker.hpp"
#include "caret/pixel_math.hpp"

namespace penvasto {

BubblePlacement place_bubble(const Anchor& anchor, const MonitorRect& monitor) {
    // A monitor reporting a scale that is not a positive number is taken at 1.
    const double s = std::isfinite(monitor.scale) && monitor.scale > 0 ? monitor.scale : 1.0;
    const double size = std::round(std::max(std::min(anchor.h, 32 * s), 14 * s));
    const double left = std::min(anchor.x + 1 + 2 * s, monitor.x + monitor.width - size);
    // Min before max: a monitor lower than the bubble keeps it at its top.
    const double top = std::max(std::min(anchor.y + (anchor.h - size) * 0.5, monitor.y + monitor.height - size), monitor.y);
    const std::uint32_t side = saturate_u32(size);
    return BubblePlacement{size, platform::PhysicalSize{side, side}, platform::PhysicalPosition{round_to_i32(left), round_to_i32(top)}};
}

}  // namespace penvasto
