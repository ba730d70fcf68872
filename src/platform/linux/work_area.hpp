#pragma once
// Monitors' free areas: X11 gives one work area for the whole desktop
// (_NET_WORKAREA), so each monitor gets its own part of it.
#include <optional>

#include "platform/geometry.hpp"

namespace penvasto::platform::linux_desktop {

// Empty (all zero) when the two do not overlap.
Rect intersect(const Rect& a, const Rect& b);

// The monitor's part of the desktop's work area; the whole monitor when
// there is no work area or it misses the monitor.
Rect monitor_work_area(const Rect& monitor, const std::optional<Rect>& desktop_work_area);

// A rectangle in GDK's application pixels to physical pixels.
Rect to_physical(int x, int y, int width, int height, int scale);

}  // namespace penvasto::platform::linux_desktop
