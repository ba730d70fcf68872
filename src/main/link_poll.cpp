// The link-polling task: asks the service every 2 s whether the user has
// confirmed the link in the browser, until a token arrives, the link fails,
// 900 s pass, or a newer sign-in or a cancel makes this one outdated.
#include <chrono>
#include <memory>

#include "main/service_commands.hpp"

namespace penvasto {

namespace {

constexpr std::chrono::milliseconds kPollWait{2000};
constexpr std::chrono::seconds kPollLimit{900};

struct LinkPoll {
    ServiceContext ctx;
    std::string code;
    std::string device_id;
    std::uint64_t generation;
    Clock::time_point start;

    bool current() const { return ctx.state.sign_in_generation.load() == generation; }
};

void poll_once(const std::shared_ptr<LinkPoll>& poll);

void give_up(const LinkPoll& poll) {
    if (poll.current()) (void)poll.ctx.pages.emit_all("sign-in-failed", nullptr);
}

// Waits 2 s without holding a thread, unless the time is up.
void wait_and_poll(const std::shared_ptr<LinkPoll>& poll) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(poll->ctx.runtime.clock().now() - poll->start);
    if (elapsed >= kPollLimit) {
        give_up(*poll);
        return;
    }
    poll->ctx.runtime.spawn_after(kPollWait, [poll] { poll_once(poll); });
}

void poll_once(const std::shared_ptr<LinkPoll>& poll) {
    if (!poll->current()) return;
    ServiceClient* client = context_client(poll->ctx);
    if (client == nullptr) {
        // Like a lost connection: try again at the next turn.
        wait_and_poll(poll);
        return;
    }
    ApiResult result = send_api_request(
        api_request(*client, HttpMethod::get, "/v1/link/poll?code=" + poll->code, poll->device_id, std::nullopt));
    if (result) {
        if (result->status != 202) {
            const nlohmann::json& value = result->value;
            auto token = value.is_object() ? value.find("token") : value.end();
            // A token that arrives after a cancel is stored all the same: the
            // user did confirm the link.
            if (value.is_object() && token != value.end() && token->is_string()) {
                set_account_token(poll->ctx.pages, poll->ctx.state, token->get<std::string>());
                if (poll->ctx.show_chat) poll->ctx.show_chat();
                return;
            }
        }
        wait_and_poll(poll);
        return;
    }
    if (result.error().code == "offline") {
        wait_and_poll(poll);
        return;
    }
    give_up(*poll);
}

}  // namespace

void poll_link(ServiceContext ctx, std::string code, std::string device_id, std::uint64_t generation) {
    auto poll = std::make_shared<LinkPoll>(
        LinkPoll{ctx, std::move(code), std::move(device_id), generation, ctx.runtime.clock().now()});
    wait_and_poll(poll);
}

}  // namespace penvasto
