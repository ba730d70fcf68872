#pragma once
#include <windows.h>

#include <map>
#include <mutex>

#include "platform/desktop_windows.hpp"

namespace penvasto::platform::windows {

// Top-level windows through user32; virtual desktops through
// IVirtualDesktopManager, where any failure answers "unknown".
class Win32DesktopWindows final : public DesktopWindows {
public:
    // The window shell tells which native window carries each label.
    void set_own_window(std::string_view label, HWND window);

    std::optional<WindowId> foreground_window() override;
    std::optional<ProcessId> window_process(WindowId window) override;
    ProcessId own_process() override;
    std::optional<std::string> executable_path(ProcessId process) override;
    std::optional<WindowId> own_window(std::string_view label) override;
    bool is_minimised(WindowId window) override;
    Status restore(WindowId window) override;
    Status raise(WindowId window) override;
    std::optional<DesktopId> desktop_of(WindowId window) override;
    Status move_to_desktop(WindowId window, const DesktopId& desktop) override;

private:
    std::mutex lock_;
    std::map<std::string, HWND, std::less<>> own_;
};

HWND to_hwnd(WindowId window);

}  // namespace penvasto::platform::windows
