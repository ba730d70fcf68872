#pragma once
// Icons from the executable's own resources.
#include <optional>

#include "builtin_config/default_window_icon.hpp"

namespace penvasto::platform::windows {

// The icon group of the program (linked from src/platform/windows/program_icon.rc.in).
inline constexpr int kProgramIconId = 32512;

// SM_CXICON x SM_CYICON.
IconSize large_icon_size();

// Icon group `id` of this executable at `size` (each axis below 1 becomes 32)
// as RGBA: colour alpha kept, from the mask when every alpha is 0; monochrome
// or missing: nullopt.
std::optional<platform::Icon> load_icon_resource(int id, IconSize size);

}  // namespace penvasto::platform::windows
