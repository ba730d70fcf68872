#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace penvasto {

// The page-side half of the bridge: window.__PENVASTO_BRIDGE__ with invoke,
// Channel and listen, the drag region and the loaded signal. It holds a
// placeholder for the shell's key, which with_bridge_key fills in.
std::string_view page_bridge_script();

// Every request of the bridge carries the shell's key of this run in this
// header, kept where no other script of the page can read it. The shell takes
// no other request: the body of a page's own fetch with a Blob, File or
// FormData to the bridge path would crash the web engine's host side as it is
// read, and a GET of its own would take the bridge's answers.
inline constexpr std::string_view kBridgeKeyHeader = "X-Penvasto-Key";

// A fresh key for one run of the shell: 32 hexadecimal digits.
std::string make_bridge_key();

// `script` with the key in place of the bridge's placeholder; other scripts unchanged.
std::string with_bridge_key(std::string_view script, std::string_view key);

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
