#include "platform/linux/desktop/x11_window_facts.hpp"

#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <vector>

namespace penvasto::platform::linux_desktop {
namespace {

std::vector<long> root_cardinals(Display* x, const char* name) {
    std::vector<long> values;
    const Atom atom = XInternAtom(x, name, True);
    if (atom == None) return values;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x, DefaultRootWindow(x), atom, 0, 1024, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr && format == 32) {
        // Format-32 properties arrive as longs whatever the long's size.
        const auto* longs = reinterpret_cast<const long*>(static_cast<void*>(data));
        values.assign(longs, longs + count);
    }
    if (data) XFree(data);
    return values;
}

}  // namespace

std::optional<Rect> x11_desktop_work_area(GdkDisplay* display) {
    if (!display || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    const auto areas = root_cardinals(x, "_NET_WORKAREA");
    const auto current = root_cardinals(x, "_NET_CURRENT_DESKTOP");
    const std::size_t desktop = current.empty() || current[0] < 0 ? 0 : static_cast<std::size_t>(current[0]);
    if (areas.size() < (desktop + 1) * 4) return std::nullopt;
    const long* a = &areas[desktop * 4];
    if (a[2] <= 0 || a[3] <= 0) return std::nullopt;
    return Rect{static_cast<std::int32_t>(a[0]), static_cast<std::int32_t>(a[1]), static_cast<std::uint32_t>(a[2]),
                static_cast<std::uint32_t>(a[3])};
}

std::uint32_t x11_server_time(GdkWindow* window) {
    if (!window || !GDK_IS_X11_WINDOW(window)) return GDK_CURRENT_TIME;
    return gdk_x11_get_server_time(window);
}

std::optional<std::uint64_t> x11_window_id(GdkWindow* window) {
    if (!window || !GDK_IS_X11_WINDOW(window)) return std::nullopt;
    return static_cast<std::uint64_t>(gdk_x11_window_get_xid(window));
}

}  // namespace penvasto::platform::linux_desktop
