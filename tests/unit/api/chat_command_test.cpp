// The command chat against the local writing service: the streamed answer on
// the page's channel, its failures, and quiet ends.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "service_fixture.hpp"

namespace penvasto::testing {
namespace {

using namespace std::chrono_literals;

// Builds the single user message pages send: the text inside triple quotes, a blank line, then the
// instruction.
std::vector<Message> ask(const std::string& text, const std::string& instruction) {
    return {Message{"user", "Here is my text:\n\"\"\"\n" + text + "\n\"\"\"\n\n" + instruction}};
}

// Every chat test starts signed in. channel collects what the chat sends toward the page, and
// answer, types and count read those messages back.
struct ChatTest : ServiceTest {
    std::shared_ptr<FakeChannel> channel = std::make_shared<FakeChannel>();

    void SetUp() override {
        ServiceTest::SetUp();
        sign_in_as();
    }

    CommandResult run(const std::vector<Message>& messages) { return chat(*ctx, messages, channel); }

    // Joins the delta texts in order, as the page would show the answer.
    std::string answer() {
        std::string out;
        for (const auto& m : channel->messages())
            if (m["type"] == "delta") out += m["text"].get<std::string>();
        return out;
    }
    std::vector<std::string> types() {
        std::vector<std::string> out;
        for (const auto& m : channel->messages()) out.push_back(m["type"]);
        return out;
    }
    int count(const std::string& type) {
        int n = 0;
        for (const auto& t : types()) n += t == type;
        return n;
    }
};

// The fake service answers this prompt with three deltas that join into "The cat sat.", followed
// by done.
TEST_F(ChatTest, StreamsTheAnswerThenDone) {
    auto r = run(ask("the cat sat on the mat", "Say the same thing in fewer words."));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, nullptr);
    EXPECT_EQ(answer(), "The cat sat.");
    EXPECT_EQ(types(), (std::vector<std::string>{"delta", "delta", "delta", "done"}));

    const auto call = service.log().back();
    EXPECT_EQ(call["method"], "POST");
    EXPECT_EQ(call["path"], "/v1/chat");
    EXPECT_EQ(call["contentType"], "application/json");
    EXPECT_EQ(call["authorization"], "Bearer " + *stored_token());
    // The body is compact JSON with keys in sorted order, content before role, and the text's
    // quotes and line feeds escaped.
    EXPECT_EQ(call["body"], R"({"messages":[{"content":"Here is my text:\n\"\"\"\nthe cat sat on the mat\n\"\"\"\n\nSay the same thing in fewer words.","role":"user"}]})");
    // Pins exactly which headers go out and the order in which the service logged them.
    EXPECT_EQ(call["headers"], (nlohmann::json{"host", "x-penvasto-device", "x-penvasto-version", "authorization",
                                               "content-type", "content-length"}));
    // Each chat call raises chat_generation by one from zero, so a single call leaves it at 1.
    EXPECT_EQ(state->chat_generation.load(), 1u);
}

// A failure before any stream byte returns an error and leaves the channel untouched.
TEST_F(ChatTest, FailuresBeforeTheStreamSendNoEvents) {
    const std::string trouble(TROUBLE_MESSAGE);
    struct Case {
        const char* what;
        nlohmann::json fault;
        nlohmann::json error;
    } cases[] = {
        {"signed out", {{"mode", "reply"}, {"status", 401}, {"body", R"({"error":{"code":"signed_out","message":"Sign in."}})"}},
         {{"code", "signed_out"}, {"message", "Sign in."}}},
        {"HTML 500", {{"mode", "html_500"}}, trouble_json()},
        {"429 with only a message", {{"mode", "rate_limited"}, {"message", "Wait a bit."}}, trouble_json("Wait a bit.")},
        // Last: a pooled connection that turns out dead is not retried.
        {"connection dropped before a status", {{"mode", "hang_up"}, {"times", 100}}, offline_json()},
    };
    for (auto& c : cases) {
        channel = std::make_shared<FakeChannel>();
        c.fault["path"] = "/v1/chat";
        // Faults default to single use. Only hang_up sets its own count, 100, which is why it has
        // to be the last case.
        if (!c.fault.contains("times")) c.fault["times"] = 1;
        service.fault(c.fault);
        auto r = run(ask("text", "Make it clearer and easier to read."));
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
        EXPECT_TRUE(channel->messages().empty()) << c.what;
    }
}

// Deltas already sent to the channel stay there, and the return value tells how the stream ended.
// A dropped connection gives offline. An error member, null or not, gives trouble. A body that
// just ends gives success with done.
TEST_F(ChatTest, FailuresDuringTheStreamKeepTheDeltasSent) {
    struct Case {
        const char* what;
        nlohmann::json fault;
        int deltas;
        CommandResult reply;
        bool done;
    } cases[] = {
        {"dropped after three deltas", {{"mode", "drop_after"}, {"n", 3}}, 3, Unexpected(offline_json()), false},
        {"error member mid-stream", {{"mode", "error_mid_stream"}, {"n", 2}}, 2, Unexpected(trouble_json()), false},
        {"error member null mid-stream", {{"mode", "error_mid_stream"}, {"n", 1}, {"error", nullptr}}, 1, Unexpected(trouble_json()), false},
        {"body ends without [DONE]", {{"mode", "no_done"}}, 8, nlohmann::json(nullptr), true},
    };
    for (auto& c : cases) {
        channel = std::make_shared<FakeChannel>();
        c.fault["path"] = "/v1/chat";
        c.fault["times"] = 1;
        service.fault(c.fault);
        EXPECT_EQ(run(ask("one two three four five six", "Rewrite in a warm, casual tone.")), c.reply) << c.what;
        EXPECT_EQ(count("delta"), c.deltas) << c.what;
        EXPECT_EQ(count("done"), c.done ? 1 : 0) << c.what;
    }
}

// The fake splits multi-byte characters across network pieces. The reader must join them before
// sending, so the text arrives exactly as given.
TEST_F(ChatTest, ACharacterSplitAcrossPiecesArrivesWhole) {
    service.fault({{"path", "/v1/chat"}, {"mode", "split_char"}, {"text", " caf\u00e9 \U0001F600 na\u00efve"}, {"times", 1}});
    ASSERT_TRUE(run(ask("x", "Make it clearer and easier to read.")));
    EXPECT_EQ(answer(), " caf\u00e9 \U0001F600 na\u00efve");
}

// With maxWords at 3, the service stops after three deltas for length, which reaches the page as a
// cut before done.
TEST_F(ChatTest, AnAnswerCutAtTheLengthLimit) {
    service.command({{"cmd", "set"}, {"maxWords", 3}});
    ASSERT_TRUE(run({Message{"user", "My text field is empty. Write this for me: write 10 words"}}));
    EXPECT_EQ(types(), (std::vector<std::string>{"delta", "delta", "delta", "cut", "done"}));
}

// The chat call has no request time-out of its own.
TEST_F(ChatTest, ASlowFirstByteIsWaitedFor) {
    // Even with a 100 ms request time-out, a 400 ms wait for the first byte still ends in success.
    ClientSettings quick = service.client_settings();
    quick.request_timeout = 100ms;
    use_client(quick);
    service.fault({{"path", "/v1/chat"}, {"mode", "slow_first_byte"}, {"delayMs", 400}, {"times", 1}});
    EXPECT_EQ(*run(ask("a b", "Say the same thing in fewer words.")), nullptr);
    EXPECT_EQ(answer(), "A.");
}

// stop_chat and a newer chat both move the counter: the stream ends quietly
// at its next piece and closes its connection instead of reading on.
TEST_F(ChatTest, AnOutdatedStreamEndsQuietlyAndHangsUp) {
    // pace sends pieces 40 ms apart. The on_send hook raises the generation when the first message
    // goes out, and only while it is still 1, so it fires once.
    service.fault({{"path", "/v1/chat"}, {"mode", "pace"}, {"paceMs", 40}, {"times", 1}});
    channel->on_send = [this](const nlohmann::json&) {
        if (state->chat_generation.load() == 1) ++state->chat_generation;  // stop_chat
    };
    auto r = run(ask("w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12", "Rewrite in a warm, casual tone."));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, nullptr);
    // The bound leaves room for a few deltas before the stop takes effect; no done may follow.
    EXPECT_LT(count("delta"), 5);
    EXPECT_EQ(count("done"), 0);

    bool closed_early = false;
    // The service may log the early close a little after chat returns, so the check reads the log
    // up to 500 times.
    for (int i = 0; i < 500 && !closed_early; ++i) closed_early = service.log().back()["closedEarly"];
    EXPECT_TRUE(closed_early);
}

// The service sends one piece, then nothing, with the connection open: Stop,
// or a newer chat, ends the transfer at once, without waiting for a piece.
TEST_F(ChatTest, StopEndsAWaitingStreamAtOnce) {
    // Each case starts a chat on another thread, waits for its first piece, then stops it. With 30
    // s between pieces, the chat can only return within 15 s if the stop cuts the wait short.
    const std::vector<Message> question = ask("one two three", "Rewrite in a warm, casual tone.");
    struct Case {
        const char* what;
        std::function<void()> stop;
    } cases[] = {
        {"stop_chat", [&] { stop_chat(*state); }},
        {"a newer chat", [&] {
             auto other = std::make_shared<FakeChannel>();
             // The newer chat runs to the end on its own channel and finishes with done, while the
             // older one ends without a word.
             EXPECT_EQ(*chat(*ctx, question, other), nullptr);
             EXPECT_EQ(other->messages().back(), (nlohmann::json{{"type", "done"}}));
         }},
    };
    for (const auto& c : cases) {
        service.reset();
        sign_in_as();
        channel = std::make_shared<FakeChannel>();
        service.fault({{"path", "/v1/chat"}, {"mode", "pace"}, {"paceMs", 30'000}, {"times", 1}});
        std::promise<void> first_piece;
        // The shared once_flag makes sure the promise is set only for the first piece; a second
        // set_value would throw.
        channel->on_send = [&, once = std::make_shared<std::once_flag>()](const nlohmann::json&) {
            std::call_once(*once, [&] { first_piece.set_value(); });
        };
        auto running = std::async(std::launch::async, [&] { return run(question); });
        first_piece.get_future().wait();
        c.stop();
        ASSERT_EQ(running.wait_for(15s), std::future_status::ready) << c.what << ": still waiting for the next piece";
        const CommandResult r = running.get();
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(*r, nullptr) << c.what;
        EXPECT_EQ(types(), std::vector<std::string>{"delta"}) << c.what << ": nothing after the stop, no done";
        bool closed_early = false;
        // service.reset cleared the log, so the stopped chat is the first logged request; in the
        // newer-chat case the second request follows it.
        for (int i = 0; i < 500 && !closed_early; ++i) closed_early = service.log().front()["closedEarly"];
        EXPECT_TRUE(closed_early) << c.what;
    }
}

// A Stop while the request is being made or waits for its status: quiet
// too, whether the request went out or not.
TEST_F(ChatTest, AStopBeforeTheStatusEndsTheChatQuietly) {
    // On a second thread, waits until the chat has taken its generation, then stops it while the
    // service holds back the status for 30 s.
    auto late = std::async(std::launch::async, [&] {
        while (state->chat_generation.load() == 0) std::this_thread::yield();
        stop_chat(*state);
    });
    service.fault({{"path", "/v1/chat"}, {"mode", "slow_first_byte"}, {"delayMs", 30'000}, {"times", 1}});
    auto running = std::async(std::launch::async, [&] { return run(ask("a b", "Say the same thing in fewer words.")); });
    late.get();
    // The chat must come back long before the 30 s delay, with success and nothing sent to the
    // page.
    ASSERT_EQ(running.wait_for(15s), std::future_status::ready) << "still waiting for the status";
    const CommandResult r = running.get();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, nullptr);
    EXPECT_TRUE(channel->messages().empty());
}

// An event line past the reader's limit is a stream that cannot be read.
TEST_F(ChatTest, AnEventLineOverTheLimitFailsTheStream) {
    // One byte past the framer's default limit. The stream cannot be read, which is reported as
    // offline, and no message is sent.
    service.fault({{"path", "/v1/chat"}, {"mode", "long_line"}, {"bytes", EventLineFramer::kDefaultMaxLine + 1}, {"times", 1}});
    EXPECT_EQ(run(ask("a b", "Say the same thing in fewer words.")), Unexpected(offline_json()));
    EXPECT_TRUE(channel->messages().empty());
}

// Send failures do not stop the reading: the chat still runs to the end, and the fake still
// records all four messages.
TEST_F(ChatTest, AFailingChannelNeverStopsTheStream) {
    channel->fail = true;
    EXPECT_EQ(*run(ask("the cat sat on the mat", "Say the same thing in fewer words.")), nullptr);
    EXPECT_EQ(types(), (std::vector<std::string>{"delta", "delta", "delta", "done"}));
}

// Without a token no Authorization header goes out, and an empty message list is still posted as
// an empty array.
TEST_F(ChatTest, WithoutATokenNoAuthorizationIsSent) {
    state->current_settings.lock()->account_token.reset();
    service.command({{"cmd", "set"}, {"accounts", false}});
    ASSERT_TRUE(run({}));
    const auto call = service.log().back();
    EXPECT_EQ(call["authorization"], nullptr);
    EXPECT_EQ(call["body"], R"({"messages":[]})");
}

// read_messages takes each message either as an object, ignoring extra members, or as a two-item
// role and content array, and it accepts empty strings. chat_request_body writes them all back as
// objects with sorted keys.
TEST(ChatMessagesTest, ReadsObjectsAndPairs) {
    auto read = read_messages(nlohmann::json::parse(
        R"([{"role":"user","content":"hi","extra":1},["assistant","hello"],{"content":"","role":""}])"));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, (std::vector<Message>{{"user", "hi"}, {"assistant", "hello"}, {"", ""}}));
    EXPECT_EQ(chat_request_body(*read),
              R"({"messages":[{"content":"hi","role":"user"},{"content":"hello","role":"assistant"},{"content":"","role":""}]})");
}

// Each malformed input is rejected with a message that names the first problem. The whole input
// must be an array, a pair must hold exactly two strings, and an object needs both fields as
// strings.
TEST(ChatMessagesTest, RejectsEverythingElseNamingTheRecord) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"role":"user"})", "invalid type: map, expected a sequence"},
        {R"([["user","a","b"]])", "invalid length 3, expected struct Message with 2 elements"},
        {R"([["user"]])", "invalid length 1, expected struct Message with 2 elements"},
        {R"([[]])", "invalid length 0, expected struct Message with 2 elements"},
        {R"([[1,"a"]])", "invalid type: integer `1`, expected a string"},
        {R"([{"role":"user"}])", "missing field `content`"},
        {R"([{"content":"x"}])", "missing field `role`"},
        {R"([{"role":"user","content":5}])", "invalid type: integer `5`, expected a string"},
        {R"(["user"])", "invalid type: string \"user\", expected struct Message"},
        {R"([null])", "invalid type: null, expected struct Message"},
    };
    for (const auto& [json, message] : cases) {
        auto read = read_messages(nlohmann::json::parse(json));
        ASSERT_FALSE(read) << json;
        EXPECT_EQ(read.error(), message) << json;
    }
}

}  // namespace
}  // namespace penvasto::testing
