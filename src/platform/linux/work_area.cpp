/*
 * Fits X11's one desktop-wide work area to each monitor by rectangle intersection, and scales GDK
 * application pixels to physical pixels.
 */
#include "platform/linux/work_area.hpp"

#include <algorithm>
#include <cstdint>

namespace penvasto::platform::linux_desktop {

// Edges are computed in 64 bits so x + width cannot overflow; a={0,0,100,100}, b={50,20,100,100}
// gives {50,20,50,80}.
Rect intersect(const Rect& a, const Rect& b) {
    const std::int64_t left = std::max<std::int64_t>(a.x, b.x);
    const std::int64_t top = std::max<std::int64_t>(a.y, b.y);
    const std::int64_t right = std::min<std::int64_t>(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width);
    const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height);
    if (right <= left || bottom <= top) return Rect{};
    return Rect{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), static_cast<std::uint32_t>(right - left),
                static_cast<std::uint32_t>(bottom - top)};
}

Rect monitor_work_area(const Rect& monitor, const std::optional<Rect>& desktop_work_area) {
    if (!desktop_work_area) return monitor;
    const Rect part = intersect(monitor, *desktop_work_area);
    // Zero width marks no overlap, so the whole monitor is used.
    return part.width == 0 ? monitor : part;
}

Rect to_physical(int x, int y, int width, int height, int scale) {
    // A scale below 1 counts as 1, and negative sizes clamp to 0.
    const int s = std::max(scale, 1);
    return Rect{x * s, y * s, static_cast<std::uint32_t>(std::max(width, 0) * s),
                static_cast<std::uint32_t>(std::max(height, 0) * s)};
}

}  // namespace penvasto::platform::linux_desktop
