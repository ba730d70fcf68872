#pragma once
#include <string_view>

namespace penvasto {

// The page-side half of the bridge: window.__PENVASTO_BRIDGE__ with invoke,
// Channel and listen, the drag region and the loaded signal.
std::string_view page_bridge_script();

// Where on the pages' own origin the bridge posts its messages. No embedded
// file has this path.
inline constexpr std::string_view kPageBridgePath = "/.bridge";

}  // namespace penvasto
