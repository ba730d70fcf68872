/*
 * Tests the tray menu: item texts and order after set-up, and label lookup through tray_label and
 * translate against the translations table that set_tray_labels replaces. It also checks that the
 * update item is left alone while an update waits or a check runs, and how clicks are handled per
 * item id. Toggling show_bubble saves to the file without telling the pages. Quit and update
 * clicks follow the fake runtime clock.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core_fixture.hpp"
#include "main/tray.hpp"

namespace penvasto {
namespace {

using ::testing::ElementsAre;
using testing::CoreFixture;

// The open label always gets two spaces and the shortcut in parentheses appended, even when the
// label itself is empty.
const std::string kOpenDefault = "Open Penvasto  (Ctrl + Shift + Space)";

struct TrayTest : CoreFixture {
    std::string text(std::string_view id) { return tray.item(id)->text(); }
};

TEST_F(TrayTest, MenuWithTheEnglishDefaults) {
    started();
    const std::vector<std::string> expected = {"✓ Penvasto is ready", kOpenDefault, "Show icon at text cursor", "Settings…",
                                               "How to use Penvasto", "Check for Updates…", "---", "Quit Penvasto"};
    // The texts are captured when the icon is made. The menu lists permission first even though it
    // is created after open and toggle.
    EXPECT_EQ(tray.texts_when_icon_made, expected) << "the status line is set before the icon shows";
    EXPECT_THAT(tray.menu_ids(), ElementsAre("permission", "open", "toggle", "settings", "welcome", "update", "separator", "quit"));
    // The permission entry is a status line, so it stays disabled.
    EXPECT_FALSE(tray.item("permission")->enabled());
    for (const char* id : {"open", "toggle", "settings", "welcome", "update", "quit"}) EXPECT_TRUE(tray.item(id)->enabled()) << id;
    EXPECT_EQ(tray.item("toggle")->kind(), "check");
    EXPECT_TRUE(tray.item("toggle")->checked());

    const auto& icon = *tray.icon();
    EXPECT_EQ(icon.id, "main");
    EXPECT_EQ(icon.tooltip, "Penvasto");
    EXPECT_TRUE(icon.menu_on_left_click);
    EXPECT_EQ(icon.icon, testing::test_icon());
    EXPECT_EQ(icon.menu, tray.menu());

    // The AppState members hold the same items.
    AppState& state = app->state();
    EXPECT_EQ(state.toggle_item.snapshot(), platform::MenuItemHandle(tray.item("toggle")));
    EXPECT_EQ(state.status_item.snapshot(), platform::MenuItemHandle(tray.item("permission")));
    std::vector<std::string> ids;
    for (const auto& [id, item] : state.tray_items.snapshot()) {
        ids.push_back(id);
        EXPECT_EQ(item, platform::MenuItemHandle(tray.item(id)));
    }
    EXPECT_THAT(ids, ElementsAre("open", "settings", "welcome", "quit"));
}

TEST_F(TrayTest, ToggleStartsUncheckedWhenTheBubbleWasSwitchedOff) {
    Settings s = default_settings();
    s.device_id = "d";
    s.show_bubble = false;
    given_settings(s);
    started();
    EXPECT_FALSE(tray.item("toggle")->checked());
}

// Ids outside the five labelled items get "", and the match is case-sensitive ("Open" gets ""). An
// empty text in the table is used as is instead of falling back.
TEST_F(TrayTest, LabelsFollowThePagesTextsWithFallbacks) {
    started();
    struct Case {
        const char* what;
        std::map<std::string, std::string> labels;
        std::map<std::string, std::string> expected;  // id -> tray_label
    };
    const std::vector<Case> cases = {
        {"none sent", {},
         {{"open", kOpenDefault}, {"toggle", "Show icon at text cursor"}, {"settings", "Settings…"},
          {"welcome", "How to use Penvasto"}, {"quit", "Quit Penvasto"}}},
        {"partial", {{"open", "Penvasto öffnen"}, {"quit", "Beenden"}},
         {{"open", "Penvasto öffnen  (Ctrl + Shift + Space)"}, {"toggle", "Show icon at text cursor"}, {"quit", "Beenden"}}},
        {"an empty text is a text", {{"settings", ""}, {"open", ""}}, {{"settings", ""}, {"open", "  (Ctrl + Shift + Space)"}}},
        {"ids without a label", {{"permission", "x"}, {"update", "y"}, {"Open", "z"}},
         {{"permission", ""}, {"update", ""}, {"Open", ""}, {"", ""}, {"separator", ""}}},
    };
    for (const auto& c : cases) {
        *app->translations.lock() = c.labels;
        for (const auto& [id, label] : c.expected) EXPECT_EQ(tray_label(*app, id), label) << c.what << ": " << id;
    }
    *app->translations.lock() = {{"permissionOk", ""}};
    // translate returns a key's value even when it is empty; a key that differs only in case falls
    // back to the default.
    EXPECT_EQ(translate(*app, "permissionOk", "default"), "");
    EXPECT_EQ(translate(*app, "permissionok", "default"), "default");
}

// permission takes its text from permissionOk and stays disabled; update takes updateIdle and is
// enabled. Keys not sent fall back to the English defaults.
TEST_F(TrayTest, SetTrayLabelsRelabelsEveryItemAndFallsBackForMissingKeys) {
    started();
    auto r = call("set_tray_labels", R"({"labels": {"open": "Abrir", "toggle": "Icono", "welcome": "Bienvenida",
        "permissionOk": "Listo", "updateIdle": "Buscar"}})");
    EXPECT_EQ(r->answer(), std::pair(true, Json(nullptr)));
    EXPECT_EQ(text("open"), "Abrir  (Ctrl + Shift + Space)");
    EXPECT_EQ(text("toggle"), "Icono");
    EXPECT_EQ(text("settings"), "Settings…");
    EXPECT_EQ(text("welcome"), "Bienvenida");
    EXPECT_EQ(text("quit"), "Quit Penvasto");
    EXPECT_EQ(text("permission"), "Listo");
    EXPECT_FALSE(tray.item("permission")->enabled());
    EXPECT_EQ(text("update"), "Buscar");
    EXPECT_TRUE(tray.item("update")->enabled());

    // The map is replaced whole: keys of the earlier texts fall back.
    call("set_tray_labels", R"({"labels": {}})");
    EXPECT_EQ(tray.menu_texts(), (std::vector<std::string>{"✓ Penvasto is ready", kOpenDefault, "Show icon at text cursor", "Settings…",
                                                           "How to use Penvasto", "Check for Updates…", "---", "Quit Penvasto"}));
}

// The update item is relabelled only when no update is pending and no check is running. The last
// call also re-enables the item it had disabled.
TEST_F(TrayTest, SetTrayLabelsLeavesTheUpdateItemWhileAnUpdateWaitsOrACheckRuns) {
    started();
    auto update = tray.item("update");
    (void)update->set_text("Restart to Update to 0.2.0");

    app->updater().pending_update.lock()->emplace(PendingUpdate{platform::UpdateRelease{.version = "0.2.0"}, {1, 2}});
    call("set_tray_labels", R"({"labels": {"updateIdle": "Buscar"}})");
    EXPECT_EQ(update->text(), "Restart to Update to 0.2.0");

    app->updater().pending_update.lock()->reset();
    app->updater().checking = true;
    call("set_tray_labels", R"({"labels": {"updateIdle": "Buscar"}})");
    EXPECT_EQ(update->text(), "Restart to Update to 0.2.0");

    app->updater().checking = false;
    (void)update->set_enabled(false);
    call("set_tray_labels", R"({"labels": {"updateIdle": "Buscar"}})");
    EXPECT_EQ(update->text(), "Buscar");
    EXPECT_TRUE(update->enabled());
}

// A failing item is skipped and the rest are still relabelled; the command still answers success.
TEST_F(TrayTest, FailedTextChangesAreIgnoredItemByItem) {
    started();
    tray.item("open")->fail = true;
    auto r = call("set_tray_labels", R"({"labels": {"open": "A", "quit": "Q"}})");
    EXPECT_TRUE(r->answer().first);
    EXPECT_EQ(text("open"), kOpenDefault);
    EXPECT_EQ(text("quit"), "Q");
    EXPECT_EQ(translate(*app, "open", "-"), "A") << "the table is replaced before any item is touched";
}

// The file is removed before each click, so on_disk proves each click wrote it. Two clicks return
// to the start value.
TEST_F(TrayTest, ToggleTwiceRestoresTheValueAndWritesTheFileEachTime) {
    started();
    const bool first = settings().show_bubble;
    for (bool expected : {!first, first}) {
        std::filesystem::remove(settings_path());
        tray.click("toggle");
        EXPECT_EQ(settings().show_bubble, expected);
        EXPECT_EQ(tray.item("toggle")->checked(), expected);
        EXPECT_EQ(on_disk().show_bubble, expected);
    }
    EXPECT_TRUE(shell.emitted().empty()) << "no event goes to the pages";
}

// A plain file in the folder's place makes the save fail. The new value stays in memory and on the
// check mark, and the failure goes to stderr with the path and the system's reason.
TEST_F(TrayTest, ToggleKeepsTheNewValueWhenTheSaveFailsAndSaysSo) {
    started();
    std::filesystem::remove_all(settings_path().parent_path());
    testing::write_file(settings_path().parent_path().parent_path() / "com.penvasto.desktop", "a file in the folder's place");
    ::testing::internal::CaptureStderr();
    tray.click("toggle");
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(settings().show_bubble);
    EXPECT_FALSE(tray.item("toggle")->checked());
    EXPECT_NE(said.find("could not save the settings to " + settings_path().string() + ": Not a directory"), std::string::npos)
        << said;
}

// open starts an open_assistant thread; settings and welcome send show-view to every page. Unknown
// ids, including "Open" and "quit " with a trailing space, change nothing at all.
TEST_F(TrayTest, ClicksByItem) {
    given_onboarded();
    started();
    tray.click("open");
    EXPECT_THAT(threads.names(), ElementsAre("track_caret", "open_assistant"));

    tray.click("settings");
    tray.click("welcome");
    EXPECT_THAT(events("show-view"), ElementsAre(testing::Emitted{"*", "show-view", "settings"}, testing::Emitted{"*", "show-view", "welcome"}));

    const auto calls_before = shell.window_calls().size();
    for (const char* id : {"permission", "separator", "Open", "", "quit "}) tray.click(id);
    EXPECT_EQ(shell.window_calls().size(), calls_before);
    EXPECT_EQ(threads.names().size(), 2u);
    EXPECT_TRUE(shell.ends().empty());
    EXPECT_EQ(runtime.queued_tasks(), 0u);
}

// If request_exit fails, exit_now 0 follows it; the status is 0 either way.
TEST_F(TrayTest, QuitEndsWithStatusZeroEvenWhenTheLoopCannotBeReached) {
    started();
    tray.click("quit");
    EXPECT_THAT(shell.ends(), ElementsAre("request_exit 0"));

    shell.fail_request_exit = true;
    tray.click("quit");
    EXPECT_THAT(shell.ends(), ElementsAre("request_exit 0", "request_exit 0", "exit_now 0"));
}

// The http endpoint is refused before any request. The first click queues one check task, and
// running it shows the check-failed text.
TEST_F(TrayTest, UpdateClickChecksWhenNothingWaitsAndReportsAFailedInstall) {
    started();
    app->updater().settings.endpoint = "http://127.0.0.1:9/latest.json";  // refused before any request
    tray.click("update");
    EXPECT_EQ(runtime.queued_tasks(), 1u) << "one manual check task";
    runtime.run_ready();
    EXPECT_EQ(text("update"), "Couldn't check for updates");
    // Lets the clock pass the check-failure period before the install part starts.
    runtime.advance(std::chrono::seconds(5));

    // With an update pending, the click installs instead of checking. The install fails on the
    // same endpoint, its error line follows the check's, and the item is disabled with the failure
    // text.
    app->updater().pending_update.lock()->emplace(PendingUpdate{platform::UpdateRelease{.version = "0.2.0"}, {1, 2, 3}});
    tray.click("update");
    EXPECT_THAT(process.error_lines(), ElementsAre("Penvasto: update check failed: the update endpoint is not an https address: "
                                                          "\"http://127.0.0.1:9/latest.json\"",
                                                          "Penvasto: could not install update: the update endpoint is not an https address: "
                                                          "\"http://127.0.0.1:9/latest.json\""));
    EXPECT_EQ(text("update"), "Update failed — try again later");
    EXPECT_FALSE(tray.item("update")->enabled());
    EXPECT_FALSE(app->updater().pending_update.lock()->has_value()) << "the taken update is dropped";
    EXPECT_TRUE(shell.ends().empty());

    // The failure text stays for exactly 5000 ms, then the idle text returns and the item is
    // enabled again.
    runtime.advance(std::chrono::milliseconds(4999));
    EXPECT_EQ(text("update"), "Update failed — try again later");
    runtime.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(text("update"), "Check for Updates…");
    EXPECT_TRUE(tray.item("update")->enabled());

    // The next click checks anew instead of installing.
    tray.click("update");
    // The pending update was dropped, so this click queues a new check and prints no new error
    // line.
    EXPECT_EQ(runtime.queued_tasks(), 1u);
    EXPECT_EQ(process.error_lines().size(), 2u);
}

}  // namespace
}  // namespace penvasto
