#pragma once
// The caret tracker: every 150 ms it looks for an editable caret in the
// foreground window of another process, records it and keeps the bubble just
// right of it; after more than 400 ms without one the bubble goes, and the
// tracker sleeps until the focus moves (or a few seconds pass, a minute when no window of
// another process is in front) before it looks again.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "caret/caret_types.hpp"
#include "caret/text_target.hpp"
#include "core/task_runtime.hpp"
#include "platform/desktop_windows.hpp"
#include "platform/geometry.hpp"
#include "platform/text_accessibility.hpp"

namespace penvasto {

class App;
struct AppState;

// What a found pass saw: where the bubble belongs, the focused element, the
// foreground window and its process.
struct FoundCaret {
    Anchor anchor;
    std::shared_ptr<platform::TextElement> element;
    platform::WindowId window = 0;
    platform::ProcessId process = 0;
};

// The foreground window's editable caret, or nothing (no window, the
// program's own, no element, a password or read-only field, no caret).
std::optional<FoundCaret> find_editable_caret(platform::DesktopWindows& windows, platform::TextAccessibility& accessibility);

// The first rectangle whose top lies less than h / 2 + 2 from y.
std::optional<platform::TextRect> find_rect_near_y(const std::vector<platform::TextRect>& rects, double y, double h);
inline double rect_right_edge(const platform::TextRect& r) { return r.left + r.width; }

struct BubblePlacement {
    double size = 0;                     // side length, whole pixels
    platform::PhysicalSize window_size;  // size × size, saturated
    platform::PhysicalPosition position;
};
// Right of the anchor, vertically centred on it, sized to its height at the
// monitor's scale, held inside the monitor's full rectangle.
BubblePlacement place_bubble(const Anchor& anchor, const MonitorRect& monitor);

class CaretTracker {
public:
    explicit CaretTracker(App& app);
    // One pass: with nothing to follow, the wait for a focus change; the 150 ms wait, then
    // found or lost.
    void pass();

private:
    void announce_once();
    void found(const FoundCaret& caret);
    void lost();
    void place(const Anchor& anchor);
    void hide_bubble();
    bool other_process_in_front();

    App& app_;
    AppState& state_;
    bool first_pass_done_ = false;
    std::optional<Clock::time_point> lost_since_;
    bool visible_ = false;
    std::optional<Anchor> placed_at_;
    double last_size_ = 0;
    bool idle_ = false;  // the caret is gone: wait for the focus to move before the next pass
    bool no_target_ = false;  // idle with no window or the program's own in front
};

// The thread body: passes for the life of the process; returns at once when
// there is no bubble window.
void track_caret(App& app);

}  // namespace penvasto
