#include "builtin_config/default_window_icon.hpp"

// Kept apart from the ICO reader: a system that carries the icon as a native
// resource supplies its own load_default_window_icon.
namespace penvasto {

std::optional<platform::Icon> load_default_window_icon(IconSize large_icon) {
    return load_window_icon(embedded::kDefaultIconFile, large_icon);
}

}  // namespace penvasto
