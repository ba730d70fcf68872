/*
 * Tests the save_prefs and get_settings commands on a started CoreWorld. Each save_prefs case
 * starts a fresh world from base_settings, sends one prefs object, and checks five things: memory,
 * the saved file, the tray check mark, the prefs-changed event and the appearances passed to the
 * toolkit. Each is compared against base_settings plus the change that case expects. Rejected
 * shortcut lists and a failed file write show which effects still happen. The get_settings tests
 * pin the JSON view: fifteen members, the account shown only as a flag, and no device id.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "core_fixture.hpp"

namespace penvasto {
namespace {

using testing::CoreFixture;
using testing::CoreWorld;
using testing::Emitted;

// The successful answer: first member true, second a JSON null. save_prefs gives it even when
// every key in the case was refused.
const std::pair<bool, Json> kNull{true, Json(nullptr)};

// The language and one-entry shortcut list differ from the defaults, so a case that changes them
// can be told apart from one that leaves them alone.
Settings base_settings() {
    Settings s = default_settings();
    s.device_id = "d";
    s.onboarded = true;
    s.language = "de";
    s.shortcuts = std::vector<ShortcutButton>{{"s0", "Fix", "Fix it"}};
    return s;
}

struct PreferenceCommandsTest : CoreFixture {};

TEST_F(PreferenceCommandsTest, SavePrefsTakesOnlyAllowedValues) {
    struct Case {
        const char* prefs;
        // Edits a copy of base_settings into the expected result; none means every member must
        // stay as it was.
        std::function<void(Settings&)> expect;  // the change from base_settings()
    };
    auto none = [](Settings&) {};
    // Per the cases, theme, appearance and cursorIcon are each judged on their own and need exact
    // lower-case names ("Ocean" and "Dark" are refused). showBubble must be a JSON bool. language
    // may be empty or up to 12 characters: "abcdefghijkl" (12) is kept, while 13 characters, an
    // underscore, a space, a non-ASCII letter or null are refused. Snake-case or unknown keys and
    // a non-object prefs value change nothing.
    const std::vector<Case> cases = {
        {R"({"theme": "ocean"})", [](Settings& s) { s.theme = "ocean"; }},
        {R"({"theme": "Ocean"})", none},
        {R"({"theme": "ink", "appearance": "dark", "cursorIcon": "feather"})",
         [](Settings& s) { s.theme = "ink"; s.appearance = "dark"; s.cursor_icon = "feather"; }},
        {R"({"appearance": "Dark", "cursorIcon": "quill", "theme": 5})", none},
        {R"({"showBubble": false})", [](Settings& s) { s.show_bubble = false; }},
        {R"({"showBubble": "false"})", none},
        {R"({"language": "zh-Hant"})", [](Settings& s) { s.language = "zh-Hant"; }},
        {R"({"language": "abcdefghijkl"})", [](Settings& s) { s.language = "abcdefghijkl"; }},
        {R"({"language": ""})", [](Settings& s) { s.language = ""; }},
        {R"({"language": "pt_BR"})", none},
        {R"({"language": "fr-é"})", none},
        {R"({"language": "abcdefghijklm"})", none},
        {R"({"language": "en US"})", none},
        {R"({"language": null})", none},
        {R"({"shortcuts": null})", [](Settings& s) { s.shortcuts.reset(); }},
        {R"({"shortcuts": []})", [](Settings& s) { s.shortcuts = std::vector<ShortcutButton>{}; }},
        {R"({"shortcuts": [{"id": "c1", "label": "L", "prompt": "P", "extra": 1}, ["c2", "M", "Q"]]})",
         [](Settings& s) { s.shortcuts = std::vector<ShortcutButton>{{"c1", "L", "P"}, {"c2", "M", "Q"}}; }},
        {R"({"show_bubble": false, "Theme": "ink", "onboarded": false, "device_id": "x"})", none},
        // The list kept is the list judged.
        {R"({"shortcuts": [{"id": "a", "id": "b", "label": "L", "prompt": "P"}], "shortcuts": [["c3", "N", "R"]]})",
         [](Settings& s) { s.shortcuts = std::vector<ShortcutButton>{{"c3", "N", "R"}}; }},
        {"null", none},
        {"5", none},
        {R"("theme")", none},
        {R"([{"theme": "ink"}])", none},
    };
    // A world per case keeps the tray, the event log and the toolkit record holding only this
    // call's effects.
    for (const auto& c : cases) {
        CoreWorld w;
        w.given_settings(base_settings());
        w.started();
        // With the file gone, on_disk can equal expected only if save_prefs wrote it again, even
        // for cases that changed nothing.
        std::filesystem::remove(w.settings_path());
        auto r = w.call("save_prefs", std::string(R"({"prefs": )") + c.prefs + "}");
        Settings expected = base_settings();
        c.expect(expected);
        EXPECT_EQ(r->answer(), kNull) << c.prefs;
        EXPECT_EQ(w.settings(), expected) << c.prefs;
        EXPECT_EQ(w.on_disk(), expected) << c.prefs << ": saved every time";
        EXPECT_EQ(w.tray.item("toggle")->checked(), expected.show_bubble) << c.prefs;
        // Exactly one prefs-changed goes to every page ("*") with a null payload, whether or not
        // anything changed.
        EXPECT_THAT(w.events("prefs-changed"), ::testing::ElementsAre(Emitted{"*", "prefs-changed", nullptr})) << c.prefs;
        // The toolkit hears of an appearance that was taken, after the one set-up gave it.
        std::vector<std::string> told;
        // Only the name half of each recorded pair is compared. Set-up always reports "system"
        // first. A second entry appears only when the saved appearance is not "system": the "dark"
        // case gives {"system","dark"}, the refused "Dark" gives {"system"}.
        for (const auto& told_one : w.shell.native_appearances) told.push_back(told_one.first);
        std::vector<std::string> want = {"system"};
        if (expected.appearance != "system") want.push_back(expected.appearance);
        EXPECT_EQ(told, want) << c.prefs;
    }
}

// showBubble equal to the current value still reaches the tray: exactly one set_checked call is
// recorded.
TEST_F(PreferenceCommandsTest, ShowBubbleSetsTheCheckMarkEvenWithoutAChange) {
    started();
    auto toggle = tray.item("toggle");
    call("save_prefs", R"({"prefs": {"showBubble": true}})");
    EXPECT_EQ(toggle->calls(), std::vector<std::string>{"set_checked"});
}

TEST_F(PreferenceCommandsTest, RejectedShortcutsAnswerTheReadersTextWithoutSaveOrEvent) {
    struct Case {
        const char* shortcuts;
        std::string text;
    };
    // Each text is the reader's own error message, answered unchanged as the error string.
    const std::vector<Case> cases = {
        {"5", "invalid type: integer `5`, expected a sequence"},
        {R"({"id": "a"})", "invalid type: map, expected a sequence"},
        {R"([["a", "b"]])", "invalid length 2, expected struct ShortcutButton with 3 elements"},
        {R"([{"id": "a", "label": "b"}])", "missing field `prompt`"},
        {R"([{"id": "a", "label": "b", "prompt": 3}])", "invalid type: integer `3`, expected a string"},
        {R"([{"id": "a", "id": "b", "label": "c", "prompt": "d"}])", "duplicate field `id`"},
        {R"([["a", "b", "c"], null])", "invalid type: null, expected struct ShortcutButton"},
    };
    for (const auto& c : cases) {
        CoreWorld w;
        w.given_settings(base_settings());
        w.started();
        // theme and showBubble precede shortcuts in the object, so they are applied before the
        // shortcut list fails.
        auto r = w.call("save_prefs", std::string(R"({"prefs": {"theme": "ink", "showBubble": false, "shortcuts": )") + c.shortcuts + "}}");
        EXPECT_EQ(r->answer(), std::pair(false, Json(c.text))) << c.shortcuts;
        // The members before it changed in memory; the file and the pages know nothing.
        EXPECT_EQ(w.settings().theme, "ink");
        EXPECT_FALSE(w.settings().show_bubble);
        // The check mark already followed the new show_bubble even though the save was abandoned.
        EXPECT_FALSE(w.tray.item("toggle")->checked());
        EXPECT_EQ(w.settings().shortcuts, base_settings().shortcuts);
        EXPECT_EQ(w.on_disk(), base_settings());
        EXPECT_TRUE(w.events("prefs-changed").empty());
    }
}

// A plain file put where the settings folder was makes the write fail. The answer is false with a
// non-empty message, memory keeps "rose", and no event is sent.
TEST_F(PreferenceCommandsTest, AFailedSaveKeepsMemoryAndSendsNoEvent) {
    started();
    std::filesystem::remove_all(settings_path().parent_path());
    testing::write_file(tmp.path() / "com.penvasto.desktop", "x");
    auto r = call("save_prefs", R"({"prefs": {"theme": "rose"}})");
    EXPECT_FALSE(r->answer().first);
    EXPECT_FALSE(r->answer().second.get<std::string>().empty());
    EXPECT_EQ(settings().theme, "rose");
    EXPECT_TRUE(events("prefs-changed").empty());
}

// The dump is compared whole, so key order, the escaped quote and newline in the shortcut texts,
// and the build's site URL all count.
TEST_F(PreferenceCommandsTest, SettingsViewListsFifteenMembersInNameOrder) {
    Settings s = base_settings();
    s.hidden_apps = {{"code.exe", "Visual Studio Code"}, {"jet*", "JetBrains"}};
    s.appearance = "dark";
    s.theme = "rose";
    s.cursor_icon = "wand";
    s.shortcuts = std::vector<ShortcutButton>{{"c1", "Shorter \"please\"", "Make it\nshorter"}};
    given_settings(s);
    started();
    const std::string site = build::kSiteUrl;
    EXPECT_EQ(call("get_settings")->answer().second.dump(),
              R"({"appearance":"dark","currentApp":null,"cursorIcon":"wand","hiddenApps":[{"id":"code.exe","name":"Visual Studio Code"},)"
              R"({"id":"jet*","name":"JetBrains"}],"language":"de","needsPermission":false,"onboarded":true,"platform":"linux",)"
              R"("shortcut":"Ctrl + Shift + Space","shortcuts":[{"id":"c1","label":"Shorter \"please\"","prompt":"Make it\nshorter"}],)"
              R"("showBubble":true,"signedIn":false,"siteUrl":")" + site + R"(","theme":"rose","trusted":true})");
}

// current_app is set directly under its lock after start. The view still has 15 members with
// shortcuts reset (shown as null, not dropped), and neither the token nor the device id appears
// anywhere in its text.
TEST_F(PreferenceCommandsTest, SettingsViewReportsTheLastApplicationAndTheAccountOnlyAsAFlag) {
    Settings s = base_settings();
    s.shortcuts.reset();
    s.device_id = "feedfacefeedfacefeedfacefeedface";
    s.account_token = "secret-token";
    given_settings(s);
    started();
    *app->state().current_app.lock() = TargetApp{"notepad.exe", "Notepad"};
    const Json view = call("get_settings")->answer().second;
    EXPECT_EQ(view.size(), 15u);
    EXPECT_EQ(view["currentApp"], (Json{{"id", "notepad.exe"}, {"name", "Notepad"}}));
    EXPECT_EQ(view["shortcuts"], nullptr);
    EXPECT_EQ(view["signedIn"], true);
    EXPECT_EQ(view.dump().find("secret-token"), std::string::npos);
    EXPECT_EQ(view.dump().find(settings().device_id), std::string::npos);
}

}  // namespace
}  // namespace penvasto
