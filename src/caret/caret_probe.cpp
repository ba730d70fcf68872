// Looking for an editable caret in the foreground window.
#include <algorithm>
#include <cmath>

#include "caret/caret_tracker.hpp"

namespace penvasto {

namespace {

// Edges come as 32-bit values; their differences wrap as 32-bit values do.
std::int32_t diff32(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

}  // namespace

std::optional<platform::TextRect> find_rect_near_y(const std::vector<platform::TextRect>& rects, double y, double h) {
    for (const auto& r : rects)
        if (std::abs(r.top - y) < h * 0.5 + 2.0) return r;
    return std::nullopt;
}

std::optional<FoundCaret> find_editable_caret(platform::DesktopWindows& windows, platform::TextAccessibility& accessibility) {
    const auto window = windows.foreground_window();
    if (!window) return std::nullopt;
    const auto process = windows.window_process(*window);
    // The program's own windows (the panel, the tray menu) never count.
    if (!process || *process == windows.own_process()) return std::nullopt;

    std::optional<Anchor> at_caret;
    if (const auto caret = accessibility.caret(*window)) {
        const std::int32_t height = diff32(caret->bottom, caret->top);
        at_caret = Anchor{static_cast<double>(caret->left), static_cast<double>(caret->top), height < 17 ? 16.0 : height};
    }

    auto element = accessibility.focused_element();
    if (!element) return std::nullopt;
    if (element->is_password()) return std::nullopt;
    if (element->is_read_only()) return std::nullopt;
    const auto kind = element->kind();
    if (!kind) return std::nullopt;

    Anchor anchor;
    switch (*kind) {
    case platform::TextElementKind::field:
        if (at_caret) {
            anchor = *at_caret;
        } else {
            // A field that draws no caret of its own: the bubble sits inside its right end.
            const auto box = element->bounds();
            if (!box || box->right <= box->left) return std::nullopt;
            anchor = Anchor{static_cast<double>(diff32(box->right, 6)), static_cast<double>(box->top),
                            static_cast<double>(std::min(diff32(box->bottom, box->top), 24))};
        }
        break;
    case platform::TextElementKind::document:
        if (!at_caret) return std::nullopt;
        anchor = *at_caret;
        break;
    case platform::TextElementKind::other: return std::nullopt;
    }

    // The bubble goes after the end of the caret's line, not over its text.
    if (const auto line = find_rect_near_y(element->selection_line_rects(), anchor.y, anchor.h))
        anchor.x = std::max(anchor.x, rect_right_edge(*line));

    return FoundCaret{anchor, std::move(element), *window, *process};
}

}  // namespace penvasto
