// Capture, paste-back and the routines beneath them, on the fakes: every
// wait shows as a sleep of the manual clock, every action in the journal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "caret/assistant.hpp"
#include "caret/text_capture.hpp"
#include "caret/text_target.hpp"
#include "caret_fixture.hpp"

namespace penvasto {
namespace {

using namespace std::chrono_literals;
using platform::ChordKey;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::CaretFixture;
using testing::CaretWorld;
using testing::FakeClipboard;
using testing::kTargetWindow;

// Keeps only the entries that begin with the prefix, in their journal order, so one kind of action
// (keys, windows, clipboard) can be checked without the interleaved sleeps and other actions.
std::vector<std::string> with_prefix(const std::vector<std::string>& entries, std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& e : entries)
        if (e.starts_with(prefix)) out.push_back(e);
    return out;
}

// refocus_target polls the foreground after raising the target: each failed test is followed by a
// 20ms sleep, and a success by one 60ms sleep. A target that never comes to the front costs 30
// tests and 30 × 20ms = 600ms, and the call returns false. With no recorded target it neither
// tests nor sleeps.
TEST(RefocusTarget, TestsTheForegroundUpTo30TimesAndWaitsAfterSuccess) {
    struct Case {
        const char* name;
        std::function<void(CaretWorld&)> given;
        bool in_front;
        int tests;
        std::vector<std::chrono::milliseconds> sleeps;
    };
    // The full failure schedule: thirty 20ms waits and no 60ms, because the 60ms wait follows only
    // a success.
    std::vector<std::chrono::milliseconds> thirty_tests(30, 20ms);
    const Case cases[] = {
        {"no target recorded", [](CaretWorld& w) { *w.app->text_target.lock() = TextTarget{}; }, false, 0, {}},
        {"already in front", [](CaretWorld& w) { w.windows.set_foreground(kTargetWindow); }, true, 1, {60ms}},
        {"in front on the third test", [](CaretWorld& w) { w.windows.raise_lag = 2; }, true, 3, {20ms, 20ms, 60ms}},
        {"never in front", [](CaretWorld& w) { w.windows.raise_refused = true; }, false, 30, thirty_tests},
    };
    // Each case gets a fresh world. The target is recorded before the own panel takes focus, so
    // refocusing has real work to do. given runs last so it can override that setup, for example
    // by erasing the target.
    for (const auto& c : cases) {
        CaretWorld w;
        w.started();
        w.record_target();
        w.focus_own_panel();
        c.given(w);
        // Setup also queries the foreground, so only the queries made by refocus_target itself are
        // counted.
        const int queries_before = w.windows.foreground_queries();
        EXPECT_EQ(refocus_target(*w.app), c.in_front) << c.name;
        EXPECT_EQ(w.windows.foreground_queries() - queries_before, c.tests) << c.name;
        // The manual clock records sleeps instead of waiting. Because the whole list is compared,
        // any extra wait anywhere would fail the case.
        EXPECT_EQ(w.runtime.manual_clock().sleeps(), c.sleeps) << c.name;
    }
}

struct TextTargetTest : CaretFixture {};

// The window is registered as minimised (the true flag) on desktop 2. Restore must come before
// raise in the windows journal, and refocusing still succeeds.
TEST_F(TextTargetTest, AMinimisedTargetIsRestoredBeforeItIsRaised) {
    started();
    record_target();
    windows.add_window(kTargetWindow, {testing::kTargetProcess, true, platform::DesktopId{"2"}});
    EXPECT_TRUE(refocus_target(*app));
    EXPECT_THAT(with_prefix(journal.entries(), "windows."), ElementsAre("windows.restore 7", "windows.raise 7"));
}

// With no target recorded, neither refocusing nor moving the panel to the target's desktop touches
// any platform fake; the journal stays empty.
TEST_F(TextTargetTest, NothingWithoutARecordedTarget) {
    started();
    move_to_target_desktop(*app, "chat");
    EXPECT_FALSE(refocus_target(*app));
    EXPECT_THAT(journal.entries(), IsEmpty());
}

// Chords are sent with Ctrl one at a time, each followed by its own 60ms wait, never batched.
TEST_F(TextTargetTest, ChordsComeOneByOneEachFollowedBy60Ms) {
    started();
    send_key_chords(*app, {ChordKey::A, ChordKey::C});
    EXPECT_THAT(journal.entries(), ElementsAre("keys.ctrl+A", "clock.sleep 60ms", "keys.ctrl+C", "clock.sleep 60ms"));
}

// The clipboard is cleared before the copy chord. An application that copies nothing then leaves
// it empty, and the read answers "" rather than the stale "old". The read waits 60ms after the
// chord plus another 150ms.
TEST_F(TextTargetTest, CopyWithNothingSelectedAnswersEmptyNotTheOldClipboard) {
    started();
    (void)clipboard.set_text("old");
    journal.clear();
    EXPECT_EQ(copy_via_clipboard(*app, {ChordKey::C}), "");
    EXPECT_THAT(journal.entries(), ElementsAre("clipboard.clear", "keys.ctrl+C", "clock.sleep 60ms", "clock.sleep 150ms", "clipboard.read"));

    // Same call with a selection in the fake editor: the copied text comes back.
    editor.text = editor.selected = "picked";
    EXPECT_EQ(copy_via_clipboard(*app, {ChordKey::C}), "picked");
}

// Rectangles are x, y, width, height plus a scale. A point belongs to a monitor when left/top ≤
// point < right/bottom. So x = 1920 falls on the second monitor, while x = 4480 (1920 + 2560) and
// y = 1080 fall outside their monitors and fall back to the first. With no monitors at all, a 1440
// × 900 rectangle at scale 1.0 is used for both full and work area.
TEST(MonitorRectAt, FirstMonitorHoldingThePointElseTheFirst) {
    const std::vector<platform::MonitorRect> two = {
        {{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0},
        {{1920, 0, 2560, 1440}, {1920, 30, 2560, 1410}, 1.5},
    };
    // Expected results are in the flat form, carrying the chosen monitor's scale alongside either
    // its full or its work rectangle.
    const MonitorRect first{0, 0, 1920, 1080, 1.0};
    const MonitorRect second{1920, 0, 2560, 1440, 1.5};
    struct Case {
        double x, y;
        bool work_area;
        std::vector<platform::MonitorRect> monitors;
        MonitorRect expected;
    };
    const Case cases[] = {
        {10, 10, false, two, first},
        {10, 10, true, two, {0, 0, 1920, 1040, 1.0}},
        {1920, 5, false, two, second},  // the first's right edge is the second's start
        {2000, 100, true, two, {1920, 30, 2560, 1410, 1.5}},
        {4480, 5, false, two, first},   // right edge of the last monitor
        {5, 1080, false, two, first},   // bottom edge
        {-1, -1, false, two, first},
        {100, 100, false, {}, {0, 0, 1440, 900, 1.0}},
        {100, 100, true, {}, {0, 0, 1440, 900, 1.0}},
    };
    // The monitor list is replaced after start-up, so each case sees exactly its own list.
    for (const auto& c : cases) {
        CaretWorld w;
        w.started();
        w.shell.monitor_list = c.monitors;
        EXPECT_EQ(monitor_rect_at(*w.app, c.x, c.y, c.work_area), c.expected) << c.x << "," << c.y << " work " << c.work_area;
    }
}

// --- the opening -------------------------------------------------------------

struct OpenAssistantTest : CaretFixture {
    // One found pass in the editor, then the panel in front with the given clipboard.
    void caret_in_editor(std::optional<std::string> clip = "user clip") {
        // One pass that finds the caret, then the panel takes focus. The clipboard is seeded (or
        // emptied when clip is nullopt) and the journal cleared, so assertions see only what
        // opening does.
        passes(1);
        focus_own_panel();
        if (clip)
            (void)clipboard.set_text(*clip);
        else
            (void)clipboard.clear();
        journal.clear();
    }
    // Exactly one assistant-open event is expected. A null Json is returned on failure so callers
    // that index the payload do not break on an empty list.
    Json opened() {
        open_assistant(*app);
        auto sent = events("assistant-open");
        EXPECT_EQ(sent.size(), 1u);
        return sent.empty() ? Json() : sent.back().payload;
    }
};

// Without an active caret the payload says mode none with canReplace false. The panel is centred,
// shown unfocused and then focused. No clipboard or key action happens at all.
TEST_F(OpenAssistantTest, WithoutAnActiveCaretNothingIsCapturedAndThePanelIsCentred) {
    started();
    (void)clipboard.set_text("user clip");
    journal.clear();
    const Json payload = opened();
    EXPECT_EQ(payload.dump(), R"({"canReplace":false,"mode":"none","text":"","trusted":true})");
    EXPECT_EQ(app->state().capture_mode.snapshot(), CaptureMode::none);
    EXPECT_EQ(app->state().current_app.snapshot(), std::nullopt);
    EXPECT_THAT(shell.window_calls(), ElementsAre("hide bubble", "center chat", "show_unfocused chat", "set_focus chat"));
    EXPECT_THAT(journal.entries(), IsEmpty()) << "clipboard untouched, no keys";
}

// Four more passes follow the found one. Even with a selection in the field, opening captures
// nothing and records no current app.
TEST_F(OpenAssistantTest, AfterALostRunTheRecordedTargetIsNotUsed) {
    caret_in_editor();
    passes(4);
    field->selection = "world";
    EXPECT_EQ(opened()["mode"], "none");
    EXPECT_EQ(app->state().current_app.snapshot(), std::nullopt);
}

// The cases trace the capture order. A non-blank accessibility selection comes first, then the
// field value, then the document. After that come Ctrl+C of the selection, and finally Ctrl+A plus
// Ctrl+C of everything. Every case restores "user clip" and records the editor as the current app.
TEST_F(OpenAssistantTest, CaptureTakesTheSelectionThenTheWholeTextThenTheClipboard) {
    struct Case {
        const char* name;
        std::function<void(testing::FakeTextElement&, testing::StandInEditor&)> given;
        CaptureMode mode;
        std::string text;
        std::vector<std::string> keys;
    };
    const Case cases[] = {
        {"selection", [](auto& f, auto&) { f.selection = "world "; }, CaptureMode::selection, "world ", {}},
        {"blank selection: the value",
         [](auto& f, auto&) {
             // Spaces, a no-break space and a newline still count as blank, so the selection is
             // skipped.
             f.selection = " \u00a0\n";
             f.value_text = "hello world";
             // The document is filled but not taken, which shows that a present value stops the
             // search before the document.
             f.document = "not asked";
         },
         CaptureMode::all, "hello world", {}},
        {"no value: the document", [](auto& f, auto&) { f.document = "the doc"; }, CaptureMode::all, "the doc", {}},
        {"empty value wins over the document, then the clipboard copy of the selection",
         [](auto& f, auto& e) {
             // An empty but present value also stops the accessibility search, even though the
             // document has text. Capture then falls through to the clipboard copy, which finds
             // "def" selected.
             f.value_text = "";
             f.document = "doc";
             e.text = "abc def";
             e.selected = "def";
         },
         CaptureMode::selection, "def", {"keys.ctrl+C"}},
        {"nothing selected: select all and copy",
         [](auto&, auto& e) { e.text = "abc"; }, CaptureMode::all, "abc", {"keys.ctrl+C", "keys.ctrl+A", "keys.ctrl+C"}},
        {"empty field", [](auto&, auto&) {}, CaptureMode::none, "", {"keys.ctrl+C", "keys.ctrl+A", "keys.ctrl+C"}},
    };
    for (const auto& c : cases) {
        CaretWorld w;
        w.passes(1);
        w.focus_own_panel();
        (void)w.clipboard.set_text("user clip");
        c.given(*w.field, w.editor);
        w.journal.clear();
        open_assistant(*w.app);
        const auto sent = w.events("assistant-open");
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(sent[0].payload, (Json{{"canReplace", true}, {"mode", capture_mode_name(c.mode)}, {"text", c.text}, {"trusted", true}}))
            << c.name;
        EXPECT_EQ(w.app->state().capture_mode.snapshot(), c.mode) << c.name;
        EXPECT_EQ(with_prefix(w.journal.entries(), "keys."), c.keys) << c.name;
        EXPECT_EQ(w.clipboard.text(), "user clip") << c.name << ": the user's clipboard text is back";
        EXPECT_EQ(w.app->state().current_app.snapshot(), (TargetApp{"editor.bin", "Editor"})) << c.name;
    }
}

// Three clipboard outcomes after capture: a clipboard that held no text is cleared again; a
// refused raise means no capture and no change; and a copy made by the user during capture is kept
// instead of being overwritten by the restore.
TEST_F(OpenAssistantTest, ClipboardCaptureLeavesTheClipboardAsTheUserHadIt) {
    struct Case {
        const char* name;
        std::optional<std::string> before;
        std::function<void(CaretWorld&)> given;
        CaptureMode mode;
        std::optional<std::string> after;
    };
    const Case cases[] = {
        {"held no text: cleared again", std::nullopt, [](CaretWorld&) {}, CaptureMode::all, std::nullopt},
        {"target not in front: untouched", "user clip",
         [](CaretWorld& w) { w.windows.raise_refused = true; }, CaptureMode::none, "user clip"},
        {"the user copies meanwhile: their copy stays", "user clip",
         [](CaretWorld& w) {
             // The read counter lives in the mutable lambda. On the third read, right after the
             // last copy is read, new text is put on the clipboard as if the user had copied.
             w.clipboard.after_read = [&w, reads = 0]() mutable {
                 if (++reads == 3) (void)w.clipboard.set_text("copied meanwhile");  // right after the last copy was read
             };
         },
         CaptureMode::all, "copied meanwhile"},
    };
    for (const auto& c : cases) {
        CaretWorld w;
        w.passes(1);
        w.focus_own_panel();
        w.editor.text = "abc";
        // A nullopt before leaves the world's clipboard as created, with no text on it.
        if (c.before) (void)w.clipboard.set_text(*c.before);
        c.given(w);
        open_assistant(*w.app);
        EXPECT_EQ(w.app->state().capture_mode.snapshot(), c.mode) << c.name;
        EXPECT_EQ(w.clipboard.text(), c.after) << c.name;
    }
}

// Forms the user may have copied, as a desktop offers them.
const platform::ClipboardContent kImage = {{"image/png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)}};
// Two forms of one copy, HTML and plain text; both must come back unchanged.
const platform::ClipboardContent kRichText = {{"text/html", "<b>bold</b> words"},
                                              {FakeClipboard::kTextFormat, "bold words"}};
// A file copy offered in two forms, both of which must survive capture.
const platform::ClipboardContent kFileList = {{"x-special/gnome-copied-files", "copy\nfile:///home/user/a.txt"},
                                              {"text/uri-list", "file:///home/user/a.txt\r\n"}};

// Any clipboard content, binary or multi-form, must come back byte for byte. Content that cannot
// be kept whole stops the clipboard route before any key is sent or anything is set on the
// clipboard. Capture mode is then none and the text is empty.
TEST_F(OpenAssistantTest, ClipboardOfAnyKindIsBackAfterTheCaptureOrNotUsed) {
    struct Case {
        const char* name;
        platform::ClipboardContent before;
        std::string field;
        std::function<void(CaretWorld&)> given;
        CaptureMode mode;
        bool keys_sent;
    };
    // The image alone is kClipboardKeepLimit bytes; the extra text form pushes the total past the
    // limit.
    const platform::ClipboardContent too_large = {{"image/png", std::string(kClipboardKeepLimit, 'p')},
                                                  {FakeClipboard::kTextFormat, "x"}};
    const Case cases[] = {
        {"image, empty field", kImage, "", [](CaretWorld&) {}, CaptureMode::none, true},
        {"image, text captured", kImage, "abc", [](CaretWorld&) {}, CaptureMode::all, true},
        {"html and text", kRichText, "abc", [](CaretWorld&) {}, CaptureMode::all, true},
        {"file list", kFileList, "", [](CaretWorld&) {}, CaptureMode::none, true},
        {"over the size limit: not used", too_large, "abc", [](CaretWorld&) {}, CaptureMode::none, false},
        {"a form that cannot be read: not used", kRichText, "abc",
         [](CaretWorld& w) { w.clipboard.unreadable = "text/html"; }, CaptureMode::none, false},
    };
    for (const auto& c : cases) {
        CaretWorld w;
        w.passes(1);
        w.focus_own_panel();
        w.editor.text = c.field;
        w.clipboard.set_content(c.before);
        c.given(w);
        w.journal.clear();
        open_assistant(*w.app);
        EXPECT_EQ(w.app->state().capture_mode.snapshot(), c.mode) << c.name;
        // Mode none must send empty text, never the clipboard's or the field's text.
        EXPECT_EQ(w.events("assistant-open").at(0).payload["text"], c.mode == CaptureMode::none ? "" : c.field) << c.name;
        EXPECT_EQ(!with_prefix(w.journal.entries(), "keys.").empty(), c.keys_sent) << c.name;
        if (!c.keys_sent) {
            EXPECT_THAT(with_prefix(w.journal.entries(), "clipboard.set"), IsEmpty()) << c.name;
        }
        // Compared with == over all forms, so a lost or altered form fails the case.
        EXPECT_TRUE(w.clipboard.content() == c.before) << c.name << ": every form is back, byte for byte";
    }
}

// Like the text case above: the image read before capture is not written back once the user has
// replaced it on the third read.
TEST_F(OpenAssistantTest, AnImageReplacedByTheUserMeanwhileIsNotPutBack) {
    caret_in_editor();
    clipboard.set_content(kImage);
    clipboard.after_read = [this, reads = 0]() mutable {
        if (++reads == 3) (void)clipboard.set_text("copied meanwhile");
    };
    editor.text = "abc";
    EXPECT_EQ(opened()["mode"], "all");
    EXPECT_EQ(clipboard.text(), "copied meanwhile");
}

// When the clipboard cannot be read, capture gives up before raising the target or sending keys,
// and reports mode none.
TEST_F(OpenAssistantTest, AnUnreadableClipboardIsNotTouched) {
    caret_in_editor();
    editor.text = "abc";
    clipboard.fail = "clipboard owned by a hung program";
    EXPECT_EQ(opened()["mode"], "none");
    EXPECT_THAT(with_prefix(journal.entries(), "keys."), IsEmpty());
    EXPECT_THAT(with_prefix(journal.entries(), "windows.raise"), IsEmpty());
}

// A selection read through accessibility needs no clipboard at all. The bubble is hidden exactly
// once, and focusing the panel is the last window call.
TEST_F(OpenAssistantTest, AccessibilityReadsHappenBeforeAnyKeyAndTheBubbleHidesFirst) {
    caret_in_editor();
    field->selection = "world";
    EXPECT_EQ(opened().dump(), R"({"canReplace":true,"mode":"selection","text":"world","trusted":true})");
    EXPECT_EQ(shell.window_calls().back(), "set_focus chat");
    const auto calls = shell.window_calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "hide bubble"), 1);
    EXPECT_THAT(with_prefix(journal.entries(), "clipboard."), IsEmpty());
}

// The panel comes up while the text is taken: blank before it shows, without the focus the
// copy chords need in the application, and focused only once the new text goes out.
TEST_F(OpenAssistantTest, ThePanelShowsBlankAndUnfocusedDuringTheCaptureAndFocusedWithTheText) {
    // Each hook marks the first moment capture touches the application: an accessibility read, or
    // a key chord. At that moment the shell timeline is snapshotted.
    struct Case {
        const char* name;
        std::function<void(CaretWorld&, std::function<void()>)> capture_hook;
        std::string text;
    };
    const Case cases[] = {
        {"accessibility",
         [](CaretWorld& w, std::function<void()> seen) {
             w.field->selection = "world";
             // Any read of the field counts as the capture starting.
             w.field->on_read = [seen](std::string_view) { seen(); };
         },
         "world"},
        {"clipboard",
         [](CaretWorld& w, std::function<void()> seen) {
             w.editor.text = "abc";
             // The chord is still passed to the editor so the copy works; only its timing is
             // observed.
             w.keys.on_chord = [&w, seen](platform::ChordKey key) {
                 seen();
                 w.editor.on_chord(key);
             };
         },
         "abc"},
    };
    for (const auto& c : cases) {
        CaretWorld w;
        w.passes(1);
        w.focus_own_panel();
        (void)w.clipboard.set_text("user clip");
        // What the shell saw from `from` on.
        const auto since = [&w](std::size_t from) {
            const auto all = w.shell.timeline();
            return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
        };
        // Timeline length before opening; only entries from here on are compared.
        const std::size_t before = w.shell.timeline().size();
        std::optional<std::vector<std::string>> during;
        // Only the first capture action is recorded, so later reads or chords do not move the
        // snapshot.
        c.capture_hook(w, [&] {
            if (!during) during = since(before);
        });
        open_assistant(*w.app);
        ASSERT_TRUE(during) << c.name;
        // By the first capture action the panel must already be positioned and shown, but not
        // focused. Focus would take the copy chords away from the application.
        EXPECT_THAT(*during, ElementsAre("hide bubble", "emit chat assistant-opening", "monitors", "outer_size chat",
                                         "set_position chat", "show_unfocused chat"))
            << c.name;
        // Focus and the open event come only after capture, in that order. The event is addressed
        // to "*".
        EXPECT_THAT(since(before + during->size()), ElementsAre("set_focus chat", "emit * assistant-open")) << c.name;
        // The opening event carries no payload, so the panel starts blank.
        EXPECT_EQ(w.events("assistant-opening").at(0).payload, Json()) << c.name;
        EXPECT_EQ(w.events("assistant-open").at(0).payload["text"], c.text) << c.name;
    }
}

// Positions are centred in the caret monitor's work area. For example, (1920 − 400) / 2 = 760 and
// (1040 − 600) / 2 = 220. On the second monitor: 1920 + (2560 − 400) / 2 = 3000 and 30 + (1370 −
// 600) / 2 = 415. An unreadable size counts as 420 × 560, giving 750, 240. A panel larger than the
// work area goes to its corner.
TEST_F(OpenAssistantTest, PanelCentredOnTheCaretMonitorsWorkAreaAndMovedToTheTargetsDesktop) {
    struct Case {
        const char* name;
        double caret_x;
        std::optional<platform::PhysicalSize> panel;  // absent: cannot be read
        std::vector<platform::MonitorRect> monitors;
        platform::PhysicalPosition expected;
    };
    const std::vector<platform::MonitorRect> two = {
        {{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0},
        {{1920, 0, 2560, 1440}, {1920, 30, 2560, 1370}, 1.0},
    };
    const Case cases[] = {
        {"first monitor", 100, platform::PhysicalSize{400, 600}, two, {760, 220}},
        {"size unknown: 420 x 560", 100, std::nullopt, two, {750, 240}},
        {"larger than the work area: its corner", 100, platform::PhysicalSize{3000, 1200}, two, {0, 0}},
        {"second monitor", 2000, platform::PhysicalSize{400, 600}, two, {3000, 415}},
        {"caret on no monitor: the first", -50, platform::PhysicalSize{400, 600}, two, {760, 220}},
        {"no monitors: 1440 x 900", 100, platform::PhysicalSize{400, 600}, {}, {520, 150}},
        {"odd half rounds away from zero", 100, platform::PhysicalSize{401, 601}, two, {760, 220}},
    };
    for (const auto& c : cases) {
        CaretWorld w;
        // Only the caret's x decides the monitor; the box is 1 pixel wide and 16 high at y = 200.
        w.accessibility.set_caret(kTargetWindow, platform::ScreenBox{static_cast<std::int32_t>(c.caret_x), 200,
                                                                     static_cast<std::int32_t>(c.caret_x) + 1, 216});
        w.passes(1);
        w.focus_own_panel();
        // A selection read through accessibility keeps target raising out of the windows journal,
        // leaving only the desktop move.
        w.field->selection = "x";
        w.shell.monitor_list = c.monitors;
        if (c.panel)
            (void)w.shell.set_size("chat", *c.panel);
        else
            w.shell.fail_outer_size = true;
        w.journal.clear();
        open_assistant(*w.app);
        EXPECT_EQ(w.shell.window("chat")->position, c.expected) << c.name;
        EXPECT_TRUE(w.shell.window("chat")->visible) << c.name;
        // The panel is moved to the target's desktop, "2".
        EXPECT_THAT(with_prefix(w.journal.entries(), "windows."), ElementsAre("windows.move_to_desktop 502 2")) << c.name;
    }
}

// Without a chat window nothing is emitted, yet the capture mode is still stored for a later
// paste.
TEST_F(OpenAssistantTest, WithoutAPanelWindowTheCaptureIsStillRecorded) {
    caret_in_editor();
    field->selection = "world";
    shell.destroy_window("chat");
    open_assistant(*app);
    EXPECT_EQ(app->state().capture_mode.snapshot(), CaptureMode::selection);
    EXPECT_TRUE(events("assistant-open").empty());
}

// --- the paste ----------------------------------------------------------------

struct PasteTest : CaretFixture {
    // The chat panel is shown first, so tests can see whether the paste hides it.
    void given_editor(std::string text, std::string selected, std::optional<std::string> clip = "user clip") {
        passes(1);
        focus_own_panel();
        (void)shell.show("chat");
        editor.text = std::move(text);
        editor.selected = std::move(selected);
        if (clip)
            (void)clipboard.set_text(*clip);
        else
            (void)clipboard.clear();
        journal.clear();
    }
};

// The trace of a full paste: save every clipboard form, put the answer on the clipboard, raise the
// target, then Ctrl+A (mode all) and Ctrl+V, each followed by 60ms. Then wait 700ms and tell
// accessibility the caret may have moved. Finally, read to see whether the answer is still there,
// and only then restore the saved text form.
TEST_F(PasteTest, PastesOverTheCaptureAndGivesTheClipboardBack) {
    given_editor("hello world", "hello world");
    paste_replacement(*app, "answer", CaptureMode::all);
    EXPECT_EQ(editor.text, "answer");
    EXPECT_EQ(clipboard.text(), "user clip");
    EXPECT_FALSE(shell.window("chat")->visible);
    EXPECT_THAT(journal.entries(), ElementsAre("clipboard.read_all", "clipboard.set answer", "windows.raise 7", "clock.sleep 60ms",
                                               "keys.ctrl+A", "clock.sleep 60ms", "keys.ctrl+V", "clock.sleep 60ms",
                                               "clock.sleep 700ms", "accessibility.caret_may_have_moved", "clipboard.read",
                                               "clipboard.set_all text/plain;charset=utf-8"));
}

// Mode selection pastes over just the selection, and mode none inserts at the caret. Failing to
// raise the target sends no keys and leaves the answer for pasting by hand. An empty clipboard
// keeps the answer, and a copy made by the user survives. If the answer cannot be set, nothing
// happens and the panel stays open.
TEST_F(PasteTest, ModesAndFailures) {
    struct Case {
        const char* name;
        CaptureMode mode;
        std::function<void(CaretWorld&)> given;
        std::string text_after;
        std::optional<std::string> clipboard_after;
        bool chat_visible;
    };
    const Case cases[] = {
        {"selection: Ctrl+V over it", CaptureMode::selection, [](CaretWorld&) {}, "hello answer", "user clip", false},
        {"none: inserted at the caret", CaptureMode::none,
         [](CaretWorld& w) { w.editor.selected.clear(); }, "hello worldanswer", "user clip", false},
        {"not in front: no keys, the answer stays to paste by hand", CaptureMode::selection,
         [](CaretWorld& w) { w.windows.raise_refused = true; }, "hello world", "answer", false},
        {"no text before: the answer stays", CaptureMode::selection,
         [](CaretWorld& w) { (void)w.clipboard.clear(); }, "hello answer", "answer", false},
        {"the user copies during the wait: their copy stays", CaptureMode::selection,
         [](CaretWorld& w) {
             // Setting new text right after Ctrl+V stands for the user copying during the 700ms
             // wait before the restore.
             w.keys.on_chord = [&w](ChordKey k) {
                 w.editor.on_chord(k);
                 if (k == ChordKey::V) (void)w.clipboard.set_text("copied meanwhile");
             };
         },
         "hello answer", "copied meanwhile", false},
        {"answer cannot go on the clipboard: nothing happens", CaptureMode::selection,
         [](CaretWorld& w) { w.clipboard.fail = "busy"; }, "hello world", "user clip", true},
    };
    for (const auto& c : cases) {
        CaretWorld w;
        w.passes(1);
        w.focus_own_panel();
        (void)w.shell.show("chat");
        w.editor.text = "hello world";
        w.editor.selected = "world";
        (void)w.clipboard.set_text("user clip");
        c.given(w);
        paste_replacement(*w.app, "answer", c.mode);
        // The failure is cleared so the checks below can read the clipboard's final state.
        w.clipboard.fail.reset();
        EXPECT_EQ(w.editor.text, c.text_after) << c.name;
        EXPECT_EQ(w.clipboard.text(), c.clipboard_after) << c.name;
        EXPECT_EQ(w.shell.window("chat")->visible, c.chat_visible) << c.name;
    }
}

// After a paste every saved form is back. An empty clipboard is left holding the answer. Content
// that cannot be kept whole prevents the paste altogether: the editor is unchanged, the panel
// stays visible, and the clipboard is untouched.
TEST_F(PasteTest, ClipboardOfAnyKindIsBackAfterThePasteOrNoPaste) {
    struct Case {
        const char* name;
        platform::ClipboardContent before;
        std::function<void(CaretWorld&)> given;
        bool pasted;
        platform::ClipboardContent after;
    };
    // A single form one byte over kClipboardKeepLimit is enough to refuse the paste.
    const platform::ClipboardContent too_large = {{"image/png", std::string(kClipboardKeepLimit + 1, 'p')}};
    const platform::ClipboardContent answer = {{FakeClipboard::kTextFormat, "answer"}};
    const Case cases[] = {
        {"image", kImage, [](CaretWorld&) {}, true, kImage},
        {"html and text", kRichText, [](CaretWorld&) {}, true, kRichText},
        {"file list", kFileList, [](CaretWorld&) {}, true, kFileList},
        {"empty: the answer stays", {}, [](CaretWorld&) {}, true, answer},
        {"over the size limit: no paste", too_large, [](CaretWorld&) {}, false, too_large},
        {"a form that cannot be read: no paste", kRichText, [](CaretWorld& w) { w.clipboard.unreadable = "text/html"; }, false,
         kRichText},
    };
    for (const auto& c : cases) {
        CaretWorld w;
        w.passes(1);
        w.focus_own_panel();
        (void)w.shell.show("chat");
        w.editor.text = w.editor.selected = "hello world";
        w.clipboard.set_content(c.before);
        c.given(w);
        paste_replacement(*w.app, "answer", CaptureMode::all);
        EXPECT_EQ(w.editor.text, c.pasted ? "answer" : "hello world") << c.name;
        EXPECT_EQ(w.shell.window("chat")->visible, !c.pasted) << c.name;
        EXPECT_TRUE(w.clipboard.content() == c.after) << c.name;
    }
}

}  // namespace
}  // namespace penvasto
