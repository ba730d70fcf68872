/*
 * Brings the recorded target window back in front, and moves the program's own windows onto that
 * window's desktop. Both copy the window id under the TextTarget lock and drop the lock before the
 * slower window calls.
 */
#include <chrono>

#include "caret/text_target.hpp"
#include "main/app.hpp"

namespace penvasto {

using namespace std::chrono_literals;

bool refocus_target(App& app) {
    platform::WindowId window = 0;
    {
        auto target = app.text_target.lock();
        if (!target->element) return false;
        window = target->window;
    }
    auto& windows = app.p.windows;
    const Clock& clock = app.p.runtime.clock();
    if (windows.is_minimised(window)) (void)windows.restore(window);
    (void)windows.raise(window);
    // Polls up to 30 times, 20 ms apart (about 600 ms), then gives up.
    for (int test = 0; test < 30; ++test) {
        if (windows.foreground_window() == window) {
            clock.sleep_for(60ms);  // the target takes the keyboard focus before keys arrive
            return true;
        }
        clock.sleep_for(20ms);
    }
    return false;
}

void move_to_target_desktop(App& app, std::string_view label) {
    platform::WindowId target = 0;
    {
        auto recorded = app.text_target.lock();
        if (!recorded->element) return;
        target = recorded->window;
    }
    auto& windows = app.p.windows;
    const auto own = windows.own_window(label);
    // Nothing moves when the own window or the target's desktop cannot be found.
    if (!own) return;
    const auto desktop = windows.desktop_of(target);
    if (!desktop) return;
    (void)windows.move_to_desktop(*own, *desktop);
}

}  // namespace penvasto
