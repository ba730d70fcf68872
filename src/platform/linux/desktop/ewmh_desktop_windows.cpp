/*
 * Answers the platform's desktop-window questions over one XCB connection. The active window and
 * its process come from the shared watch, so those two need no round trip. Other questions read
 * EWMH and ICCCM properties of a window or of the root, and changes go out as client messages or
 * plain X requests. The executable path comes from the /proc exe link, and content_box measures a
 * window's client area on screen less any GTK frame extents.
 */
#include "platform/linux/desktop/ewmh_desktop_windows.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string>

namespace penvasto::platform::linux_desktop {

namespace {
// sent as a pager: window managers honour it even when they guard against focus stealing
constexpr std::uint32_t kSourcePager = 2;
// The _NET_WM_DESKTOP value of a window shown on every desktop; raise never switches desktops for
// it.
constexpr std::uint32_t kAllDesktops = 0xFFFFFFFF;
// The first WM_STATE field of a minimised window under ICCCM.
constexpr std::uint32_t kIconicState = 3;

xcb_window_t x_window(WindowId window) { return static_cast<xcb_window_t>(window); }
}  // namespace

// Only a path longer than the suffix is trimmed, so "/usr/bin/app (deleted)" becomes
// "/usr/bin/app" while a path that is nothing but the suffix stays as it is.
std::string strip_deleted_suffix(std::string path) {
    constexpr std::string_view suffix = " (deleted)";
    if (path.size() > suffix.size() && path.ends_with(suffix)) path.resize(path.size() - suffix.size());
    return path;
}

Expected<std::unique_ptr<EwmhDesktopWindows>, std::string> EwmhDesktopWindows::open(
    std::shared_ptr<X11ActiveWindowWatch> watch, OwnWindowLookup own_windows) {
    auto connection = XcbConnection::open();
    if (!connection) return Unexpected(connection.error());
    return std::unique_ptr<EwmhDesktopWindows>(
        new EwmhDesktopWindows(std::move(*connection), std::move(watch), std::move(own_windows)));
}

std::optional<WindowId> EwmhDesktopWindows::foreground_window() {
    const ActiveWindow active = watch_->current();
    if (active.window == 0) return std::nullopt;
    return active.window;
}

std::optional<ProcessId> EwmhDesktopWindows::window_process(WindowId window) {
    const ActiveWindow active = watch_->current();
    // The active window's pid comes from the watch, even when the watch has none. Any other window
    // is asked for its _NET_WM_PID property.
    if (active.window != 0 && active.window == window) return active.pid;
    return connection_.cardinal(x_window(window), "_NET_WM_PID");
}

ProcessId EwmhDesktopWindows::own_process() { return static_cast<ProcessId>(getpid()); }

std::optional<std::string> EwmhDesktopWindows::executable_path(ProcessId process) {
    const std::string link = "/proc/" + std::to_string(process) + "/exe";
    // readlink writes no terminating NUL, so the buffer is sized first and trimmed to the returned
    // length.
    std::string target(4096, '\0');
    const ssize_t length = readlink(link.c_str(), target.data(), target.size());
    // a target that fills the buffer may have been cut short
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return std::nullopt;
    target.resize(static_cast<std::size_t>(length));
    return strip_deleted_suffix(std::move(target));
}

std::optional<WindowId> EwmhDesktopWindows::own_window(std::string_view label) {
    if (!own_windows_) return std::nullopt;
    return own_windows_(label);
}

bool EwmhDesktopWindows::is_minimised(WindowId window) {
    const xcb_atom_t hidden = connection_.atom("_NET_WM_STATE_HIDDEN");
    if (auto states = connection_.property32(x_window(window), connection_.atom("_NET_WM_STATE"), XCB_ATOM_ATOM)) {
        if (std::find(states->begin(), states->end(), hidden) != states->end()) return true;
    }
    // When _NET_WM_STATE is missing or lacks HIDDEN, the ICCCM WM_STATE decides; a window with
    // neither property counts as not minimised.
    const xcb_atom_t wm_state = connection_.atom("WM_STATE");
    if (auto state = connection_.property32(x_window(window), wm_state, wm_state); state && !state->empty()) {
        return state->front() == kIconicState;
    }
    return false;
}

Status EwmhDesktopWindows::restore(WindowId window) {
    // mapping an iconic window asks the window manager to make it normal again (ICCCM 4.1.4)
    xcb_void_cookie_t cookie = xcb_map_window_checked(connection_.get(), x_window(window));
    // The checked request makes the X error come back here, and the returned error is malloc'd, so
    // it is freed by the caller.
    if (xcb_generic_error_t* error = xcb_request_check(connection_.get(), cookie)) {
        std::free(error);
        return Unexpected(std::string("the window is gone"));
    }
    return {};
}

Status EwmhDesktopWindows::raise(WindowId window) {
    // a window on another virtual desktop is not activated until that desktop is shown
    const auto desktop = connection_.cardinal(x_window(window), "_NET_WM_DESKTOP");
    const auto current = connection_.cardinal(connection_.root(), "_NET_CURRENT_DESKTOP");
    // The desktop switches only when both numbers are known and differ and the window is not on
    // all desktops; activation is asked for either way.
    if (desktop && current && *desktop != kAllDesktops && *desktop != *current) {
        connection_.send_root_message(connection_.root(), "_NET_CURRENT_DESKTOP", *desktop, XCB_CURRENT_TIME);
    }
    // The currently active window goes with the request as the requester's active window, which
    // EWMH's _NET_ACTIVE_WINDOW message carries.
    const xcb_window_t active = watch_->current().window;
    if (!connection_.send_root_message(x_window(window), "_NET_ACTIVE_WINDOW", kSourcePager, XCB_CURRENT_TIME,
                                       active)) {
        return Unexpected(std::string("the window manager could not be asked to activate the window"));
    }
    return {};
}

std::optional<DesktopId> EwmhDesktopWindows::desktop_of(WindowId window) {
    auto desktop = connection_.cardinal(x_window(window), "_NET_WM_DESKTOP");
    if (!desktop) return std::nullopt;
    return DesktopId{std::to_string(*desktop)};
}

Status EwmhDesktopWindows::move_to_desktop(WindowId window, const DesktopId& desktop) {
    std::uint32_t number = 0;
    const char* end = desktop.key.data() + desktop.key.size();
    // The key must be entirely decimal digits, as desktop_of writes it: "2" parses, while "2a"
    // fails on the leftover character.
    if (auto [ptr, ec] = std::from_chars(desktop.key.data(), end, number); ec != std::errc() || ptr != end) {
        return Unexpected("not a desktop of this window manager: " + desktop.key);
    }
    // Already on that desktop: no property change or message is sent. An unreadable property falls
    // through to the move.
    if (connection_.cardinal(x_window(window), "_NET_WM_DESKTOP") == number) return {};
    // the property for a window not mapped yet, the message for a managed one (EWMH _NET_WM_DESKTOP)
    xcb_change_property(connection_.get(), XCB_PROP_MODE_REPLACE, x_window(window),
                        connection_.atom("_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 32, 1, &number);
    if (!connection_.send_root_message(x_window(window), "_NET_WM_DESKTOP", number, kSourcePager)) {
        return Unexpected(std::string("the window manager could not be asked to move the window"));
    }
    return {};
}

std::optional<ScreenBox> EwmhDesktopWindows::content_box(WindowId window) {
    xcb_connection_t* c = connection_.get();
    const xcb_window_t x = x_window(window);
    // Both requests are sent before either reply is awaited, so they share one round trip.
    auto translate = xcb_translate_coordinates(c, x, connection_.root(), 0, 0);
    auto size = xcb_get_geometry(c, x);
    xcb_translate_coordinates_reply_t* point = xcb_translate_coordinates_reply(c, translate, nullptr);
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, size, nullptr);
    std::optional<ScreenBox> box;
    if (point != nullptr && geometry != nullptr) {
        box = ScreenBox{point->dst_x, point->dst_y, point->dst_x + geometry->width, point->dst_y + geometry->height};
    }
    std::free(point);
    std::free(geometry);
    // If either reply failed, for example because the window is gone, there is no box; both
    // replies are freed first.
    if (!box) return std::nullopt;
    // left, right, top, bottom
    auto shadow = connection_.property32(x, connection_.atom("_GTK_FRAME_EXTENTS"), XCB_ATOM_CARDINAL);
    // Example: a box from 100,100 to 500,400 with extents 10,10,8,12 becomes 110,108 to 490,388.
    // Extents that would leave an empty box keep the full one.
    if (shadow && shadow->size() == 4) {
        ScreenBox inner{box->left + int((*shadow)[0]), box->top + int((*shadow)[2]), box->right - int((*shadow)[1]),
                        box->bottom - int((*shadow)[3])};
        if (inner.right > inner.left && inner.bottom > inner.top) box = inner;
    }
    return box;
}

}  // namespace penvasto::platform::linux_desktop
