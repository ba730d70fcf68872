#pragma once
#include <cstddef>
#include <string_view>

namespace penvasto {

// The page-side half of the bridge: window.__PENVASTO_BRIDGE__ with invoke,
// Channel and listen, the drag region and the loaded signal.
std::string_view page_bridge_script();

// Where on the pages' own origin the bridge posts its messages. No embedded
// file has this path.
inline constexpr std::string_view kPageBridgePath = "/.bridge";

// The largest message a page may send (its JSON text in UTF-8): the bridge
// refuses a larger call itself, with its reason, and the shell reads no more.
inline constexpr std::size_t kMaxBridgeMessage = std::size_t{16} << 20;

// The most one post to the bridge path carries. The bridge fills its posts up
// to this and sends a larger message in pieces, one post each (marked by
// kBridgePartHeader: start, more, …, end), so no one request holds the shell's
// main loop for long while the web engine hands its body over.
inline constexpr std::size_t kMaxBridgePost = std::size_t{1} << 20;
inline constexpr std::string_view kBridgePartHeader = "X-Penvasto-Part";

}  // namespace penvasto
