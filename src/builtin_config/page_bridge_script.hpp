#pragma once
#include <string_view>

namespace penvasto {

// The page-side half of the bridge: window.__PENVASTO_BRIDGE__ with invoke,
// Channel and listen, the drag region and the loaded signal.
std::string_view page_bridge_script();

// Name of the script message handler the bridge posts to.
inline constexpr const char* kPageBridgeHandler = "penvasto";

}  // namespace penvasto
