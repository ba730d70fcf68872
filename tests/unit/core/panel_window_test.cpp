/*
 * Tests how the panel window is opened, hidden and reached from outside. open_chat_view centres
 * the panel unless it is known to be visible, then shows it, focuses it and emits show-view; a
 * destroyed panel is left alone. Every shortcut press starts an opening thread. A deep-link
 * payload must be a JSON array of absolute URLs to show the panel and emit account-changed. A
 * second start picks a view from its argument list, and a reloaded page gets the welcome view
 * again only on a first run with the panel on screen.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core_fixture.hpp"
#include "main/panel_window.hpp"

namespace penvasto {
namespace {

using ::testing::ElementsAre;
using testing::CoreFixture;
using testing::CoreWorld;
using testing::Emitted;

// A settings file of a user past the first run, for `w` to start with.
void save_onboarded_settings(CoreWorld& w) {
    Settings s = default_settings();
    s.device_id = "d";
    s.onboarded = true;
    // ASSERT in a void helper only returns from the helper; the calling test keeps running.
    ASSERT_TRUE(save_settings(w.settings_path(), s, w.protection));
}

struct PanelWindowTest : CoreFixture {};

TEST_F(PanelWindowTest, OpenChatViewCentresOnlyAHiddenPanel) {
    started();
    open_chat_view(*app, "settings");
    // A hidden panel: visibility is asked first, then the panel is centred, shown and focused.
    EXPECT_THAT(shell.window_calls(), ElementsAre("is_visible chat", "center chat", "show chat", "set_focus chat"));

    // Now the panel is visible, so it is shown and focused without centring.
    open_chat_view(*app, "main");
    EXPECT_THAT(shell.window_calls(), ElementsAre("is_visible chat", "center chat", "show chat", "set_focus chat",
                                                  "is_visible chat", "show chat", "set_focus chat"));
    // Each call emits one show-view event to "*" with the view name as its payload.
    EXPECT_THAT(events("show-view"), ElementsAre(Emitted{"*", "show-view", "settings"}, Emitted{"*", "show-view", "main"}));
}

TEST_F(PanelWindowTest, OpenChatViewCentresWhenVisibilityIsUnknownAndIgnoresFailures) {
    started();
    (void)shell.show("chat");
    // A failed visibility query counts as not visible, so the panel is centred. The window and
    // emit failures stop nothing: every step is still tried, and the emit is attempted once. The
    // leading "show chat" is the test's own call.
    shell.fail_visibility = true;
    shell.fail_window_ops = true;
    shell.fail_emit = true;
    open_chat_view(*app, "welcome");
    EXPECT_THAT(shell.window_calls(), ElementsAre("show chat", "is_visible chat", "center chat", "show chat", "set_focus chat"));
    EXPECT_EQ(events("show-view").size(), 1u);
}

TEST_F(PanelWindowTest, AClosedPanelIsLeftAlone) {
    started();
    shell.destroy_window("chat");
    open_chat_view(*app, "settings");
    hide_chat_window(*app);
    // With the panel gone there are no window calls and no events at all.
    EXPECT_TRUE(shell.window_calls().empty());
    EXPECT_TRUE(shell.emitted().empty());
    // A link still tells the pages.
    deep_link.raise("[]");
    // The deep link still emits account-changed with a null payload, even though there is no panel
    // to show.
    EXPECT_THAT(shell.emitted(), ElementsAre(Emitted{"*", "account-changed", nullptr}));
}

TEST_F(PanelWindowTest, HideChatWindow) {
    started();
    (void)shell.show("chat");
    hide_chat_window(*app);
    hide_chat_window(*app);
    EXPECT_FALSE(shell.window("chat")->visible);
}

TEST_F(PanelWindowTest, GlobalShortcutOpensOnEveryPressOnly) {
    started();
    using platform::ShortcutState;
    // Only the pressed state opens. The release is ignored, so three presses give three opening
    // threads.
    for (auto state : {ShortcutState::pressed, ShortcutState::released, ShortcutState::pressed, ShortcutState::pressed})
        shortcut.press(state);
    EXPECT_THAT(threads.names(), ElementsAre("track_caret", "open_assistant", "open_assistant", "open_assistant"));
    EXPECT_TRUE(shell.window_calls().empty()) << "the opening itself runs on its thread";
}

TEST_F(PanelWindowTest, DeepLinkPayloads) {
    struct Case {
        std::string payload;
        bool accepted;
    };
    // A payload is accepted only when it is a JSON array whose elements are all strings holding
    // absolute URLs of any scheme. The scheme's case does not matter, surrounding whitespace is
    // allowed and an empty array passes. A non-array, trailing text, an embedded NUL, deep
    // nesting, a non-string element, a space in the host, a port above 65535 or a malformed
    // bracketed address rejects the whole payload.
    const Case cases[] = {
        {R"(["penvasto://signed-in"])", true},
        {R"(["penvasto://", "penvasto:x", "penvasto:/x", "penvasto://[::1]:99/x", "penvasto://a%20b", "penvasto://u@"])", true},
        {R"(["penvasto://signed in"])", false},
        {R"(["penvasto://host:99999/x"])", false},
        {R"(["penvasto://[::1/x"])", false},
        {R"(["penvasto://[::g]/x"])", false},
        {R"(["penvasto://:80/x"])", false},
        {R"(["penvasto://a\\b"])", false},
        {R"(["http://[1:2:3:4:5:6:7:8:9]/"])", false},
        {std::string("[\"penvasto://x\"]\0junk", 19), false},
        {std::string(100'000, '[') + std::string(100'000, ']'), false},
        {R"([])", true},
        {R"(["penvasto://a", "https://example.com/x?y#z"])", true},
        {R"( ["PENVASTO://x"] )", true},
        {R"(["mailto:someone@example.com"])", true},
        {R"(["http://[::1]:8080/"])", true},
        {R"("penvasto://x")", false},
        {R"({"url": "penvasto://x"})", false},
        {R"(["penvasto://x"] x)", false},
        {R"(["penvasto://x"],)", false},
        {R"([5])", false},
        {R"([null])", false},
        {R"(["not a url"])", false},
        {R"(["/relative/path"])", false},
        {R"(["://nothing"])", false},
        {R"(["1http://x"])", false},
        {R"(["https://"])", false},
        {R"(["http://exa mple.com/"])", false},
        {R"(["http://example.com:99999/"])", false},
        {R"(["penvasto://ok", 1])", false},
        {"", false},
        {"[", false},
    };
    EXPECT_TRUE(is_absolute_url("http://[::ffff:1.2.3.4]/"));
    // An IPv4 part inside brackets may not have an octet with a leading zero.
    EXPECT_FALSE(is_absolute_url("http://[::ffff:1.2.3.04]/"));
    for (const auto& c : cases) {
        // A fresh world for each case, so each check sees only that payload's calls after
        // started() cleared the journal.
        CoreWorld w;
        w.started();
        w.deep_link.raise(c.payload);
        if (c.accepted) {
            // Any accepted payload, even an empty array, opens the panel the same way and emits
            // account-changed once.
            EXPECT_THAT(w.shell.window_calls(), ElementsAre("is_visible chat", "center chat", "show chat", "set_focus chat")) << c.payload;
            EXPECT_THAT(w.shell.emitted(), ElementsAre(Emitted{"*", "account-changed", nullptr})) << c.payload;
        } else {
            EXPECT_TRUE(w.shell.window_calls().empty()) << c.payload;
            EXPECT_TRUE(w.shell.emitted().empty()) << c.payload;
        }
    }
}

TEST_F(PanelWindowTest, SecondStarts) {
    struct Case {
        const char* what;
        bool onboarded;
        std::vector<std::string> args;
        std::vector<std::string> shown_views;
        bool account_changed;
    };
    const std::string exe = "/usr/bin/penvasto";
    // The cases agree with a view being shown unless some argument starts with the lowercase link
    // prefix: welcome before onboarding, settings after. Whether account-changed follows depends
    // on the deep-link component, which always gets the whole list.
    const std::vector<Case> cases = {
        {"no arguments, first run", false, {exe}, {"welcome"}, false},
        {"no arguments, onboarded", true, {exe}, {"settings"}, false},
        {"one link", true, {exe, "penvasto://signed-in"}, {}, true},
        {"exactly the prefix", false, {exe, "penvasto://"}, {}, true},
        {"prefix in capitals", true, {exe, "PENVASTO://signed-in"}, {"settings"}, true},
        {"two arguments, link first", true, {exe, "penvasto://a", "--x"}, {}, false},
        {"link as the program path", false, {"penvasto://a"}, {}, false},
        {"shorter than the prefix", false, {exe, "penvasto:/"}, {"welcome"}, false},
        {"other argument", true, {exe, "--minimized"}, {"settings"}, false},
        {"empty list", true, {}, {"settings"}, false},
    };
    for (const auto& c : cases) {
        CoreWorld w;
        if (c.onboarded) save_onboarded_settings(w);
        w.started();
        w.single_instance.second_start(c.args);
        EXPECT_THAT(w.deep_link.handed, ElementsAre(c.args)) << c.what << ": the whole list goes to the deep-link component";
        std::vector<std::string> views;
        for (const auto& e : w.events("show-view")) views.push_back(e.payload.get<std::string>());
        EXPECT_EQ(views, c.shown_views) << c.what;
        EXPECT_EQ(w.events("account-changed").size(), c.account_changed ? 1u : 0u) << c.what;
        // The panel ends up visible exactly when a view was shown or account-changed was emitted.
        EXPECT_EQ(w.shell.window("chat")->visible, !c.shown_views.empty() || c.account_changed) << c.what;
    }
}

TEST_F(PanelWindowTest, APageLoadedAgainShowsTheFirstRunWelcomeThatWasOnScreen) {
    struct Case {
        const char* what;
        bool onboarded;
        bool visible;
        std::vector<std::string> views;  // asked for by the second load
    };
    // The welcome view is sent again only on a first run with the panel on screen. The earlier
    // loads of chat and bubble make the counted load a reload.
    const std::vector<Case> cases = {
        {"first run, panel on screen", false, true, {"welcome"}},
        {"first run, panel hidden", false, false, {}},
        {"onboarded", true, true, {}},
    };
    for (const auto& c : cases) {
        CoreWorld w;
        if (c.onboarded) save_onboarded_settings(w);
        w.started();
        w.shell.page_loaded("chat");
        w.shell.page_loaded("bubble");
        if (c.visible) (void)w.shell.show("chat");
        // Count the events first, so only those caused by the reload are compared.
        const std::size_t before = w.events("show-view").size();
        w.shell.page_loaded("chat");
        std::vector<std::string> views;
        for (std::size_t i = before; i < w.events("show-view").size(); ++i)
            views.push_back(w.events("show-view")[i].payload.get<std::string>());
        EXPECT_EQ(views, c.views) << c.what;
    }
}

TEST_F(PanelWindowTest, SecondStartBeforeSetUpIsDropped) {
    make_app();
    // The handler is installed by hand and run_program never runs, so set-up has not happened and
    // the second start must be dropped without any event.
    single_instance.set_handler([this](std::vector<std::string> args, std::string cwd) { on_second_instance(*app, args, cwd); });
    single_instance.second_start({"/usr/bin/penvasto"});
    EXPECT_TRUE(shell.emitted().empty());
}

}  // namespace
}  // namespace penvasto
