#pragma once
// A page's message to the shell, from its raw text to where it goes: the
// shell's own operations (checked against the page permissions) or the
// program's command handler. Display-free, so it is fuzzed and tested alone.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "builtin_config/builtin_config.hpp"
#include "builtin_config/page_bridge_script.hpp"
#include "core/expected.hpp"
#include "platform/page_call.hpp"
#include "platform/window_shell.hpp"

namespace penvasto::platform::linux_desktop {

struct PageLoaded {};

// The page has run every script the shell sent before the one that asked for this.
struct PageBarrier {
    std::uint64_t token = 0;
};

struct PageInvoke {
    std::uint64_t id = 0;
    std::string cmd;
    std::variant<JsonDocument, BytesPayload> args;
};

using PageMessage = std::variant<PageLoaded, PageBarrier, PageInvoke>;

struct PageMessageError {
    std::optional<std::uint64_t> id;  // known when the call can still be answered
    std::string message;
};

// Messages larger than the bridge sends are refused unread.
inline constexpr std::size_t kMaxPageMessage = kMaxBridgeMessage;

using DecodedPageMessage = Expected<PageMessage, PageMessageError>;

DecodedPageMessage decode_page_message(std::string_view text);

// A page sends what it has queued in one request: its messages in order, one
// JSON text a line (JSON text has no raw line break of its own); an empty body
// or a trailing line break adds nothing. Display-free: the shell decodes large
// posts away from its main thread.
std::vector<DecodedPageMessage> decode_page_messages(std::string_view body);

// What a routed message reaches; all calls happen on the caller's thread.
struct PageMessageTarget {
    std::function<std::shared_ptr<Responder>(std::uint64_t id)> responder;
    std::function<void()> loaded;
    std::function<void(std::uint64_t token)> barrier;
    // One of the shell's own operations, already granted; answers the reply
    // or the refusal.
    std::function<Expected<Json, std::string>(std::string_view operation, const Json& args)> shell_operation;
    CommandHandler commands;
    std::function<void(std::string_view line)> error_line;
};

// `from_embedded_page`: the calling page was served by the shell. A page from
// anywhere else gets nothing at all.
void route_page_message(const BuiltinConfig& config, std::string_view window, bool from_embedded_page,
                        std::string_view text, const PageMessageTarget& target);

// The messages of a post that have no call id to answer, by their place in the post with their
// reason, as JSON text ([[place, reason], ...]); empty when there are none. The post's own answer
// carries it, and the page's bridge rejects the calls it sent at those places.
std::string unread_messages(const std::vector<DecodedPageMessage>& messages);

// Where a post stands in a message the bridge sent in pieces (its kBridgePartHeader).
enum class PostPart { whole, start, more, end };
// The header's value (null when there is none); nullopt for one the bridge never sends.
std::optional<PostPart> post_part(const char* header);

// The pieces of one page's message, joined. A page posts one request at a time, so its pieces
// come in order; a start drops what an unfinished message left.
class MessagePieces {
public:
    // What of this post is ready to decode: a whole post itself, the joined message at its end,
    // nothing before. Refused with an HTTP status: 400 for a piece out of turn, 413 for a message
    // growing past kMaxPageMessage (its pieces are dropped).
    Expected<std::string, int> add(PostPart part, std::string body);

private:
    std::optional<std::string> joined_;
};

// The messages of one post, decoded as above, each routed in its turn; a page
// from anywhere else is refused once, whatever it posted.
void route_page_messages(const BuiltinConfig& config, std::string_view window, bool from_embedded_page,
                         std::vector<DecodedPageMessage> messages, const PageMessageTarget& target);
void route_page_messages(const BuiltinConfig& config, std::string_view window, bool from_embedded_page,
                         std::string_view body, const PageMessageTarget& target);

}  // namespace penvasto::platform::linux_desktop
