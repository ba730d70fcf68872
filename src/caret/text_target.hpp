#pragma once
// The routines beneath the caret tracker, the opening and the paste: bringing
// the target window back, its desktop, Ctrl chords, copying through the
// clipboard, the monitor under a point and the recorded application. None of
// them reports a failure; each answers a plain result the callers act on.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "caret/caret_types.hpp"
#include "platform/key_chords.hpp"

namespace penvasto {

class App;

// A monitor's rectangle (or work area) in physical pixels and its scale factor.
struct MonitorRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double scale = 1.0;
    bool operator==(const MonitorRect&) const = default;
};

// True when the recorded target window is in front (after at most 30 tests
// 20 ms apart, then 60 ms for it to take the focus); false at once without a
// recorded target.
bool refocus_target(App& app);
// Moves the program's own window `label` onto the target window's desktop.
void move_to_target_desktop(App& app, std::string_view label);
// The most of the user's clipboard kept aside to be put back after a copy or
// a paste; a larger one is left alone and the clipboard is not used.
inline constexpr std::size_t kClipboardKeepLimit = std::size_t{32} << 20;

// Each chord followed by a 60 ms wait.
void send_key_chords(App& app, const std::vector<platform::ChordKey>& keys);
// The clipboard's text after the chords (empty when none), or empty without
// sending them when the clipboard cannot be cleared first.
std::string copy_via_clipboard(App& app, const std::vector<platform::ChordKey>& keys);
// The first monitor holding the point, else the first monitor, else a
// 1440 x 900 area at 0, 0.
MonitorRect monitor_rect_at(App& app, double x, double y, bool work_area);
std::optional<TargetApp> current_target_app(App& app);

}  // namespace penvasto
