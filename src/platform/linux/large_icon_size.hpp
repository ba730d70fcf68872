#pragma once
#include "builtin_config/default_window_icon.hpp"

namespace penvasto::platform::linux_desktop {

// The desktop's large-icon size: 32 pixels a side, times the integer window
// scale GTK is told to use (GDK_SCALE, 1 to 4). 32 when no scale is set.
IconSize large_icon_size();

}  // namespace penvasto::platform::linux_desktop
