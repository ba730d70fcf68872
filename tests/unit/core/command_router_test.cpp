/*
 * Tests the page-command router on the CoreFixture fakes. Each name in kCommands must map to its
 * own Command. Any near miss gets a single "not found" rejection and touches nothing. A decoding
 * failure is answered once with a message naming the key and the command, and leaves settings,
 * clipboard, links, threads and tray as they were. Service commands decode inside a runtime task,
 * so their answer appears only after run_ready. The last tests check the generation counters, the
 * thread hand-off of open_from_bubble, and finish_onboarding when its save fails.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core_fixture.hpp"
#include "main/command_router.hpp"

namespace penvasto {
namespace {

using ::testing::ElementsAre;
using testing::CoreFixture;

// The command names the router must accept. NamesMatchExactly expects 17 distinct commands from
// them, so adding a command means adding its name here and raising that count.
const char* const kCommands[] = {"chat",           "stop_chat",        "get_account",       "start_sign_in",     "cancel_sign_in",
                                 "sign_out",       "get_settings",     "save_prefs",        "set_app_hidden",    "set_tray_labels",
                                 "open_from_bubble", "finish_onboarding", "request_permission", "open_url",        "copy_text",
                                 "replace_text",   "hide_chat"};

// Builds the pair a FakeResponder reports for a refused call: false, with the message as a JSON
// string.
std::pair<bool, Json> rejected(const std::string& text) { return {false, Json(text)}; }
// The answer of a command that succeeds with no result: true with JSON null.
const std::pair<bool, Json> kNull{true, Json(nullptr)};

struct CommandRouterTest : CoreFixture {};

TEST_F(CommandRouterTest, NamesMatchExactly) {
    // A set, so two names mapping to the same Command would leave fewer than 17 entries.
    std::set<Command> seen;
    for (const char* name : kCommands) {
        auto command = match_command(name);
        // ASSERT ends the test here instead of dereferencing an empty optional below.
        ASSERT_TRUE(command) << name;
        seen.insert(*command);
    }
    EXPECT_EQ(seen.size(), 17u);

    // match_command needs no running app; started() is needed only from here, where calls go
    // through the shell.
    started();
    // Case, surrounding spaces, a dash, a missing underscore, a plural, a cut-off name, the empty
    // name and a trailing NUL must all miss. The std::string with length 5 keeps the "\0" byte, so
    // the whole byte string is compared, not a C string.
    const std::string near_misses[] = {"Stop_chat", "stop_chat ", " stop_chat", "get-settings", "STOP_CHAT", "",
                                       "stopchat", "request_permissions", "hide_cha", std::string("chat\0", 5), "plugin:event|listen"};
    for (const auto& name : near_misses) {
        auto r = call(name, "{}");
        // The rejection text embeds the name exactly as sent, including that NUL byte.
        EXPECT_EQ(r->answer(), rejected("Command " + name + " not found")) << name;
        // A count of 1 shows the responder was answered exactly once, neither dropped nor answered
        // twice.
        EXPECT_EQ(r->count(), 1) << name;
    }
    // No rejected name reached a handler: nothing was emitted and the clipboard was never set.
    EXPECT_TRUE(shell.emitted().empty());
    EXPECT_TRUE(clipboard.text() == std::nullopt);
}

TEST_F(CommandRouterTest, DecodingFailuresNameTheKeyAndTheCommand) {
    started();
    struct Case {
        const char* command;
        const char* args;
        std::string text;
    };
    // Each message is "invalid args `key` for command `cmd`: " followed by the decoder's reason. A
    // top-level "[]" is reported like an empty object. Keys are case-sensitive, so "Text" counts
    // as missing. The set_app_hidden cases agree with id being checked before name, and name
    // before hidden.
    const std::vector<Case> cases = {
        {"copy_text", "{}", "invalid args `text` for command `copy_text`: command copy_text missing required key text"},
        {"copy_text", "[]", "invalid args `text` for command `copy_text`: command copy_text missing required key text"},
        {"copy_text", R"({"text": 5})", "invalid args `text` for command `copy_text`: invalid type: integer `5`, expected a string"},
        {"copy_text", R"({"text": null})", "invalid args `text` for command `copy_text`: invalid type: null, expected a string"},
        {"copy_text", R"({"Text": "x"})", "invalid args `text` for command `copy_text`: command copy_text missing required key text"},
        {"open_url", R"({"url": 5})", "invalid args `url` for command `open_url`: invalid type: integer `5`, expected a string"},
        {"replace_text", R"({"text": ["a"]})", "invalid args `text` for command `replace_text`: invalid type: sequence, expected a string"},
        {"set_app_hidden", R"({"id": "a.exe", "name": "A", "hidden": "true"})",
         "invalid args `hidden` for command `set_app_hidden`: invalid type: string \"true\", expected a boolean"},
        {"set_app_hidden", R"({"hidden": 1})", "invalid args `id` for command `set_app_hidden`: command set_app_hidden missing required key id"},
        {"set_app_hidden", R"({"id": "a.exe", "hidden": true})",
         "invalid args `name` for command `set_app_hidden`: command set_app_hidden missing required key name"},
        {"set_tray_labels", R"({"labels": []})", "invalid args `labels` for command `set_tray_labels`: invalid type: sequence, expected a map"},
        {"set_tray_labels", R"({"labels": {"open": "A", "quit": 1}})",
         "invalid args `labels` for command `set_tray_labels`: invalid type: integer `1`, expected a string"},
        {"save_prefs", R"({"pref": {}})", "invalid args `prefs` for command `save_prefs`: command save_prefs missing required key prefs"},
    };
    // A snapshot, so the end of the test can show that no failed call changed the settings.
    const Settings before = settings();
    for (const auto& c : cases) {
        auto r = call(c.command, c.args);
        EXPECT_EQ(r->answer(), rejected(c.text)) << c.command << " " << c.args;
        EXPECT_EQ(r->count(), 1);
    }
    EXPECT_EQ(settings(), before);
    EXPECT_EQ(clipboard.text(), std::nullopt);
    EXPECT_TRUE(links.opened().empty());
    // Only the caret tracker started by started() may be running; a decoded replace_text would
    // have added a paste thread.
    EXPECT_EQ(threads.names().size(), 1u) << "no paste thread";
    // The bad tray-label map must not apply in part: "open" was a valid string, yet the quit label
    // keeps its default text.
    EXPECT_EQ(tray.item("quit")->text(), "Quit Penvasto");
    EXPECT_TRUE(shell.emitted().empty());
}

TEST_F(CommandRouterTest, BytesPayloads) {
    started();
    // The payload is raw bytes {1, 2, 3} instead of JSON, so any command that reads a key must
    // refuse it.
    auto r = call_with_bytes("copy_text");
    EXPECT_EQ(r->answer(), rejected("invalid args `text` for command `copy_text`: command copy_text expected a value for key text but "
                                    "the IPC call used a bytes payload"));
    // Commands that read no argument do not look at the payload.
    EXPECT_EQ(call_with_bytes("request_permission")->answer(), kNull);
    // get_settings reads no argument, so it still answers with the settings object.
    EXPECT_TRUE(call_with_bytes("get_settings")->answer().second.is_object());
}

TEST_F(CommandRouterTest, ServiceCommandsAnswerFromTheirTask) {
    started();
    struct Case {
        const char* command;
        const char* args;
        std::string text;
    };
    // chat decodes messages before onEvent. A Message is an object with role and content, or an
    // array of exactly two elements; a third element fails with "2 elements". A repeated field is
    // refused. onEvent must be an object of the form {"__channel__": id}, not a string.
    const std::vector<Case> cases = {
        {"chat", R"({"onEvent": {"__channel__": 1}})", "invalid args `messages` for command `chat`: command chat missing required key messages"},
        {"chat", R"({"messages": {}, "onEvent": {"__channel__": 1}})",
         "invalid args `messages` for command `chat`: invalid type: map, expected a sequence"},
        {"chat", R"({"messages": [["user", "hi", "x"]], "onEvent": {"__channel__": 1}})",
         "invalid args `messages` for command `chat`: invalid length 3, expected struct Message with 2 elements"},
        {"chat", R"({"messages": [{"role": "user"}], "onEvent": {"__channel__": 1}})",
         "invalid args `messages` for command `chat`: missing field `content`"},
        {"chat", R"({"messages": [{"role": "user", "role": "system", "content": "x"}], "onEvent": {"__channel__": 1}})",
         "invalid args `messages` for command `chat`: duplicate field `role`"},
        {"chat", R"({"messages": [5]})", "invalid args `messages` for command `chat`: invalid type: integer `5`, expected struct Message"},
        {"chat", R"({"messages": [{"role": "user", "content": "hi"}]})",
         "invalid args `onEvent` for command `chat`: command chat missing required key onEvent"},
        {"chat", R"({"messages": [], "onEvent": "__CHANNEL__:1"})",
         "invalid args `onEvent` for command `chat`: invalid type: string \"__CHANNEL__:1\", expected a channel reference {\"__channel__\": id}"},
        {"start_sign_in", R"({"lang": 5})", "invalid args `lang` for command `start_sign_in`: invalid type: integer `5`, expected a string"},
    };
    for (const auto& c : cases) {
        auto r = call(c.command, c.args);
        // The router only queues a runtime task and returns, so nothing is answered until
        // run_ready runs that single task.
        EXPECT_EQ(r->count(), 0) << c.command << ": the router returns before the task runs";
        EXPECT_EQ(runtime.run_ready(), 1);
        EXPECT_EQ(r->answer(), rejected(c.text)) << c.args;
        EXPECT_EQ(r->count(), 1);
    }
    // No failed decode reached channel 1 of "chat", which every onEvent named.
    EXPECT_TRUE(shell.fake_channel("chat", 1)->messages().empty());
}

TEST_F(CommandRouterTest, StopAndCancelMoveTheirCounterByOneEach) {
    started();
    AppState& state = app->state();
    // Two rounds check 1 and then 2. If stop_chat or cancel_sign_in also moved the other command's
    // counter, the second round would read 3.
    for (int i = 1; i <= 2; ++i) {
        EXPECT_EQ(call("stop_chat")->answer(), kNull);
        EXPECT_EQ(state.chat_generation.load(), static_cast<std::uint64_t>(i));
        // Unknown keys in the arguments are ignored.
        EXPECT_EQ(call("cancel_sign_in", R"({"ignored": true})")->answer(), kNull);
        EXPECT_EQ(state.sign_in_generation.load(), static_cast<std::uint64_t>(i));
    }
}

TEST_F(CommandRouterTest, OpenFromBubbleAnswersBeforeTheOpeningRuns) {
    started();
    // Each call answers null at once and only registers an "open_assistant" thread, so three calls
    // give three names after the caret tracker.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(call("open_from_bubble")->answer(), kNull);
    EXPECT_THAT(threads.names(), ElementsAre("track_caret", "open_assistant", "open_assistant", "open_assistant"));
}

TEST_F(CommandRouterTest, FinishOnboarding) {
    started();
    (void)shell.show("chat");
    // With the panel shown beforehand, finishing must set the flag in memory and on disk and hide
    // the panel.
    EXPECT_EQ(call("finish_onboarding")->answer(), kNull);
    EXPECT_TRUE(settings().onboarded);
    EXPECT_TRUE(on_disk().onboarded);
    EXPECT_FALSE(shell.window("chat")->visible);
}

TEST_F(CommandRouterTest, FinishOnboardingWithoutAPanelStillSaves) {
    started();
    // Without a panel window there is nothing to hide, but the flag is still written.
    shell.destroy_window("chat");
    EXPECT_EQ(call("finish_onboarding")->answer(), kNull);
    EXPECT_TRUE(on_disk().onboarded);
}

TEST_F(CommandRouterTest, FinishOnboardingWhoseSaveFailsKeepsTheFlag) {
    started();
    (void)shell.show("chat");
    // Removing the settings folder and putting a plain file at its path makes the save fail.
    std::filesystem::remove_all(settings_path().parent_path());
    testing::write_file(tmp.path() / "com.penvasto.desktop", "x");
    auto r = call("finish_onboarding");
    // A failed save comes back as a rejection with a non-empty message, yet the in-memory flag
    // stays set and the panel is hidden all the same.
    EXPECT_FALSE(r->answer().first);
    EXPECT_TRUE(r->answer().second.is_string());
    EXPECT_FALSE(r->answer().second.get<std::string>().empty());
    EXPECT_TRUE(settings().onboarded);
    EXPECT_FALSE(shell.window("chat")->visible);
}

TEST_F(CommandRouterTest, RequestPermissionDoesNothing) {
    started();
    const Settings before = settings();
    // Any arguments are accepted, and the call changes no settings, emits no event and makes no
    // window call.
    EXPECT_EQ(call("request_permission", R"({"anything": [1, {"x": null}]})")->answer(), kNull);
    EXPECT_EQ(settings(), before);
    EXPECT_TRUE(shell.emitted().empty());
    EXPECT_TRUE(shell.window_calls().empty());
}

}  // namespace
}  // namespace penvasto
