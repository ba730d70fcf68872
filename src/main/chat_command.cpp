// The command chat: posts the conversation and relays the streamed answer to
// the page as it arrives.
#include <array>
#include <atomic>
#include <memory>
#include <utility>

#include "core/json_read.hpp"
#include "main/service_commands.hpp"

namespace penvasto {

namespace {

Expected<Message, std::string> read_message(const nlohmann::json& value, const JsonPlace& place) {
    static constexpr std::array<std::string_view, 2> names = {"role", "content"};
    auto m = read_text_record(value, place, "Message", names);
    if (!m) return Unexpected(std::move(m).error());
    return Message{std::move((*m)[0]), std::move((*m)[1])};
}

CommandResult fail(const ApiError& error) { return Unexpected(api_error_to_json(error)); }

// Relays the body of one chat reply: the stream after a 2xx status, the whole
// error body otherwise.
class ChatSink final : public ResponseSink {
public:
    ChatSink(std::atomic<std::uint64_t>& counter, std::uint64_t generation, platform::Channel& channel,
             std::size_t max_error_body)
        : counter_(counter), generation_(generation), channel_(channel), max_error_body_(max_error_body) {}

    bool on_status(std::uint16_t status) override {
        streaming_ = status >= 200 && status <= 299;
        return true;
    }

    bool on_data(std::string_view piece) override {
        if (!streaming_) {
            // Past the limit the error body counts as unreadable.
            if (piece.size() > max_error_body_ - error_body_.size()) return false;
            error_body_.append(piece);
            return true;
        }
        // A newer chat or a stop: close the connection rather than drain it.
        if (outdated()) {
            quiet_ = true;
            return false;
        }
        const ChatStreamState state =
            reader_.feed(piece, [this](const ChatEvent& event) { send_chat_event(channel_, event); });
        return state == ChatStreamState::reading;
    }

    bool outdated() const { return counter_.load() != generation_; }
    bool quiet() const { return quiet_; }
    ChatStreamState state() const { return reader_.state(); }
    std::string& error_body() { return error_body_; }

private:
    std::atomic<std::uint64_t>& counter_;
    const std::uint64_t generation_;
    platform::Channel& channel_;
    const std::size_t max_error_body_;
    bool streaming_ = false;
    bool quiet_ = false;
    ChatStreamReader reader_;
    std::string error_body_;
};

// Registers a chat's transfer as the running one for as long as it lasts.
// An older chat's transfer is cancelled; one that is itself outdated already
// (a Stop or a newer chat came between its generation and this) cancels its own.
class ChatTransfer {
public:
    ChatTransfer(AppState& state, std::uint64_t generation, std::shared_ptr<TransferCancel> cancel)
        : state_(state), cancel_(std::move(cancel)) {
        std::shared_ptr<TransferCancel> older;
        {
            auto running = state_.running_chat.lock();
            if (running->generation < generation) {
                older = std::exchange(running->cancel, cancel_);
                running->generation = generation;
            }
        }
        if (older) older->cancel();
        if (state_.chat_generation.load() != generation) cancel_->cancel();
    }
    ~ChatTransfer() {
        auto running = state_.running_chat.lock();
        if (running->cancel == cancel_) running->cancel.reset();
    }
    ChatTransfer(const ChatTransfer&) = delete;
    ChatTransfer& operator=(const ChatTransfer&) = delete;

private:
    AppState& state_;
    const std::shared_ptr<TransferCancel> cancel_;
};

}  // namespace

Expected<std::vector<Message>, std::string> read_messages(const nlohmann::json& value, const JsonPlace& place) {
    return read_json_list<Message>(value, place, read_message);
}

std::string chat_request_body(const std::vector<Message>& messages) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& m : messages) list.push_back(nlohmann::json{{"content", m.content}, {"role", m.role}});
    return nlohmann::json{{"messages", std::move(list)}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void send_chat_event(platform::Channel& channel, const ChatEvent& event) {
    // The page may have been reloaded or closed; the stream goes on regardless.
    (void)channel.send(chat_event_to_json(event));
}

CommandResult chat(ServiceContext& ctx, std::vector<Message> messages, std::shared_ptr<platform::Channel> channel) {
    const std::string device_id = get_device_id(ctx.state);
    const std::optional<std::string> token = get_account_token(ctx.state);
    const std::uint64_t generation = ctx.state.chat_generation.fetch_add(1) + 1;
    ServiceClient* client = context_client(ctx);
    if (client == nullptr) return fail(make_api_error(OFFLINE_MESSAGE, "offline"));

    ApiRequest request = api_request(*client, HttpMethod::post, "/v1/chat", device_id, token);
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = chat_request_body(messages);
    // No request time-out: the answer may stream as long as the service writes.
    // A peer that is gone is found by TCP keepalive; Stop and a newer chat
    // cancel the transfer through this.
    request.cancel = std::make_shared<TransferCancel>();
    ChatTransfer running(ctx.state, generation, request.cancel);

    ChatSink sink(ctx.state.chat_generation, generation, *channel, client->settings().max_reply_bytes);
    const TransferOutcome outcome = client->perform(request, sink);

    // Stopped, whether before or after the status: quiet, nothing more sent.
    if (outcome.cancelled && sink.outdated()) return nlohmann::json(nullptr);
    if (!outcome.status) return fail(make_api_error(OFFLINE_MESSAGE, "offline"));
    const std::uint16_t status = *outcome.status;
    if (status < 200 || status > 299)
        return fail(api_error_from_response(HttpResponse{status, std::move(sink.error_body()), outcome.complete}));

    if (sink.quiet()) return nlohmann::json(nullptr);
    switch (sink.state()) {
    case ChatStreamState::done: return nlohmann::json(nullptr);  // "[DONE]" sent done already
    case ChatStreamState::trouble: return fail(make_api_error(TROUBLE_MESSAGE, "trouble"));
    case ChatStreamState::overlong: return fail(make_api_error(OFFLINE_MESSAGE, "offline"));
    case ChatStreamState::reading: break;
    }
    if (outcome.complete) {
        // The body's end, whatever the generation; an unfinished last line is not read.
        send_chat_event(*channel, ChatEvent{ChatEventType::done, {}});
        return nlohmann::json(nullptr);
    }
    // Reading failed: quiet when this stream is outdated.
    if (sink.outdated()) return nlohmann::json(nullptr);
    return fail(make_api_error(OFFLINE_MESSAGE, "offline"));
}

}  // namespace penvasto
