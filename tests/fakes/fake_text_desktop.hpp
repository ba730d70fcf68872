/*
 * FakeTextAccessibility hands out one shared FakeTextElement and a caret box per window. Its focus
 * wait answers in one of three ways: it cannot tell, it saw a signalled move, or it slept out the
 * time-out on a test clock. FakeDesktopWindows keeps windows and process paths in maps under one
 * mutex and delays each raise by counting foreground queries. The fakes note their actions in a
 * Journal, except the text element and the clipboard-free getters, and FakeKeyChords passes each
 * chord on to a test callback.
 */
#pragma once
// The other applications as the caret tests play them: a focused element with
// scripted answers, the desktop's windows with a foreground that follows
// raise() after a lag, and Ctrl chords handed to a test's stand-in target.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/task_runtime.hpp"
#include "fakes/journal.hpp"
#include "platform/desktop_windows.hpp"
#include "platform/key_chords.hpp"
#include "platform/text_accessibility.hpp"

namespace penvasto::testing {

// Answers as scripted; set the members before other threads call. `on_read`
// sees every text read (selection, value, document) as it starts.
class FakeTextElement final : public platform::TextElement {
public:
    std::optional<platform::TextElementKind> kind_answer = platform::TextElementKind::field;
    bool password = false;
    bool read_only = false;
    std::optional<platform::ScreenBox> box = platform::ScreenBox{100, 200, 400, 224};
    std::vector<platform::TextRect> line_rects;
    std::string selection;
    // nullopt makes value() answer that the element has no value.
    std::optional<std::string> value_text;
    std::string document;
    std::function<void(std::string_view)> on_read;

    std::optional<platform::TextElementKind> kind() override { return kind_answer; }
    bool is_password() override { return password; }
    bool is_read_only() override { return read_only; }
    std::optional<platform::ScreenBox> bounds() override { return box; }
    std::vector<platform::TextRect> selection_line_rects() override { return line_rects; }
    // on_read runs before the member is returned, so a hook that changes selection makes this very
    // call return the new text.
    std::string selection_text() override {
        read("selection");
        return selection;
    }
    std::optional<std::string> value() override {
        read("value");
        return value_text;
    }
    std::string document_text() override {
        read("document");
        return document;
    }

private:
    void read(std::string_view what) {
        if (on_read) on_read(what);
    }
};

// Without a clock it cannot tell focus changes, as some platforms cannot; with one, a wait
// ends at once on a signalled change, else it sleeps its whole time-out on that clock.
class FakeTextAccessibility final : public platform::TextAccessibility {
public:
    // A non-null clock turns waits from cannot_tell into real waits; passing null turns them back.
    void tell_focus_changes(const Clock* clock) {
        std::lock_guard g(mutex_);
        clock_ = clock;
    }
    // The flag stays set until a wait with a clock consumes it, so a change signalled before the
    // wait, or while no clock is set, still ends the next wait at once.
    void signal_focus_change() {
        std::lock_guard g(mutex_);
        focus_changed_ = true;
    }
    platform::FocusWait wait_for_focus_change(std::chrono::milliseconds timeout) override {
        const Clock* clock = nullptr;
        {
            std::lock_guard g(mutex_);
            if (clock_ == nullptr) return platform::FocusWait::cannot_tell;
            // std::exchange clears the flag as it reads it: two signals before one wait end only
            // that wait, and the wait after it sleeps.
            if (std::exchange(focus_changed_, false)) return platform::FocusWait::moved;
            clock = clock_;
        }
        // The clock is copied out first so the sleep runs without mutex_ held; a signal arriving
        // during the sleep does not cut it short and is left for the next wait.
        clock->sleep_for(timeout);
        return platform::FocusWait::timed_out;
    }
    void set_focus(std::shared_ptr<FakeTextElement> element) {
        std::lock_guard g(mutex_);
        focused_ = std::move(element);
    }
    void set_caret(platform::WindowId window, std::optional<platform::ScreenBox> caret) {
        std::lock_guard g(mutex_);
        // An empty caret removes the window's entry, so caret() then answers nullopt for it.
        if (caret)
            carets_[window] = *caret;
        else
            carets_.erase(window);
    }

    // Null until set_focus is called.
    std::shared_ptr<platform::TextElement> focused_element() override {
        std::lock_guard g(mutex_);
        return focused_;
    }
    std::optional<platform::ScreenBox> caret(platform::WindowId window) override {
        std::lock_guard g(mutex_);
        auto it = carets_.find(window);
        return it == carets_.end() ? std::nullopt : std::optional(it->second);
    }
    // Only journals; it changes no caret.
    void caret_may_have_moved() override { note(journal, "accessibility.caret_may_have_moved"); }

    Journal* journal = nullptr;

private:
    std::mutex mutex_;
    std::shared_ptr<FakeTextElement> focused_;
    std::map<platform::WindowId, platform::ScreenBox> carets_;
    const Clock* clock_ = nullptr;
    bool focus_changed_ = false;
};

// Windows of other processes by id. raise() makes the window the foreground
// one after `raise_lag` more foreground queries, or never when
// `raise_refused`. Actions are noted in the journal ("windows.raise 7").
class FakeDesktopWindows final : public platform::DesktopWindows {
public:
    struct Window {
        platform::ProcessId process = 0;
        bool minimised = false;
        std::optional<platform::DesktopId> desktop;
    };

    explicit FakeDesktopWindows(Journal* journal = nullptr) : journal_(journal) {}

    static constexpr platform::ProcessId kOwnProcess = 4242;

    void add_window(platform::WindowId id, Window window) {
        std::lock_guard g(mutex_);
        windows_[id] = std::move(window);
    }
    // Also drops any raise still waiting out its lag, so the explicit foreground wins over it.
    void set_foreground(std::optional<platform::WindowId> id) {
        std::lock_guard g(mutex_);
        foreground_ = id;
        pending_raise_.reset();
    }
    void set_path(platform::ProcessId process, std::optional<std::string> path) {
        std::lock_guard g(mutex_);
        if (path)
            paths_[process] = *path;
        else
            paths_.erase(process);
    }
    void set_own_window(std::string label, std::optional<platform::WindowId> id) {
        std::lock_guard g(mutex_);
        if (id)
            own_windows_[label] = *id;
        else
            own_windows_.erase(label);
    }
    // Both are read when raise() runs, so changing them afterwards does not alter a raise already
    // pending.
    int raise_lag = 0;
    bool raise_refused = false;

    std::optional<Window> window(platform::WindowId id) {
        std::lock_guard g(mutex_);
        auto it = windows_.find(id);
        return it == windows_.end() ? std::nullopt : std::optional(it->second);
    }
    int foreground_queries() const { return queries_.load(); }

    std::optional<platform::WindowId> foreground_window() override {
        // Counts every query, including those that apply a pending raise, and is counted before
        // the lock is taken.
        ++queries_;
        std::lock_guard g(mutex_);
        // Post-decrement: with raise_lag 2 the first two queries still answer the old window and
        // the third answers the raised one; with raise_lag 0 the first query does.
        if (pending_raise_ && lag_left_-- <= 0) {
            foreground_ = pending_raise_;
            pending_raise_.reset();
        }
        return foreground_;
    }
    std::optional<platform::ProcessId> window_process(platform::WindowId id) override {
        std::lock_guard g(mutex_);
        auto it = windows_.find(id);
        return it == windows_.end() ? std::nullopt : std::optional(it->second.process);
    }
    platform::ProcessId own_process() override { return kOwnProcess; }
    std::optional<std::string> executable_path(platform::ProcessId process) override {
        std::lock_guard g(mutex_);
        auto it = paths_.find(process);
        return it == paths_.end() ? std::nullopt : std::optional(it->second);
    }
    std::optional<platform::WindowId> own_window(std::string_view label) override {
        std::lock_guard g(mutex_);
        auto it = own_windows_.find(std::string(label));
        return it == own_windows_.end() ? std::nullopt : std::optional(it->second);
    }
    bool is_minimised(platform::WindowId id) override {
        std::lock_guard g(mutex_);
        auto it = windows_.find(id);
        // Unknown windows count as not minimised.
        return it != windows_.end() && it->second.minimised;
    }
    Status restore(platform::WindowId id) override {
        note(journal_, "windows.restore " + std::to_string(id));
        std::lock_guard g(mutex_);
        auto it = windows_.find(id);
        // Restoring an unknown window fails after the attempt has been journaled.
        if (it == windows_.end()) return Unexpected(std::string("no such window"));
        it->second.minimised = false;
        return {};
    }
    Status raise(platform::WindowId id) override {
        note(journal_, "windows.raise " + std::to_string(id));
        std::lock_guard g(mutex_);
        // A refused raise still succeeds and is journaled, but the foreground never changes.
        if (raise_refused) return {};
        // A second raise before the first shows replaces it and restarts the lag.
        pending_raise_ = id;
        lag_left_ = raise_lag;
        return {};
    }
    std::optional<platform::DesktopId> desktop_of(platform::WindowId id) override {
        std::lock_guard g(mutex_);
        auto it = windows_.find(id);
        // nullopt stands both for an unknown window and for a window with no desktop.
        return it == windows_.end() ? std::nullopt : it->second.desktop;
    }
    Status move_to_desktop(platform::WindowId id, const platform::DesktopId& desktop) override {
        note(journal_, "windows.move_to_desktop " + std::to_string(id) + " " + desktop.key);
        std::lock_guard g(mutex_);
        // operator[] creates a missing window, with process 0 and not minimised, holding only the
        // new desktop.
        windows_[id].desktop = desktop;
        return {};
    }

private:
    Journal* journal_;
    std::mutex mutex_;
    std::map<platform::WindowId, Window> windows_;
    std::optional<platform::WindowId> foreground_;
    std::optional<platform::WindowId> pending_raise_;
    int lag_left_ = 0;
    std::map<platform::ProcessId, std::string> paths_;
    std::map<std::string, platform::WindowId> own_windows_;
    std::atomic<int> queries_{0};
};

// Notes each chord ("keys.ctrl+C") and hands it to `on_chord`, where a test
// plays the focused application.
class FakeKeyChords final : public platform::KeyChords {
public:
    explicit FakeKeyChords(Journal* journal = nullptr) : journal_(journal) {}
    std::function<void(platform::ChordKey)> on_chord;

    // Always succeeds; the chord is journaled before on_chord runs, so the journal keeps its order
    // even when the hook sends further chords.
    Status send_ctrl_chord(platform::ChordKey key) override {
        note(journal_, "keys.ctrl+" + std::string(platform::chord_key_name(key)));
        if (on_chord) on_chord(key);
        return {};
    }

private:
    Journal* journal_;
};

}  // namespace penvasto::testing
