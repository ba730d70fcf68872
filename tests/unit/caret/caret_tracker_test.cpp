#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "caret/target_app.hpp"
#include "caret_fixture.hpp"

namespace penvasto {
namespace {

using namespace std::chrono_literals;
using platform::ScreenBox;
using platform::TextElementKind;
using platform::TextRect;
using ::testing::ElementsAre;
using testing::CaretFixture;
using testing::CaretWorld;
using testing::FakeDesktopWindows;
using testing::FakeTextAccessibility;
using testing::FakeTextElement;
using testing::kTargetWindow;

struct ProbeCase {
    const char* name;
    std::function<void(FakeDesktopWindows&, FakeTextAccessibility&, FakeTextElement&)> given;
    std::optional<Anchor> expected;
};

TEST(CaretProbe, FindsOnlyEditableCaretsOfOtherProcesses) {
    const auto no_caret = [](FakeDesktopWindows&, FakeTextAccessibility& a, FakeTextElement&) { a.set_caret(kTargetWindow, std::nullopt); };
    const ProbeCase cases[] = {
        {"system caret in a field", [](auto&, auto&, auto&) {}, Anchor{100, 200, 16}},
        {"no foreground window", [](FakeDesktopWindows& w, auto&, auto&) { w.set_foreground(std::nullopt); }, std::nullopt},
        {"window of the program itself", [](FakeDesktopWindows& w, auto&, auto&) { w.set_foreground(9); }, std::nullopt},
        {"no focused element", [](auto&, FakeTextAccessibility& a, auto&) { a.set_focus(nullptr); }, std::nullopt},
        {"password field", [](auto&, auto&, FakeTextElement& e) { e.password = true; }, std::nullopt},
        {"read-only field", [](auto&, auto&, FakeTextElement& e) { e.read_only = true; }, std::nullopt},
        {"kind unknown", [](auto&, auto&, FakeTextElement& e) { e.kind_answer.reset(); }, std::nullopt},
        {"other kind of element", [](auto&, auto&, FakeTextElement& e) { e.kind_answer = TextElementKind::other; }, std::nullopt},
        {"caret 10 high counts as 16",
         [](auto&, FakeTextAccessibility& a, auto&) { a.set_caret(kTargetWindow, ScreenBox{40, 50, 41, 60}); }, Anchor{40, 50, 16}},
        {"caret 17 high keeps 17",
         [](auto&, FakeTextAccessibility& a, auto&) { a.set_caret(kTargetWindow, ScreenBox{40, 50, 41, 67}); }, Anchor{40, 50, 17}},
        {"document with a caret",
         [](auto&, auto&, FakeTextElement& e) { e.kind_answer = TextElementKind::document; }, Anchor{100, 200, 16}},
        {"document without a caret",
         [&](auto& w, auto& a, FakeTextElement& e) {
             no_caret(w, a, e);
             e.kind_answer = TextElementKind::document;
         },
         std::nullopt},
        {"field without a caret: inside its right end, its height",
         [&](auto& w, auto& a, FakeTextElement& e) {
             no_caret(w, a, e);
             e.box = ScreenBox{10, 20, 310, 40};
         },
         Anchor{304, 20, 20}},
        {"field without a caret: height at most 24",
         [&](auto& w, auto& a, FakeTextElement& e) {
             no_caret(w, a, e);
             e.box = ScreenBox{10, 20, 310, 120};
         },
         Anchor{304, 20, 24}},
        {"field without a caret, no width",
         [&](auto& w, auto& a, FakeTextElement& e) {
             no_caret(w, a, e);
             e.box = ScreenBox{310, 20, 310, 40};
         },
         std::nullopt},
        {"field without a caret or bounds",
         [&](auto& w, auto& a, FakeTextElement& e) {
             no_caret(w, a, e);
             e.box.reset();
         },
         std::nullopt},
        {"line ending further right moves the anchor to its end",
         [](auto&, auto&, FakeTextElement& e) { e.line_rects = {TextRect{0, 500, 900, 16}, TextRect{20, 209.5, 330.5, 16}}; },
         Anchor{350.5, 200, 16}},
        {"line h/2 + 2 away is another line",
         [](auto&, auto&, FakeTextElement& e) { e.line_rects = {TextRect{20, 210, 330, 16}}; }, Anchor{100, 200, 16}},
        {"line ending left of the caret leaves it",
         [](auto&, auto&, FakeTextElement& e) { e.line_rects = {TextRect{20, 200, 50, 16}}; }, Anchor{100, 200, 16}},
    };
    for (const auto& c : cases) {
        FakeDesktopWindows windows;
        FakeTextAccessibility accessibility;
        auto element = std::make_shared<FakeTextElement>();
        windows.add_window(kTargetWindow, {1234, false, {}});
        windows.add_window(9, {FakeDesktopWindows::kOwnProcess, false, {}});
        windows.set_foreground(kTargetWindow);
        accessibility.set_focus(element);
        accessibility.set_caret(kTargetWindow, ScreenBox{100, 200, 101, 216});
        c.given(windows, accessibility, *element);

        const auto found = find_editable_caret(windows, accessibility);
        ASSERT_EQ(found.has_value(), c.expected.has_value()) << c.name;
        if (!found) continue;
        EXPECT_EQ(found->anchor, *c.expected) << c.name;
        EXPECT_EQ(found->window, kTargetWindow) << c.name;
        EXPECT_EQ(found->process, 1234u) << c.name;
    }
}

TEST(TargetAppNames, FileNameLowerCasedInFullAndItsStem) {
    const std::pair<std::string, std::optional<TargetApp>> cases[] = {
        {"/usr/bin/Code.exe", TargetApp{"code.exe", "Code"}},
        {"/opt/x/ÄRGER.Tar.GZ", TargetApp{"ärger.tar.gz", "ÄRGER.Tar"}},
        {"/opt/İDE", TargetApp{"i\u0307de", "İDE"}},  // full lower-casing: İ becomes i and a combining dot
        {"/home/u/.hidden", TargetApp{".hidden", ".hidden"}},
        {"/opt/bad\xff.bin", TargetApp{"bad\uFFFD.bin", "bad\uFFFD"}},
        {"plain", TargetApp{"plain", "plain"}},
        {"/usr/bin/", std::nullopt},
        {"", std::nullopt},
        {"/usr/..", std::nullopt},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(target_app_from_path(path), expected) << path;
}

TEST(HiddenApps, PrefixEntriesFoldInFullPlainEntriesInAscii) {
    struct Case {
        std::vector<std::string> entries;
        std::string id;
        bool hidden;
    };
    const Case cases[] = {
        {{"Code.EXE"}, "code.exe", true},
        {{"code"}, "code.exe", false},
        {{"code.exe "}, "code.exe", false},
        {{"idea*"}, "idea64.exe", true},
        {{"IDEA*"}, "idea64.exe", true},
        {{"idea*"}, "myidea.exe", false},
        {{"*"}, "anything.bin", true},
        {{"ÄRGER.EXE"}, "ärger.exe", false},  // plain entries fold ASCII only
        {{"ÄR*"}, "ärger.exe", true},
        {{}, "code.exe", false},
        {{"other", "code*"}, "code.exe", true},
    };
    for (const auto& c : cases) {
        std::vector<HiddenApp> entries;
        for (const auto& e : c.entries) entries.push_back(HiddenApp{e, e});
        EXPECT_EQ(is_hidden_app(entries, TargetApp{c.id, c.id}), c.hidden) << c.id << " / " << ::testing::PrintToString(c.entries);
    }
}

// The default list names applications as this system's tracker sees them.
TEST(HiddenApps, DefaultsHideEditorsTerminalsAndPasswordManagersByTheirExecutables) {
    const std::pair<const char*, bool> cases[] = {
        {"/usr/share/code/code", true},
        {"/usr/share/codium/codium", true},
        {"/usr/libexec/gnome-terminal-server", true},
        {"/usr/bin/konsole", true},
        {"/usr/bin/xterm", true},
        {"/usr/bin/kitty", true},
        {"/usr/bin/alacritty", true},
        {"/usr/bin/keepassxc", true},
        {"/opt/1Password/1password", true},
        {"/opt/Bitwarden/bitwarden", true},
        {"/usr/bin/gedit", false},
        {"/usr/lib/firefox-esr/firefox-esr", false},
    };
    const auto defaults = default_settings().hidden_apps;
    for (const auto& [path, hidden] : cases) {
        const auto app = target_app_from_path(path);
        ASSERT_TRUE(app) << path;
        EXPECT_EQ(is_hidden_app(defaults, *app), hidden) << path;
    }
}

TEST(BubblePlacement, ClampsRoundsAndScales) {
    const MonitorRect full_hd{0, 0, 1920, 1080, 1.0};
    struct Case {
        const char* name;
        Anchor anchor;
        MonitorRect monitor;
        double size;
        platform::PhysicalPosition position;
    };
    const Case cases[] = {
        {"16-pixel caret: 3 px right, centred", {100, 200, 16}, full_hd, 16, {103, 200}},
        {"tall caret: at most 32", {100, 200, 40}, full_hd, 32, {103, 204}},
        {"scale 1.5: at least 21", {100, 200, 16}, {0, 0, 1920, 1080, 1.5}, 21, {104, 198}},  // 197.5 rounds away from zero
        {"right edge holds it back", {1915, 200, 16}, full_hd, 16, {1904, 200}},
        {"top edge", {100, -10, 16}, full_hd, 16, {103, 0}},
        {"bottom edge of the full rectangle", {100, 1075, 16}, full_hd, 16, {103, 1064}},
        {"second monitor left of the first", {-500, 300, 20}, {-1280, 0, 1280, 1024, 1.0}, 20, {-497, 300}},
        {"scale that is not a number counts as 1", {100, 200, 16}, {0, 0, 1920, 1080, std::nan("")}, 16, {103, 200}},
        {"monitor lower than the bubble: its top", {100, 5, 16}, {0, 0, 1920, 10, 1.0}, 16, {103, 0}},
        {"far away saturates", {1e12, -1e12, 16}, {0, -1e13, 2e12, 2e13, 1.0}, 16, {INT32_MAX, INT32_MIN}},
    };
    for (const auto& c : cases) {
        const auto p = place_bubble(c.anchor, c.monitor);
        EXPECT_EQ(p.size, c.size) << c.name;
        EXPECT_EQ(p.window_size, (platform::PhysicalSize{static_cast<std::uint32_t>(c.size), static_cast<std::uint32_t>(c.size)})) << c.name;
        EXPECT_EQ(p.position, c.position) << c.name;
    }
}

struct CaretTrackerTest : CaretFixture {};

TEST_F(CaretTrackerTest, FirstPassAnnouncesOnceAfter150Ms) {
    focus_own_panel();  // whatever the first pass finds
    tracker();
    const auto status_changes = tray.item("permission")->calls().size();
    passes(2);
    EXPECT_THAT(runtime.manual_clock().sleeps(), ElementsAre(150ms, 150ms));
    EXPECT_EQ(events("trust-changed").size(), 1u);
    EXPECT_EQ(events("trust-changed")[0].payload, Json(true));
    EXPECT_EQ(tray.item("permission")->calls().size(), status_changes + 2) << "the ready text, once";
}

TEST_F(CaretTrackerTest, FoundPassRecordsTheTargetAndShowsTheBubbleBesideTheCaret) {
    passes(1);
    EXPECT_TRUE(caret_active());
    EXPECT_EQ(anchor(), (Anchor{100, 200, 16}));
    EXPECT_EQ(app->text_target.lock()->element, field);
    EXPECT_EQ(app->text_target.lock()->window, kTargetWindow);
    EXPECT_EQ(app->target_app.snapshot(), (TargetApp{"editor.bin", "Editor"}));
    EXPECT_THAT(bubble_calls(), ElementsAre("monitors", "set_size bubble", "set_position bubble", "show bubble"));
    EXPECT_EQ(shell.window("bubble")->size, (platform::PhysicalSize{16, 16}));
    EXPECT_EQ(shell.window("bubble")->position, (platform::PhysicalPosition{103, 200}));
    EXPECT_THAT(journal.entries(), ::testing::Contains("windows.move_to_desktop 501 2"));
    EXPECT_TRUE(events("bubble-moving").empty()) << "the first placement is no move";
}

TEST_F(CaretTrackerTest, UnchangedAnchorMakesNoWindowCallAndMovesAreAnnounced) {
    passes(1);
    const auto after_first = shell.window_calls().size();
    passes(3);
    EXPECT_EQ(shell.window_calls().size(), after_first) << "no window call, no monitor query";
    EXPECT_TRUE(events("bubble-moving").empty());

    accessibility.set_caret(kTargetWindow, ScreenBox{300, 200, 301, 216});
    passes(1);
    EXPECT_THAT(bubble_calls(), ElementsAre("monitors", "set_size bubble", "set_position bubble", "show bubble", "monitors",
                                            "set_position bubble"))
        << "same size: not set again";
    ASSERT_EQ(events("bubble-moving").size(), 1u);
    EXPECT_EQ(events("bubble-moving")[0].target, "bubble");

    accessibility.set_caret(kTargetWindow, ScreenBox{300, 200, 301, 220});  // only h changes
    passes(1);
    EXPECT_EQ(shell.window("bubble")->size, (platform::PhysicalSize{20, 20}));
    EXPECT_EQ(events("bubble-moving").size(), 2u);

    accessibility.set_caret(kTargetWindow, ScreenBox{300, 200, 301, 212});  // smaller than before
    passes(1);
    EXPECT_EQ(shell.window("bubble")->size, (platform::PhysicalSize{16, 16})) << "the bubble shrinks back";
}

TEST_F(CaretTrackerTest, MovingToAMonitorWithAnotherScaleResizesTheBubble) {
    shell.monitor_list = {platform::MonitorRect{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0},
                          platform::MonitorRect{{1920, 0, 2560, 1440}, {1920, 0, 2560, 1400}, 2.0}};
    passes(1);
    accessibility.set_caret(kTargetWindow, ScreenBox{2000, 200, 2001, 216});
    passes(1);
    EXPECT_EQ(shell.window("bubble")->size, (platform::PhysicalSize{28, 28}));
    EXPECT_EQ(shell.window("bubble")->position, (platform::PhysicalPosition{2005, 194}));
}

TEST_F(CaretTrackerTest, LosingTheCaretHidesTheBubbleOnTheFourthLostPassAndKeepsTheRecords) {
    passes(1);
    focus_own_panel();
    for (int lost = 1; lost <= 3; ++lost) {
        passes(1);
        EXPECT_TRUE(caret_active()) << lost;
        EXPECT_TRUE(bubble_visible()) << lost;
    }
    passes(1);  // 450 ms into the run
    EXPECT_FALSE(caret_active());
    EXPECT_FALSE(bubble_visible());
    EXPECT_EQ(anchor(), (Anchor{100, 200, 16}));
    EXPECT_EQ(app->text_target.lock()->element, field);
    EXPECT_EQ(app->target_app.snapshot(), (TargetApp{"editor.bin", "Editor"}));

    const auto hides = shell.window_calls().size();
    passes(2);
    EXPECT_EQ(shell.window_calls().size(), hides) << "nothing left to hide";

    windows.set_foreground(kTargetWindow);
    passes(1);
    EXPECT_TRUE(caret_active());
    EXPECT_TRUE(bubble_visible());
    EXPECT_TRUE(events("bubble-moving").empty()) << "placed afresh after it was hidden";
}

TEST_F(CaretTrackerTest, WithNothingToFollowItSleepsUntilTheFocusMoves) {
    accessibility.tell_focus_changes(&runtime.clock());
    passes(1);
    focus_own_panel();
    accessibility.signal_focus_change();  // signals while a caret is followed wake nothing later
    const auto sleeps_from = [&](std::size_t from) {
        const auto all = runtime.manual_clock().sleeps();
        return std::vector<std::chrono::milliseconds>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
    };
    passes(4);  // the lost run keeps the 150 ms rhythm until the bubble goes
    EXPECT_FALSE(caret_active());
    EXPECT_THAT(sleeps_from(1), ElementsAre(150ms, 150ms, 150ms, 150ms));

    auto before = runtime.manual_clock().sleeps().size();
    passes(1);
    EXPECT_THAT(sleeps_from(before), ElementsAre(150ms)) << "the signal given while following ends the first wait";
    before = runtime.manual_clock().sleeps().size();
    passes(2);
    EXPECT_THAT(sleeps_from(before), ElementsAre(60000ms, 60000ms))
        << "the program's own window in front: only a signalled change can bring a caret";

    // Another application in front whose toolkit may not report its focus: rechecked every 5 s.
    windows.set_foreground(kTargetWindow);
    accessibility.set_focus(nullptr);
    accessibility.signal_focus_change();
    passes(5);  // woken, one 150 ms pass, then idle again
    before = runtime.manual_clock().sleeps().size();
    passes(2);
    EXPECT_THAT(sleeps_from(before), ElementsAre(5000ms, 5000ms)) << "no signal: a pass every 5 s, one wake each";

    windows.set_foreground(std::nullopt);
    accessibility.signal_focus_change();
    passes(5);
    before = runtime.manual_clock().sleeps().size();
    passes(1);
    EXPECT_THAT(sleeps_from(before), ElementsAre(60000ms)) << "no window in front";

    accessibility.set_focus(field);
    windows.set_foreground(kTargetWindow);
    accessibility.signal_focus_change();
    before = runtime.manual_clock().sleeps().size();
    passes(2);
    EXPECT_THAT(sleeps_from(before), ElementsAre(150ms, 150ms)) << "woken at once, then following again";
    EXPECT_TRUE(caret_active());
    EXPECT_TRUE(bubble_visible());
}

TEST_F(CaretTrackerTest, ALostRunEndsWithAFoundPass) {
    passes(1);
    focus_own_panel();
    passes(3);
    windows.set_foreground(kTargetWindow);
    passes(1);
    focus_own_panel();
    passes(3);  // a new run: 300 ms
    EXPECT_TRUE(bubble_visible());
    EXPECT_TRUE(caret_active());
}

TEST_F(CaretTrackerTest, PasswordFieldIsLostAndKeepsThePreviousTarget) {
    passes(1);
    auto password = std::make_shared<FakeTextElement>();
    password->password = true;
    accessibility.set_focus(password);
    passes(4);
    EXPECT_FALSE(bubble_visible());
    EXPECT_EQ(app->text_target.lock()->element, field);
}

TEST_F(CaretTrackerTest, HiddenApplicationsHideTheBubbleButStillTrackTheCaret) {
    struct Case {
        const char* name;
        std::vector<HiddenApp> hidden;
        bool show_bubble;
        std::optional<std::string> path;
        bool visible;
    };
    const Case cases[] = {
        {"ASCII-folded entry", {{"EDITOR.BIN", "Editor"}}, true, "/opt/editor/Editor.bin", false},
        {"prefix entry", {{"edi*", "Editor"}}, true, "/opt/editor/Editor.bin", false},
        {"star alone", {{"*", ""}}, true, "/opt/editor/Editor.bin", false},
        {"other application", {{"code.exe", "Code"}}, true, "/opt/editor/Editor.bin", true},
        {"bubble switched off", {}, false, "/opt/editor/Editor.bin", false},
        {"unreadable executable is never hidden", {{"*", ""}}, true, std::nullopt, true},
    };
    for (const auto& c : cases) {
        CaretWorld w;
        w.windows.set_path(testing::kTargetProcess, c.path);
        w.tracker();
        {
            auto s = w.app->state().current_settings.lock();
            s->hidden_apps = c.hidden;
            s->show_bubble = c.show_bubble;
        }
        w.passes(1);
        EXPECT_EQ(w.bubble_visible(), c.visible) << c.name;
        EXPECT_TRUE(w.caret_active()) << c.name;
        w.accessibility.set_caret(kTargetWindow, ScreenBox{150, 200, 151, 216});
        w.passes(1);
        EXPECT_EQ(w.anchor(), (Anchor{150, 200, 16})) << c.name << ": the anchor follows the caret";
    }
}

TEST_F(CaretTrackerTest, HidingAnApplicationHidesTheShownBubbleAtOnce) {
    passes(1);
    ASSERT_TRUE(bubble_visible());
    app->state().current_settings.lock()->hidden_apps = {HiddenApp{"editor.bin", "Editor"}};
    passes(1);
    EXPECT_FALSE(bubble_visible());
    app->state().current_settings.lock()->hidden_apps.clear();
    passes(1);
    EXPECT_TRUE(bubble_visible());
}

TEST_F(CaretTrackerTest, WithoutABubbleWindowNothingIsTracked) {
    started();
    shell.destroy_window("bubble");
    track_caret(*app);  // returns at once
    EXPECT_TRUE(runtime.manual_clock().sleeps().empty());
}

}  // namespace
}  // namespace penvasto
