#pragma once
// The few facts the shell reads from X11 itself, apart from the rest so that
// Xlib's macros stay out of the shell's code.
#include <cstdint>
#include <optional>

#include "platform/geometry.hpp"

typedef struct _GdkDisplay GdkDisplay;
typedef struct _GdkWindow GdkWindow;

namespace penvasto::platform::linux_desktop {

// _NET_WORKAREA of the current desktop, in physical pixels.
std::optional<Rect> x11_desktop_work_area(GdkDisplay* display);

// The X server's time, for requests the window manager honours only when
// they are recent (focus); GDK_CURRENT_TIME off X11 or without a window.
std::uint32_t x11_server_time(GdkWindow* window);

// The X window behind a GDK window; absent off X11.
std::optional<std::uint64_t> x11_window_id(GdkWindow* window);

}  // namespace penvasto::platform::linux_desktop
