#pragma once
// The four service commands. Each body may wait for the network, so the
// command router runs it as a task of the run time, never on the main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/api_error.hpp"
#include "api/event_stream.hpp"
#include "api/service_client.hpp"
#include "core/expected.hpp"
#include "core/json_read.hpp"
#include "core/task_runtime.hpp"
#include "main/app_state.hpp"
#include "platform/channel.hpp"
#include "platform/event_emitter.hpp"
#include "platform/link_opener.hpp"

namespace penvasto {

struct Message {
    std::string role;
    std::string content;
    bool operator==(const Message&) const = default;
};

// What the service commands and the link poll reach of the application.
struct ServiceContext {
    AppState& state;
    platform::EventEmitter& pages;
    platform::LinkOpener& links;
    TaskRuntime& runtime;
    // Shows the window "chat" and gives it the focus when it exists; handed
    // to the main thread; failures ignored.
    std::function<void()> show_chat;
    // The client to use; null: the process-wide client with the built-in
    // address (tests point this at the local writing service).
    ServiceClient* client = nullptr;
};

// The answer of a command: a JSON value, or the error value (an ApiError object).
using CommandResult = Expected<nlohmann::json, nlohmann::json>;

CommandResult get_account(ServiceContext& ctx);
CommandResult start_sign_in(ServiceContext& ctx, std::optional<std::string> lang);
CommandResult sign_out(ServiceContext& ctx);
CommandResult chat(ServiceContext& ctx, std::vector<Message> messages, std::shared_ptr<platform::Channel> channel);

// The link-polling task that start_sign_in starts: a poll every 2 s plus the
// poll's own time, for at most 900 s, while `generation` is still current. It
// waits on the context's run time without holding a thread, so the objects
// the context refers to must outlive it (they live as long as the process).
void poll_link(ServiceContext ctx, std::string code, std::string device_id, std::uint64_t generation);

// The argument `messages` of the command chat: a list of {"role","content"}
// objects (other members ignored) or of [role, content] pairs. The error text
// is the reader's message that the router puts after "invalid args ...: ".
// Repeated member names are refused where `place` knows of them.
Expected<std::vector<Message>, std::string> read_messages(const nlohmann::json& value, const JsonPlace& place = {});

// {"messages":[{"content":…,"role":…},…]}, compact.
std::string chat_request_body(const std::vector<Message>& messages);

// Sends one event on the page's channel; a failed send is ignored.
void send_chat_event(platform::Channel& channel, const ChatEvent& event);

// The language tag of a link start: "en" when absent; only ASCII letters,
// digits and "-" kept.
std::string link_language_tag(const std::optional<std::string>& lang);

// Addresses that may be handed to the browser.
bool is_web_link(std::string_view url);

// The context's client, or the process-wide one. A client that cannot be
// built is reported on standard error ("http client: " and the cause) and
// gives null; the caller then answers "offline".
ServiceClient* context_client(ServiceContext& ctx);

}  // namespace penvasto
