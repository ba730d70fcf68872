#include "platform/linux/page_message.hpp"

#include <string>
#include <utility>

#include "builtin_config/page_permissions.hpp"

namespace penvasto::platform::linux_desktop {
namespace {

PageMessageError error(std::optional<std::uint64_t> id, std::string text) {
    return PageMessageError{id, "invalid page message: " + std::move(text)};
}

Expected<BytesPayload, std::string> read_bytes(const Json& value) {
    if (!value.is_array()) return Unexpected(invalid_type(value, "a sequence of bytes"));
    BytesPayload bytes;
    bytes.reserve(value.size());
    for (const auto& b : value) {
        if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) return Unexpected(invalid_type(b, "u8"));
        bytes.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
    }
    return bytes;
}

}  // namespace

DecodedPageMessage decode_page_message(std::string_view text) {
    if (text.size() > kMaxPageMessage)
        return Unexpected(error(std::nullopt, "larger than " + std::to_string(kMaxPageMessage >> 20) + " MiB"));
    // A lone half of a surrogate pair is mended as in texts from other applications.
    auto parsed = parse_json_document(text, {}, LoneSurrogates::mend);
    if (!parsed) return Unexpected(error(std::nullopt, parsed.error()));
    JsonDocument& doc = *parsed;
    if (!doc.value.is_object()) return Unexpected(error(std::nullopt, invalid_type(doc.value, "a message object")));
    for (const char* member : {"/id", "/cmd", "/args", "/bytes", "/loaded", "/barrier"})
        if (doc.repeated.contains(member)) return Unexpected(error(std::nullopt, duplicate_field(member + 1)));

    const Json& v = doc.value;
    if (!v.contains("id")) {
        if (v.size() == 1 && v.contains("loaded") && v["loaded"] == true) return PageMessage{PageLoaded{}};
        if (v.size() == 1 && v.contains("barrier") && v["barrier"].is_number_unsigned())
            return PageMessage{PageBarrier{v["barrier"].get<std::uint64_t>()}};
        return Unexpected(error(std::nullopt, missing_field("id")));
    }
    if (!v["id"].is_number_unsigned()) return Unexpected(error(std::nullopt, invalid_type(v["id"], "a call id")));
    const auto id = v["id"].get<std::uint64_t>();

    if (!v.contains("cmd")) return Unexpected(error(id, missing_field("cmd")));
    if (!v["cmd"].is_string()) return Unexpected(error(id, invalid_type(v["cmd"], "a command name")));
    PageInvoke call{id, v["cmd"].get<std::string>(), JsonDocument{}};

    const bool has_args = v.contains("args");
    const bool has_bytes = v.contains("bytes");
    if (has_args == has_bytes) return Unexpected(error(id, "exactly one of `args` and `bytes` is expected"));
    if (has_bytes) {
        auto bytes = read_bytes(v["bytes"]);
        if (!bytes) return Unexpected(error(id, bytes.error()));
        call.args = std::move(*bytes);
    } else {
        // As the shell's own operations do, and as the reader does everywhere else.
        constexpr std::string_view inside = "/args/";
        for (const auto& place : doc.repeated)
            if (place.starts_with(inside)) return Unexpected(error(id, "args: " + duplicate_field(place.substr(inside.size()))));
        call.args = JsonDocument{std::move(doc.value["args"]), {}};
    }
    return PageMessage{std::move(call)};
}

std::vector<DecodedPageMessage> decode_page_messages(std::string_view body) {
    std::vector<DecodedPageMessage> out;
    while (!body.empty()) {
        const auto end = body.find('\n');
        out.push_back(decode_page_message(body.substr(0, end)));
        if (end == std::string_view::npos) break;
        body.remove_prefix(end + 1);
    }
    return out;
}

std::string unread_messages(const std::vector<DecodedPageMessage>& messages) {
    Json unread = Json::array();
    for (std::size_t at = 0; at < messages.size(); ++at)
        if (!messages[at] && !messages[at].error().id) unread.push_back(Json::array({at, messages[at].error().message}));
    return unread.empty() ? std::string() : unread.dump(-1, ' ', true, Json::error_handler_t::replace);
}

std::optional<PostPart> post_part(const char* header) {
    if (header == nullptr) return PostPart::whole;
    const std::string_view value(header);
    if (value == "start") return PostPart::start;
    if (value == "more") return PostPart::more;
    if (value == "end") return PostPart::end;
    return std::nullopt;
}

Expected<std::string, int> MessagePieces::add(PostPart part, std::string body) {
    if (part == PostPart::whole) return body;
    if (part == PostPart::start) joined_ = std::string();
    else if (!joined_) return Unexpected(400);
    if (joined_->size() + body.size() > kMaxPageMessage) {
        joined_.reset();
        return Unexpected(413);
    }
    joined_->append(body);
    if (part != PostPart::end) return std::string();
    return *std::exchange(joined_, std::nullopt);
}

namespace {

void route_decoded(const BuiltinConfig& config, std::string_view window, DecodedPageMessage decoded,
                   const PageMessageTarget& target) {
    if (!decoded) {
        if (decoded.error().id) target.responder(*decoded.error().id)->reject(decoded.error().message);
        else target.error_line("Penvasto: " + decoded.error().message);
        return;
    }
    if (std::holds_alternative<PageLoaded>(*decoded)) {
        target.loaded();
        return;
    }
    if (const auto* barrier = std::get_if<PageBarrier>(&*decoded)) {
        target.barrier(barrier->token);
        return;
    }
    auto& call = std::get<PageInvoke>(*decoded);
    auto responder = target.responder(call.id);
    if (is_shell_operation(config, call.cmd)) {
        if (!is_operation_granted(config, call.cmd, window, true)) {
            responder->reject(call.cmd + " not allowed on window \"" + std::string(window) + "\"");
            return;
        }
        const auto* doc = std::get_if<JsonDocument>(&call.args);
        if (!doc || !doc->value.is_object() || !doc->repeated.empty()) {
            responder->reject("invalid args for " + call.cmd + ": an object without repeated members is expected");
            return;
        }
        auto answer = target.shell_operation(call.cmd, doc->value);
        if (answer) responder->resolve(*answer);
        else responder->reject(answer.error());
        return;
    }
    const std::string name = call.cmd;
    if (!target.commands || !target.commands(PageCall{std::move(call.cmd), std::move(call.args), std::string(window), responder}))
        responder->reject("Command " + name + " not found");
}

void refuse_foreign(std::string_view window, const PageMessageTarget& target) {
    target.error_line("Penvasto: ignored a message from a page the program did not serve (window " +
                      std::string(window) + ")");
}

}  // namespace

void route_page_message(const BuiltinConfig& config, std::string_view window, bool from_embedded_page,
                        std::string_view text, const PageMessageTarget& target) {
    if (!from_embedded_page) return refuse_foreign(window, target);
    route_decoded(config, window, decode_page_message(text), target);
}

void route_page_messages(const BuiltinConfig& config, std::string_view window, bool from_embedded_page,
                         std::vector<DecodedPageMessage> messages, const PageMessageTarget& target) {
    if (!from_embedded_page) return refuse_foreign(window, target);  // once, whatever it holds
    for (auto& message : messages) route_decoded(config, window, std::move(message), target);
}

void route_page_messages(const BuiltinConfig& config, std::string_view window, bool from_embedded_page,
                         std::string_view body, const PageMessageTarget& target) {
    if (!from_embedded_page) return refuse_foreign(window, target);
    route_page_messages(config, window, true, decode_page_messages(body), target);
}

}  // namespace penvasto::platform::linux_desktop
