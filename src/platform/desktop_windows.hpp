#pragma once
// The desktop's top-level windows: which one is in front and whose it is,
// bringing one forward, and virtual desktops.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.hpp"
#include "platform/text_accessibility.hpp"

namespace penvasto::platform {

using ProcessId = std::uint32_t;

// A virtual desktop, opaque to the caller (a number, a GUID).
struct DesktopId {
    std::string key;
    bool operator==(const DesktopId&) const = default;
};

class DesktopWindows {
public:
    virtual ~DesktopWindows() = default;

    // The window that has the keyboard focus; absent when there is none.
    virtual std::optional<WindowId> foreground_window() = 0;
    virtual std::optional<ProcessId> window_process(WindowId window) = 0;
    virtual ProcessId own_process() = 0;
    // The full path of the process's executable in UTF-8 (unpaired UTF-16
    // surrogates replaced by U+FFFD); absent when it cannot be read.
    virtual std::optional<std::string> executable_path(ProcessId process) = 0;

    // The native window of the program's own window `label`, once shown.
    virtual std::optional<WindowId> own_window(std::string_view label) = 0;

    virtual bool is_minimised(WindowId window) = 0;
    virtual Status restore(WindowId window) = 0;
    // Asks for `window` to become the foreground window; the answer may come
    // later or never, so callers test foreground_window() afterwards.
    virtual Status raise(WindowId window) = 0;

    virtual std::optional<DesktopId> desktop_of(WindowId window) = 0;
    virtual Status move_to_desktop(WindowId window, const DesktopId& desktop) = 0;
};

}  // namespace penvasto::platform
