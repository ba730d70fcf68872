/*
 * Tests route_page_message and route_page_messages. They decode text posted by a page window and
 * send each message to one callback of a PageMessageTarget. Calls with an id get a Responder;
 * program commands go to commands; granted shell operations run directly; loaded and barrier lines
 * have their own callbacks; anything unusable becomes an error line. Routed records every callback
 * so tests can see where a message went. Permissions come from the built-in config and the window
 * name, and a page that is not local gets nothing routed. MessagePieces joins a message posted in
 * parts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builtin_config/builtin_config.hpp"
#include "fakes/fake_window_shell.hpp"
#include "main/command_router.hpp"
#include "platform/linux/page_message.hpp"
#include "unit/core/core_fixture.hpp"

namespace penvasto::platform::linux_desktop {
namespace {

using testing::FakeResponder;

// Records where each routed message went.
struct Routed {
    std::vector<std::string> errors;
    // Each responder handed out, paired with the call id it answers. Tests read answers from here.
    std::vector<std::pair<std::uint64_t, std::shared_ptr<FakeResponder>>> answers;
    std::vector<PageCall> commands;
    std::vector<std::string> operations;
    int loaded = 0;
    std::vector<std::uint64_t> barriers;
    // What the commands callback returns. false makes the shell answer that the command was not
    // found.
    bool command_taken = true;

    // Every callback captures this, so a target must not outlive the Routed it came from.
    PageMessageTarget target() {
        return PageMessageTarget{
            .responder = [this](std::uint64_t id) -> std::shared_ptr<Responder> {
                answers.emplace_back(id, std::make_shared<FakeResponder>());
                return answers.back().second;
            },
            .loaded = [this] { ++loaded; },
            .barrier = [this](std::uint64_t token) { barriers.push_back(token); },
            .shell_operation = [this](std::string_view op, const Json&) -> Expected<Json, std::string> {
                operations.emplace_back(op);
                return Json("done");
            },
            .commands = [this](PageCall call) {
                commands.push_back(std::move(call));
                return command_taken;
            },
            .error_line = [this](std::string_view line) { errors.emplace_back(line); },
        };
    }
    // The one answer, as (fulfilled, value).
    std::pair<bool, Json> answer() {
        // There must be exactly one responder, and it must have answered exactly once. The pair
        // says whether it was fulfilled and with what value.
        EXPECT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers.at(0).second->count(), 1);
        return answers.at(0).second->answer();
    }
};

const BuiltinConfig& config() {
    // Built once on first use and shared by every test in this file.
    static const BuiltinConfig c = *build_builtin_config(EmbeddedAssets::from_build_tables(), {});
    return c;
}

// By default the message comes from the chat window of a local page, and the handler takes every
// command.
Routed route(std::string_view text, std::string_view window = "chat", bool local = true, bool taken = true) {
    Routed r;
    r.command_taken = taken;
    route_page_message(config(), window, local, text, r.target());
    return r;
}

TEST(PageMessage, MalformedWithoutACallIdIsReportedAndAnswersNothing) {
    // None of these yields a usable call id: empty, not JSON, not an object, a negative or string
    // id, no id, a repeated id, loaded false, trailing text. With nobody to answer, the only trace
    // is one error line.
    for (std::string_view text : {"", "not json", "[1,2]", "{\"id\":-1,\"cmd\":\"x\",\"args\":{}}",
                                  "{\"id\":\"7\",\"cmd\":\"x\",\"args\":{}}", "{\"cmd\":\"x\",\"args\":{}}",
                                  "{\"id\":1,\"id\":2,\"cmd\":\"x\",\"args\":{}}", "{\"loaded\":false}",
                                  "{\"id\":1,\"cmd\":\"x\",\"args\":{}} trailing"}) {
        auto r = route(text);
        EXPECT_TRUE(r.answers.empty()) << text;
        EXPECT_TRUE(r.commands.empty()) << text;
        ASSERT_EQ(r.errors.size(), 1u) << text;
        EXPECT_TRUE(r.errors[0].starts_with("Penvasto: invalid page message: ")) << r.errors[0];
    }
}

TEST(PageMessage, MalformedCallIsRejectedWithItsReason) {
    struct Case {
        std::string_view text;
        std::string_view reason;
    };
    // Each message has the usable id 4, so the rejection goes back to that caller with the reason
    // in it. Bytes must fit 0 to 255, args and bytes exclude each other, and repeated args members
    // are refused with their path.
    const Case cases[] = {
        {R"({"id":4,"args":{}})", "missing field `cmd`"},
        {R"({"id":4,"cmd":7,"args":{}})", "invalid type: integer `7`, expected a command name"},
        {R"({"id":4,"cmd":"x"})", "exactly one of `args` and `bytes` is expected"},
        {R"({"id":4,"cmd":"x","args":{},"bytes":[]})", "exactly one of `args` and `bytes` is expected"},
        {R"({"id":4,"cmd":"x","bytes":[1,256]})", "invalid type: integer `256`, expected u8"},
        {R"({"id":4,"cmd":"x","bytes":"AQI="})", "expected a sequence of bytes"},
        {R"({"id":4,"cmd":"save_prefs","args":{"prefs":{"theme":"a","theme":"b"}}})", "args: duplicate field `prefs/theme`"},
        {R"({"id":4,"cmd":"copy_text","args":{"text":"a","text":"b"}})", "args: duplicate field `text`"},
    };
    for (const auto& c : cases) {
        auto r = route(c.text);
        EXPECT_TRUE(r.commands.empty()) << c.text;
        const auto [ok, value] = r.answer();
        EXPECT_FALSE(ok) << c.text;
        EXPECT_EQ(r.answers[0].first, 4u);
        const auto text = value.get<std::string>();
        EXPECT_TRUE(text.starts_with("invalid page message: ")) << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    }
}

TEST(PageMessage, ProgramCommandsReachTheHandlerWithTheirWindow) {
    // Sent from the bubble window, and the call carries that window's name to the handler.
    auto r = route(R"({"id":9,"cmd":"save_prefs","args":{"prefs":{"theme":"a"}}})", "bubble");
    ASSERT_EQ(r.commands.size(), 1u);
    const auto& call = r.commands[0];
    EXPECT_EQ(call.name, "save_prefs");
    EXPECT_EQ(call.window, "bubble");
    EXPECT_EQ(std::get<JsonDocument>(call.args).value, Json::parse(R"({"prefs":{"theme":"a"}})"));
    EXPECT_EQ(r.answers.size(), 1u);
    EXPECT_EQ(r.answers[0].second->count(), 0) << "the handler answers, not the shell";

    // Half of an emoji, as a page cuts a string between the two halves, arrives mended.
    auto cut = route(R"({"id":3,"cmd":"copy_text","args":{"text":"a\ud83d"}})");
    ASSERT_EQ(cut.commands.size(), 1u);
    EXPECT_EQ(std::get<JsonDocument>(cut.commands[0].args).value["text"], "a\xEF\xBF\xBD");

    // A bytes payload arrives as a BytesPayload instead of a JSON document.
    auto bytes = route(R"({"id":2,"cmd":"upload","bytes":[0,1,255]})");
    ASSERT_EQ(bytes.commands.size(), 1u);
    EXPECT_EQ(std::get<BytesPayload>(bytes.commands[0].args), (BytesPayload{0, 1, 255}));
}

TEST(PageMessage, UnknownCommandIsRejectedByTheShell) {
    for (std::string name : {"format_disk", ""}) {
        // With command_taken false the shell answers the rejection itself, and an empty name is
        // handled the same way.
        auto r = route(R"({"id":1,"cmd":")" + name + R"(","args":{}})", "chat", true, false);
        EXPECT_EQ(r.answer(), (std::pair<bool, Json>{false, "Command " + name + " not found"}));
    }
}

TEST(PageMessage, ShellOperationsRunOnlyWhenGranted) {
    // event:listen is granted to the bubble window, so the shell runs it and answers with its
    // result.
    auto granted = route(R"({"id":1,"cmd":"event:listen","args":{"event":"show-view"}})", "bubble");
    EXPECT_EQ(granted.operations, std::vector<std::string>{"event:listen"});
    EXPECT_EQ(granted.answer(), (std::pair<bool, Json>{true, "done"}));

    // Each pair is an operation not granted on that window. It is refused, and the answer names
    // both the command and the window.
    for (auto [cmd, window] : {std::pair{"window:hide", "chat"}, std::pair{"deep-link:register", "chat"},
                               std::pair{"event:listen", "settings"}}) {
        auto r = route(std::string(R"({"id":1,"cmd":")") + cmd + R"(","args":{}})", window);
        EXPECT_TRUE(r.operations.empty()) << cmd;
        EXPECT_TRUE(r.commands.empty()) << cmd << ": never the program's handler either";
        EXPECT_EQ(r.answer(), (std::pair<bool, Json>{false, std::string(cmd) + " not allowed on window \"" + window + "\""}));
    }
    // A repeated member in an operation's args is refused before the operation runs.
    auto repeated = route(R"({"id":1,"cmd":"event:listen","args":{"event":"a","event":"b"}})");
    EXPECT_TRUE(repeated.operations.empty());
    EXPECT_FALSE(repeated.answer().first);
}

TEST(PageMessage, PostedLinesAreRoutedInTheirOrderEachOnItsOwn) {
    Routed r;
    // One post holds several messages separated by newlines. Each line is decoded and routed on
    // its own, so the third line is reported while the fourth and fifth are still routed.
    route_page_messages(config(), "chat", true,
                        "{\"id\":1,\"cmd\":\"first\",\"args\":{}}\n{\"barrier\":7}\nnot json\n"
                        "{\"id\":2,\"cmd\":\"second\",\"args\":{\"text\":\"a\\nb\"}}\n{\"loaded\":true}\n",
                        r.target());
    ASSERT_EQ(r.commands.size(), 2u);
    EXPECT_EQ(r.commands[0].name, "first");
    EXPECT_EQ(r.commands[1].name, "second");
    EXPECT_EQ(std::get<JsonDocument>(r.commands[1].args).value["text"], "a\nb") << "an escaped line break stays in its message";
    EXPECT_EQ(r.barriers, std::vector<std::uint64_t>{7});
    EXPECT_EQ(r.loaded, 1);
    EXPECT_EQ(r.errors.size(), 1u) << "the bad line is reported and the ones after it still go";

    // The post's answer names the messages that have no call id to answer, by their place.
    const std::string deep = "{\"id\":5,\"cmd\":\"x\",\"args\":{\"a\":" + std::string(200, '[') + std::string(200, ']') + "}}";
    // Places count from 0. The loaded line at 0 needs no answer, not json sits at 1, and the deep
    // call at 2 failed to decode despite its id, so it is listed with its reason.
    const auto unread = Json::parse(unread_messages(decode_page_messages("{\"loaded\":true}\nnot json\n" + deep)));
    ASSERT_EQ(unread.size(), 2u) << unread;
    EXPECT_EQ(unread[0][0], 1);
    EXPECT_EQ(unread[1][0], 2);
    EXPECT_TRUE(unread[1][1].get<std::string>().starts_with("invalid page message: nesting deeper than 128 levels"))
        << unread;
    // An empty string means every message either needs no answer or is answered on its own.
    EXPECT_EQ(unread_messages(decode_page_messages("{\"loaded\":true}\n{\"id\":1,\"cmd\":\"x\"}")), "")
        << "a call with an id is answered on its own";

    // A barrier token must be a non-negative number standing alone in its message. Each of these
    // gives one error and no barrier.
    for (std::string_view text : {R"({"barrier":-1})", R"({"barrier":"7"})", R"({"barrier":1,"loaded":true})"}) {
        auto bad = route(text);
        EXPECT_TRUE(bad.barriers.empty()) << text;
        EXPECT_EQ(bad.errors.size(), 1u) << text;
    }
    Routed empty;
    // An empty post routes nothing and reports nothing.
    route_page_messages(config(), "chat", true, "", empty.target());
    EXPECT_TRUE(empty.errors.empty() && empty.commands.empty());
}

// The bridge sends calls of up to kMaxBridgeMessage bytes; the shell must decode every one.
TEST(PageMessage, ACallAsLargeAsTheBridgeSendsIsTaken) {
    const std::string head = R"({"id":3,"cmd":"copy_text","args":{"text":")";
    const std::string tail = R"("}})";
    // Padding with x makes the whole message exactly kMaxBridgeMessage bytes long.
    std::string text = head + std::string(kMaxBridgeMessage - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(text.size(), kMaxBridgeMessage);
    Routed r;
    route_page_messages(config(), "chat", true, text, r.target());
    ASSERT_EQ(r.commands.size(), 1u);
    EXPECT_EQ(std::get<JsonDocument>(r.commands[0].args).value["text"].get_ref<const std::string&>().size(),
              kMaxBridgeMessage - head.size() - tail.size());

    // One more byte puts it over the limit: no command, no answer, and one error line.
    text.insert(head.size(), "x");
    auto over = route(text);
    EXPECT_TRUE(over.commands.empty() && over.answers.empty());
    ASSERT_EQ(over.errors.size(), 1u);
    EXPECT_NE(over.errors[0].find("larger than 16 MiB"), std::string::npos) << over.errors[0];
}

// A joiner's answer as text: "text …" or "status N".
std::string shown(const Expected<std::string, int>& got) {
    return got ? "text " + *got : "status " + std::to_string(got.error());
}

TEST(PageMessage, PiecesOfAMessageAreJoinedInTurn) {
    // MessagePieces holds at most one message in progress. start opens it, more adds to it, and
    // end returns the joined text. Until then each piece returns empty text, meaning nothing is
    // routed yet.
    MessagePieces pieces;
    EXPECT_EQ(shown(pieces.add(PostPart::whole, "a\nb")), "text a\nb");
    // A more or end with nothing started answers status 400.
    EXPECT_EQ(shown(pieces.add(PostPart::more, "x")), "status 400") << "no start";
    EXPECT_EQ(shown(pieces.add(PostPart::end, "x")), "status 400");
    EXPECT_EQ(shown(pieces.add(PostPart::start, "lost")), "text ");
    EXPECT_EQ(shown(pieces.add(PostPart::start, "{\"id\"")), "text ") << "a new start drops the old";
    EXPECT_EQ(shown(pieces.add(PostPart::whole, "{\"barrier\":1}")), "text {\"barrier\":1}")
        << "a whole post between pieces leaves them be";
    EXPECT_EQ(shown(pieces.add(PostPart::more, ":1,")), "text ");
    EXPECT_EQ(shown(pieces.add(PostPart::end, "...}")), "text {\"id\":1,...}");
    EXPECT_EQ(shown(pieces.add(PostPart::end, "x")), "status 400") << "ended";

    // A start one byte under kMaxPageMessage fits, and two more bytes go over it, giving 413. The
    // pieces are dropped, so the next end finds no start and gives 400.
    EXPECT_EQ(shown(pieces.add(PostPart::start, std::string(kMaxPageMessage - 1, 'x'))), "text ");
    EXPECT_EQ(shown(pieces.add(PostPart::more, "yy")), "status 413");
    EXPECT_EQ(shown(pieces.add(PostPart::end, "y")), "status 400") << "dropped when too large";

    // A missing part name means a whole post. Other names must match exactly, so End is not
    // recognised.
    EXPECT_EQ(post_part(nullptr), PostPart::whole);
    EXPECT_EQ(post_part("end"), PostPart::end);
    EXPECT_EQ(post_part("End"), std::nullopt);
}

TEST(PageMessage, PageFromElsewhereGetsNothing) {
    for (std::string_view text : {R"({"id":1,"cmd":"get_settings","args":{}})",
                                  R"({"id":1,"cmd":"event:listen","args":{"event":"show-view"}})", R"({"loaded":true})"}) {
        // local false marks a page from elsewhere. Nothing is answered, run or counted, and each
        // message leaves one error line.
        auto r = route(text, "chat", false);
        EXPECT_TRUE(r.answers.empty() && r.commands.empty() && r.operations.empty() && r.loaded == 0) << text;
        EXPECT_EQ(r.errors.size(), 1u);
    }
    Routed batch;
    // A whole post from such a page gives a single error line, not one per message.
    route_page_messages(config(), "chat", false, "{\"barrier\":1}\n{\"loaded\":true}\n{\"id\":1,\"cmd\":\"x\",\"args\":{}}",
                        batch.target());
    EXPECT_TRUE(batch.barriers.empty() && batch.loaded == 0 && batch.commands.empty());
    EXPECT_EQ(batch.errors.size(), 1u);
    // The same loaded message from a local page is counted, so the refusal above comes from the
    // page not being local.
    EXPECT_EQ(route(R"({"loaded":true})").loaded, 1);
}

// Uses the core fixture's app, so commands go through the real command_router.
struct PageMessageToRouter : testing::CoreFixture {};

TEST_F(PageMessageToRouter, CommandTextReachesTheRouterAndIsAnswered) {
    started();
    Routed r;
    auto target = r.target();
    // With the router in place, the answer comes from the program's handler through the responder.
    target.commands = [this](PageCall call) { return command_router(*app, std::move(call)); };
    route_page_message(app->config, "chat", true, R"({"id":5,"cmd":"get_settings","args":{}})", target);
    const auto [ok, value] = r.answer();
    EXPECT_TRUE(ok) << value;
    EXPECT_TRUE(value.is_object() && value.contains("siteUrl")) << value;

    Routed bad;
    auto bad_target = bad.target();
    bad_target.commands = target.commands;
    // A url given as a number passes the shell, which checks only the message's shape, and is then
    // refused by the router as invalid args.
    route_page_message(app->config, "chat", true, R"({"id":6,"cmd":"open_url","args":{"url":5}})", bad_target);
    const auto [bad_ok, error] = bad.answer();
    EXPECT_FALSE(bad_ok);
    EXPECT_TRUE(error.get<std::string>().starts_with("invalid args ")) << error;
}

}  // namespace
}  // namespace penvasto::platform::linux_desktop
