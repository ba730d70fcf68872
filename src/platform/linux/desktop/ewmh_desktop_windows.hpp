#pragma once
// The desktop's windows through EWMH: the active window and its _NET_WM_PID from the watch
// (no round trip), /proc/PID/exe for the executable, _NET_WM_STATE for minimised windows,
// _NET_ACTIVE_WINDOW to raise one and _NET_WM_DESKTOP for virtual desktops.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.hpp"
#include "platform/desktop_windows.hpp"
#include "platform/linux/desktop/x11_active_window_watch.hpp"
#include "platform/linux/desktop/xcb_connection.hpp"

namespace penvasto::platform::linux_desktop {

// The X window of one of the program's own windows by label; the window shell knows them.
using OwnWindowLookup = std::function<std::optional<WindowId>(std::string_view label)>;

class EwmhDesktopWindows final : public DesktopWindows {
public:
    static Expected<std::unique_ptr<EwmhDesktopWindows>, std::string> open(
        std::shared_ptr<X11ActiveWindowWatch> watch, OwnWindowLookup own_windows);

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

    // The window's content on the screen: its client area less the shadow that toolkits drawing
    // their own decorations put around it (_GTK_FRAME_EXTENTS).
    std::optional<ScreenBox> content_box(WindowId window);

private:
    EwmhDesktopWindows(XcbConnection connection, std::shared_ptr<X11ActiveWindowWatch> watch,
                       OwnWindowLookup own_windows)
        : connection_(std::move(connection)), watch_(std::move(watch)), own_windows_(std::move(own_windows)) {}

    XcbConnection connection_;
    std::shared_ptr<X11ActiveWindowWatch> watch_;
    OwnWindowLookup own_windows_;
};

// The file name of /proc/PID/exe's target, less the " (deleted)" the kernel adds when the
// file was replaced (as an update does).
std::string strip_deleted_suffix(std::string path);

}  // namespace penvasto::platform::linux_desktop
