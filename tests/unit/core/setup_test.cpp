/*
 * Tests setup_app and run_program against the CoreWorld fakes. They check the journal order of
 * platform calls during set-up and the options each window gets. They also sort step failures into
 * three kinds: those that return an error, those that throw FatalStop, and those that are only
 * reported or ignored. The first-run welcome is timed on the fake runtime clock and held back
 * until the chat page has loaded; the later tests check how it competes with the assistant and
 * other views asked for meanwhile.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "caret/assistant.hpp"
#include "core_fixture.hpp"
#include "main/panel_window.hpp"
#include "main/program.hpp"
#include "main/setup.hpp"

namespace penvasto {
namespace {

using ::testing::ElementsAre;
using testing::CoreFixture;
using testing::CoreWorld;
using testing::Emitted;
using testing::FatalStop;

struct SetupTest : CoreFixture {};

TEST_F(SetupTest, FirstRunFollowsTheStepOrder) {
    make_app();
    // Runs on every window creation, so it checks that the state exists before the first window is
    // made.
    shell.on_create = [&](const platform::WindowOptions&) {
        EXPECT_NE(app->state_if_ready(), nullptr) << "the state records exist before any window";
    };
    ASSERT_TRUE(setup_app(*app));
    // Order: both windows, tray items, separator, menu and icon; then the shortcut, the 600 ms
    // welcome timer, deep links, the caret thread and one runtime task.
    EXPECT_THAT(journal.entries(),
                ElementsAre("shell.create_window bubble", "shell.create_window chat", "tray.create_item open",
                            "tray.create_check toggle", "tray.create_item settings", "tray.create_item welcome",
                            "tray.create_item permission", "tray.create_item update", "tray.create_item quit",
                            "tray.create_separator separator", "tray.create_menu", "tray.create_icon main",
                            "shortcut.register Space", "runtime.spawn_after 600ms", "deep_link.register penvasto",
                            "deep_link.listen_new_url", "threads.start track_caret", "runtime.spawn"));
    // The file was made at once, with a fresh device id.
    const Settings disk = on_disk();
    // 32 characters long. onboarded is false because no file existed before this run.
    EXPECT_EQ(disk.device_id.size(), 32u);
    EXPECT_FALSE(disk.onboarded);
    EXPECT_EQ(settings().device_id, disk.device_id);
    // The one shortcut is Ctrl+Shift+Space.
    EXPECT_EQ(shortcut.registered, (std::vector<platform::Shortcut>{{.control = true, .shift = true, .key = "Space"}}));
    // Both windows hidden after set-up.
    EXPECT_FALSE(shell.window("bubble")->visible);
    EXPECT_FALSE(shell.window("chat")->visible);
}

TEST_F(SetupTest, WindowsAreCreatedWithTheirOptions) {
    started();
    const auto bubble = shell.window("bubble")->options;
    const auto chat = shell.window("chat")->options;
    EXPECT_EQ(bubble.page, "bubble.html");
    EXPECT_EQ(chat.page, "chat.html");
    EXPECT_EQ(bubble.title, "Penvasto");
    EXPECT_EQ(chat.title, "Penvasto");
    EXPECT_EQ(bubble.inner_size, (platform::LogicalSize{14, 14}));
    EXPECT_EQ(chat.inner_size, (platform::LogicalSize{440, 640}));
    EXPECT_EQ(bubble.min_inner_size, std::nullopt);
    EXPECT_EQ(chat.min_inner_size, (platform::LogicalSize{360, 480}));
    // A pointer to member lets one loop check each flag on both windows; name only labels
    // failures.
    struct Flag {
        const char* name;
        bool platform::WindowOptions::*member;
        bool bubble;
        bool chat;
    };
    const Flag flags[] = {
        {"visible", &platform::WindowOptions::visible, false, false},
        {"focused", &platform::WindowOptions::focused, false, true},
        {"focusable", &platform::WindowOptions::focusable, false, true},
        {"resizable", &platform::WindowOptions::resizable, false, true},
        {"decorations", &platform::WindowOptions::decorations, false, false},
        {"transparent", &platform::WindowOptions::transparent, true, true},
        {"always_on_top", &platform::WindowOptions::always_on_top, true, true},
        {"skip_taskbar", &platform::WindowOptions::skip_taskbar, true, true},
        {"shadow", &platform::WindowOptions::shadow, false, true},
        {"visible_on_all_workspaces", &platform::WindowOptions::visible_on_all_workspaces, true, false},
        {"accept_first_mouse", &platform::WindowOptions::accept_first_mouse, true, true},
    };
    for (const auto& f : flags) {
        EXPECT_EQ(bubble.*f.member, f.bubble) << "bubble " << f.name;
        EXPECT_EQ(chat.*f.member, f.chat) << "chat " << f.name;
    }
}

// The folder and window failures come before the chat window exists (windows_made false); the tray
// failures come after both windows. In every case set-up returns an error and starts nothing
// later: no icon, no threads, no deep-link listener.
TEST_F(SetupTest, FailuresThatEndSetUp) {
    struct Case {
        const char* what;
        std::function<void(CoreWorld&)> arrange;
        bool windows_made;
    };
    const std::vector<Case> cases = {
        {"no settings folder", [](CoreWorld& f) { f.folders.folder.reset(); }, false},
        {"bubble window", [](CoreWorld& f) { f.shell.fail_create = {"bubble"}; }, false},
        {"chat window", [](CoreWorld& f) { f.shell.fail_create = {"chat"}; }, false},
        {"item open", [](CoreWorld& f) { f.tray.fail_on = "open"; }, true},
        {"item toggle", [](CoreWorld& f) { f.tray.fail_on = "toggle"; }, true},
        {"item permission", [](CoreWorld& f) { f.tray.fail_on = "permission"; }, true},
        {"item update", [](CoreWorld& f) { f.tray.fail_on = "update"; }, true},
        {"item quit", [](CoreWorld& f) { f.tray.fail_on = "quit"; }, true},
        {"separator", [](CoreWorld& f) { f.tray.fail_on = "separator"; }, true},
        {"menu", [](CoreWorld& f) { f.tray.fail_on = "menu"; }, true},
        {"tray icon", [](CoreWorld& f) { f.tray.fail_on = "icon"; }, true},
    };
    for (const auto& c : cases) {
        CoreWorld f;
        c.arrange(f);
        f.make_app();
        auto done = setup_app(*f.app);
        ASSERT_FALSE(done) << c.what;
        EXPECT_FALSE(done.error().empty()) << c.what;
        // Shows whether the failing step came before or after window creation.
        EXPECT_EQ(f.shell.has_window("chat"), c.windows_made) << c.what;
        EXPECT_FALSE(f.tray.icon()) << c.what;
        EXPECT_TRUE(f.threads.names().empty()) << c.what << ": nothing is started after a failed step";
        EXPECT_FALSE(f.deep_link.listening()) << c.what;
    }
}

// run_program turns a set-up error into FatalStop, nesting the shell's message under two prefixes;
// no tray icon is left.
TEST_F(SetupTest, SetUpErrorEndsTheProgramWithTheShellsMessage) {
    folders.folder.reset();
    make_app();
    try {
        run_program(*app);
        FAIL() << "the program should have ended";
    } catch (const FatalStop& stop) {
        EXPECT_EQ(std::string(stop.what()),
                  "Failed to setup app: error encountered during setup hook: the user's application-data folder cannot be determined");
    }
    EXPECT_FALSE(tray.icon());
}

TEST_F(SetupTest, LoopFailureEndsTheProgramWithItsMessage) {
    shell.run_error = "display went away";
    make_app();
    // The inner catch checks the message and rethrows, so EXPECT_THROW also checks the type.
    EXPECT_THROW(
        try { run_program(*app); } catch (const FatalStop& stop) {
            EXPECT_EQ(std::string(stop.what()), "error while running Penvasto: display went away");
            throw;
        },
        FatalStop);
}

// A missing icon or a thread that cannot start throws FatalStop out of setup_app instead of
// returning an error.
TEST_F(SetupTest, FatalStops) {
    {
        CoreWorld f;
        f.make_app(std::nullopt);
        try {
            (void)setup_app(*f.app);
            ADD_FAILURE() << "a missing icon stops the program";
        } catch (const FatalStop& stop) {
            EXPECT_EQ(std::string(stop.what()), "app icon");
        }
        EXPECT_FALSE(f.tray.icon());
    }
    {
        CoreWorld f;
        f.threads.fail = true;
        f.make_app();
        try {
            (void)setup_app(*f.app);
            ADD_FAILURE() << "a thread that cannot start stops the program";
        } catch (const FatalStop& stop) {
            EXPECT_EQ(std::string(stop.what()), "failed to spawn thread");
        }
    }
}

// A refused shortcut prints one error line naming the shortcut's display text. The later steps
// still run, and the panel still opens from the tray.
TEST_F(SetupTest, ShortcutRefusedIsReportedAndTheRunGoesOn) {
    shortcut.fail = "HotKey already registered";
    started();
    EXPECT_THAT(process.error_lines(), ElementsAre("Penvasto: could not register Ctrl + Shift + Space: HotKey already registered"));
    EXPECT_TRUE(tray.icon());
    EXPECT_TRUE(deep_link.listening());
    EXPECT_THAT(threads.names(), ElementsAre("track_caret"));
    // The panel still opens from the tray.
    tray.click("settings");
    EXPECT_TRUE(shell.window("chat")->visible);
}

// No error line is printed, the listener is still installed, and a signed-in link emits
// account-changed once.
TEST_F(SetupTest, SchemeRegistrationFailureIsIgnoredSilently) {
    deep_link.fail_scheme = "penvasto";
    started();
    EXPECT_TRUE(process.error_lines().empty());
    EXPECT_TRUE(deep_link.listening());
    deep_link.raise(R"(["penvasto://signed-in"])");
    EXPECT_EQ(events("account-changed").size(), 1u);
}

// All four handlers are set before shell.run; here run_program returns 0.
TEST_F(SetupTest, RunProgramInstallsTheHandlersBeforeTheLoop) {
    make_app();
    ASSERT_EQ(run_program(*app), 0);
    const auto entries = journal.entries();
    const std::vector<std::string> head(entries.begin(), entries.begin() + 5);
    EXPECT_THAT(head, ElementsAre("single_instance.set_handler", "shortcut.set_handler", "shell.set_command_handler",
                                  "shell.set_page_loaded_handler", "shell.run"));
}

// At 599 ms nothing happens. At 600 ms the chat window is checked, centred, shown and focused.
// show-view still waits for the chat page; the bubble page loading does not release it.
TEST_F(SetupTest, FirstRunWelcomeComesAfter600msWithoutDependingOnThePageLoadTime) {
    started(false);
    runtime.advance(std::chrono::milliseconds(599));
    shell.pump();
    EXPECT_TRUE(events("show-view").empty());
    EXPECT_FALSE(shell.window("chat")->visible);

    runtime.advance(std::chrono::milliseconds(1));
    shell.pump();
    EXPECT_THAT(shell.window_calls(), ElementsAre("is_visible chat", "center chat", "show chat", "set_focus chat"));

    // The page is still loading: it gets the view once it has loaded (a load after that is
    // the page starting again, see PanelWindowTest).
    EXPECT_TRUE(events("show-view").empty());
    shell.page_loaded("bubble");
    EXPECT_TRUE(events("show-view").empty());
    shell.page_loaded("chat");
    EXPECT_THAT(events("show-view"), ElementsAre(Emitted{"chat", "show-view", "welcome"}));
}

// If the chat page loaded first, the welcome is sent at once to every page ("*") rather than held
// back for chat.
TEST_F(SetupTest, APageLoadedBeforeTheWelcomeGetsItOnlyOnce) {
    started(false);
    shell.page_loaded("chat");
    runtime.advance(std::chrono::milliseconds(600));
    shell.pump();
    EXPECT_THAT(events("show-view"), ElementsAre(Emitted{"*", "show-view", "welcome"}));
}

// Ctrl+Shift+Space while the welcome waits for the page: the assistant was
// asked for last, so the welcome is not sent after the assistant's text.
TEST_F(SetupTest, TheAssistantAskedForWhileThePageLoadsWinsOverTheWelcome) {
    started(false);
    runtime.advance(std::chrono::milliseconds(600));
    shell.pump();
    open_assistant(*app);
    shell.page_loaded("chat");
    EXPECT_TRUE(events("show-view").empty());
    EXPECT_EQ(events("assistant-open").size(), 1u);
}

// Only the latest request, "settings", is sent on load, to chat alone; the earlier welcome is
// dropped.
TEST_F(SetupTest, AViewAskedForAfterTheAssistantWhileThePageLoadsIsSentOnLoad) {
    started(false);
    open_assistant(*app);
    open_chat_view(*app, "welcome");
    open_chat_view(*app, "settings");
    shell.page_loaded("chat");
    EXPECT_THAT(events("show-view"), ElementsAre(Emitted{"chat", "show-view", "settings"}));
}

// The stored appearance is passed to the toolkit once, paired with 0, before set-up makes any
// window.
TEST_F(SetupTest, TheStoredAppearanceReachesTheToolkitBeforeAnyWindow) {
    Settings s = default_settings();
    s.appearance = "dark";
    given_settings(s);
    started();
    EXPECT_THAT(shell.native_appearances, ElementsAre(std::pair<std::string, std::size_t>{"dark", 0}));
}

// An onboarded file gets no welcome even after 5 s, and its stored device id is kept rather than
// replaced.
TEST_F(SetupTest, LaterRunsStartNoWelcome) {
    given_onboarded();
    started();
    runtime.advance(std::chrono::seconds(5));
    shell.pump();
    EXPECT_TRUE(events("show-view").empty());
    EXPECT_FALSE(shell.window("chat")->visible);
    EXPECT_EQ(settings().device_id, "0123456789abcdef0123456789abcdef");
}

}  // namespace
}  // namespace penvasto
