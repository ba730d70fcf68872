/*
 * Finds the monitor under a screen point in the shell's monitor list and returns its full area or
 * work area, with its scale, as doubles for window placement.
 */
#include "caret/text_target.hpp"
#include "main/app.hpp"

namespace penvasto {

namespace {

// Half-open bounds: a point on the right or bottom edge belongs to the next monitor, so two
// side-by-side monitors never both hold it.
bool holds(const platform::Rect& r, double x, double y) {
    const double left = r.x;
    const double top = r.y;
    return left <= x && x < left + static_cast<double>(r.width) && top <= y && y < top + static_cast<double>(r.height);
}

MonitorRect to_monitor_rect(const platform::Rect& r, double scale) {
    return MonitorRect{static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.width),
                       static_cast<double>(r.height), scale};
}

}  // namespace

MonitorRect monitor_rect_at(App& app, double x, double y, bool work_area) {
    const auto monitors = app.p.shell.monitors();
    if (monitors.empty()) return MonitorRect{0, 0, 1440, 900, 1.0};
    // A point outside every monitor falls back to the first one listed.
    const platform::MonitorRect* picked = &monitors.front();
    for (const auto& m : monitors) {
        if (holds(m.area, x, y)) {
            picked = &m;
            break;
        }
    }
    return to_monitor_rect(work_area ? picked->work_area : picked->area, picked->scale);
}

}  // namespace penvasto
