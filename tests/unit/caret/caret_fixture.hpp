#pragma once
// The program on fakes with one other application in front: window 7 of
// process 1234 (/opt/editor/Editor.bin), whose focused field shows a caret,
// and a stand-in editor that answers the Ctrl chords through the clipboard.
#include <memory>
#include <optional>
#include <string>

#include "../core/core_fixture.hpp"
#include "caret/caret_tracker.hpp"

namespace penvasto::testing {

inline constexpr platform::WindowId kTargetWindow = 7;
inline constexpr platform::ProcessId kTargetProcess = 1234;
inline constexpr platform::WindowId kBubbleNative = 501;
inline constexpr platform::WindowId kChatNative = 502;
inline constexpr platform::WindowId kOwnPanelWindow = 9;

// Text and selection of the target as keys change them.
struct StandInEditor {
    std::string text;
    std::string selected;
    FakeClipboard* clipboard = nullptr;

    void on_chord(platform::ChordKey key) {
        switch (key) {
        case platform::ChordKey::A: selected = text; break;
        case platform::ChordKey::C:
            if (!selected.empty()) (void)clipboard->set_text(selected);
            break;
        case platform::ChordKey::V: {
            const std::string pasted = clipboard->text().value_or("");
            if (selected.empty()) {
                text += pasted;
            } else {
                text.replace(text.find(selected), selected.size(), pasted);
                selected.clear();
            }
            break;
        }
        }
    }
};

struct CaretWorld : CoreWorld {
    std::shared_ptr<FakeTextElement> field = std::make_shared<FakeTextElement>();
    StandInEditor editor;

    CaretWorld() {
        clipboard.journal = &journal;
        accessibility.journal = &journal;
        editor.clipboard = &clipboard;
        keys.on_chord = [this](platform::ChordKey key) { editor.on_chord(key); };
        windows.add_window(kTargetWindow, {kTargetProcess, false, platform::DesktopId{"2"}});
        windows.add_window(kOwnPanelWindow, {FakeDesktopWindows::kOwnProcess, false, platform::DesktopId{"0"}});
        windows.set_path(kTargetProcess, "/opt/editor/Editor.bin");
        windows.set_own_window("bubble", kBubbleNative);
        windows.set_own_window("chat", kChatNative);
        windows.set_foreground(kTargetWindow);
        accessibility.set_focus(field);
        accessibility.set_caret(kTargetWindow, platform::ScreenBox{100, 200, 101, 216});
    }

    // The program started, the journal cleared, the tracker ready for passes.
    CaretTracker& tracker() {
        if (!tracker_) {
            started();
            tracker_.emplace(*app);
        }
        return *tracker_;
    }
    void passes(int n) {
        for (int i = 0; i < n; ++i) tracker().pass();
    }
    void focus_own_panel() { windows.set_foreground(kOwnPanelWindow); }
    // As a found pass leaves it, without running one.
    void record_target() { *app->text_target.lock() = TextTarget{field, kTargetWindow}; }

    std::vector<std::string> bubble_calls() {
        std::vector<std::string> out;
        for (auto& c : shell.window_calls())
            if (c.ends_with(" bubble") || c == "monitors") out.push_back(c);
        return out;
    }
    std::optional<Anchor> anchor() { return app->state().anchor.snapshot(); }
    bool caret_active() { return app->state().caret_active.load(); }
    bool bubble_visible() { return shell.window("bubble")->visible; }

private:
    std::optional<CaretTracker> tracker_;
};

struct CaretFixture : ::testing::Test, CaretWorld {};

}  // namespace penvasto::testing
