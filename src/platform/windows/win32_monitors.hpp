#pragma once
// The monitors as Windows enumerates them, for the window shell's monitor
// list (and so for monitor_rect_at).
#include <vector>

#include "platform/geometry.hpp"

namespace penvasto::platform::windows {

// Each monitor's rectangle and work area (GetMonitorInfoW) and its scale
// (effective dots per inch / 96), in EnumDisplayMonitors order; empty when
// enumeration fails.
std::vector<MonitorRect> display_monitors();

}  // namespace penvasto::platform::windows
