#pragma once
// The caret subsystem's three Linux objects, built together because they share the watch of
// the active window: the accessibility asks it which application is in front and when its
// window moved.
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "core/expected.hpp"
#include "platform/linux/desktop/atspi_text_accessibility.hpp"
#include "platform/linux/desktop/ewmh_desktop_windows.hpp"
#include "platform/linux/desktop/xtest_key_chords.hpp"

namespace penvasto::platform::linux_desktop {

struct LinuxCaretPlatform {
    std::unique_ptr<EwmhDesktopWindows> windows;
    std::unique_ptr<XTestKeyChords> keys;
    // declared last so that it goes first: it asks `windows` for window origins
    std::unique_ptr<AtspiTextAccessibility> accessibility;
    // Why no text element will ever be found (no accessibility bus), once the bus has answered;
    // empty when all is well.
    std::shared_future<std::string> accessibility_problem;
};

// Fails only without an X display or XTest. The accessibility bus is reached in the
// background: a missing one leaves a working platform that finds no caret, says why in
// `accessibility_problem` and tells `on_accessibility_problem` (on another thread).
Expected<LinuxCaretPlatform, std::string> open_caret_platform(
    OwnWindowLookup own_windows, std::function<void(const std::string&)> on_accessibility_problem = {});

}  // namespace penvasto::platform::linux_desktop
