/*
 * Implements the bus-free readings on plain values, with no shared state: it checks an event
 * body's layout and takes its kind and two details, filters extents answers into usable boxes,
 * places the caret after the last character, maps application coordinates to physical pixels,
 * derives an application's scale from two window sizes, and decides which objects and events
 * count.
 */
#include "platform/linux/desktop/atspi_reading.hpp"

#include <atspi/atspi-constants.h>

#include <cmath>

namespace penvasto::platform::linux_desktop {

std::optional<EventBody> decode_event_body(GVariant* body) {
    if (body == nullptr) return std::nullopt;
    // Both layouts begin with the same three members (s, i, i), so one read serves either; any
    // other body gives nothing.
    if (!g_variant_is_of_type(body, G_VARIANT_TYPE("(siiva{sv})")) &&
        !g_variant_is_of_type(body, G_VARIANT_TYPE("(siiv(so))"))) {
        return std::nullopt;
    }
    EventBody event;
    const char* kind = nullptr;
    gint32 detail1 = 0;
    gint32 detail2 = 0;
    GVariant* kind_value = g_variant_get_child_value(body, 0);
    // The string points into kind_value, so it is copied into event.kind before the unref.
    kind = g_variant_get_string(kind_value, nullptr);
    event.kind = kind;
    g_variant_unref(kind_value);
    g_variant_get_child(body, 1, "i", &detail1);
    g_variant_get_child(body, 2, "i", &detail2);
    event.detail1 = detail1;
    event.detail2 = detail2;
    return event;
}

std::optional<AtspiBox> usable_box(int x, int y, int width, int height) {
    // Zero width is allowed because a caret is zero wide; an all-zero box still fails on its
    // height.
    if (height <= 0 || width < 0) return std::nullopt;
    return AtspiBox{x, y, width, height};
}

std::optional<AtspiBox> caret_box(const std::optional<AtspiBox>& at_caret,
                                  const std::optional<AtspiBox>& before_caret) {
    if (at_caret) return at_caret;
    // A box before the caret at x=100, width 8 gives a caret at x=108, width 0, same y and height.
    if (before_caret) return AtspiBox{before_caret->x + before_caret->width, before_caret->y, 0, before_caret->height};
    return std::nullopt;
}

AtspiBox to_physical(const AtspiBox& box, const CoordMapping& mapping) {
    // At scale 1.25, 10 becomes 12.5, which lround makes 13.
    auto scaled = [&](int value) { return static_cast<int>(std::lround(value * mapping.scale)); };
    if (mapping.window_relative) {
        return AtspiBox{mapping.origin_x + scaled(box.x), mapping.origin_y + scaled(box.y), scaled(box.width),
                        scaled(box.height)};
    }
    return AtspiBox{scaled(box.x), scaled(box.y), scaled(box.width), scaled(box.height)};
}

std::optional<double> application_scale(int x_width, int x_height, int accessible_width, int accessible_height) {
    if (x_width <= 0 || x_height <= 0 || accessible_width <= 0 || accessible_height <= 0) return std::nullopt;
    const double across = double(x_width) / accessible_width;
    const double down = double(x_height) / accessible_height;
    // GTK scales by whole factors, others by quarters at the finest. The accessible window may
    // hold a border or menu bar more than the X window (GTK 3 at scale 2: 642 × 493 for 1280 × 960)
    const double factor = std::round(across * 4) / 4;
    if (factor < 1 || factor > 4) return std::nullopt;
    if (std::abs(across - factor) > 0.06 * factor || std::abs(down - factor) > 0.06 * factor) return std::nullopt;
    return factor;
}

bool focused_editable_text(std::uint64_t states, bool has_text) {
    return has_text && has_state(states, ATSPI_STATE_FOCUSED) && has_state(states, ATSPI_STATE_EDITABLE) &&
           !has_state(states, ATSPI_STATE_READ_ONLY);
}

bool caret_may_still_scroll(std::string_view member, bool from_focus, bool same_application) {
    // Bounds changes of any object of the focus's application count, as GTK 3 reports its scroll
    // steps on the window.
    if (member == "BoundsChanged") return from_focus || same_application;
    return from_focus && member == "TextChanged";
}

}  // namespace penvasto::platform::linux_desktop
