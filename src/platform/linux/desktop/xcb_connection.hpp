#pragma once
// A connection of our own to the X server, apart from GDK's. XCB rather than Xlib: its
// errors come back as values, so a window that vanished between two requests cannot reach
// the process-wide Xlib error handler that GDK installs (and that aborts on errors).
#include <xcb/xcb.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/expected.hpp"

namespace penvasto::platform::linux_desktop {

class XcbConnection {
public:
    // Connects to $DISPLAY; fails with a clear text when there is no display.
    static Expected<XcbConnection, std::string> open();

    XcbConnection(XcbConnection&& other) noexcept;
    XcbConnection& operator=(XcbConnection&&) = delete;
    XcbConnection(const XcbConnection&) = delete;
    ~XcbConnection();

    xcb_connection_t* get() const { return connection_; }
    xcb_window_t root() const { return root_; }
    bool broken() const { return xcb_connection_has_error(connection_) != 0; }

    // Interned once per name; XCB_ATOM_NONE when the server refuses.
    xcb_atom_t atom(std::string_view name);

    // Property values of format 32 (CARDINAL, WINDOW, ATOM lists); absent when the property is
    // missing, of another format, or the window is gone.
    std::optional<std::vector<std::uint32_t>> property32(xcb_window_t window, xcb_atom_t property,
                                                         xcb_atom_t type);
    std::optional<std::uint32_t> cardinal(xcb_window_t window, std::string_view property);
    std::optional<xcb_window_t> window_property(xcb_window_t window, std::string_view property);

    // A client message of format 32 to the root window, as EWMH asks of pagers and clients.
    bool send_root_message(xcb_window_t window, std::string_view type, std::uint32_t d0, std::uint32_t d1 = 0,
                           std::uint32_t d2 = 0, std::uint32_t d3 = 0, std::uint32_t d4 = 0);

    // Waits until the server has handled every request sent so far.
    bool sync();

private:
    XcbConnection(xcb_connection_t* connection, xcb_window_t root) : connection_(connection), root_(root) {}

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = XCB_WINDOW_NONE;
    std::mutex atoms_lock_;
    std::unordered_map<std::string, xcb_atom_t> atoms_;
};

}  // namespace penvasto::platform::linux_desktop
