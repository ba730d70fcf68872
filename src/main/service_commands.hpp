#pragma once
// The four service commands. Each body may wait for the network, so the
// command router runs it as a task of the run time, never on the main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/expected.hpp"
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
};

// The answer of a command: a JSON value, or the error value (an ApiError object).
using CommandResult = Expected<nlohmann::json, nlohmann::json>;

CommandResult get_account(ServiceContext& ctx);
CommandResult start_sign_in(ServiceContext& ctx, std::optional<std::string> lang);
CommandResult sign_out(ServiceContext& ctx);
CommandResult chat(ServiceContext& ctx, std::vector<Message> messages, std::shared_ptr<platform::Channel> channel);

}  // namespace penvasto
