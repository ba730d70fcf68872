#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "platform/text_accessibility.hpp"

namespace penvasto {

// A caret position in physical screen pixels.
struct Anchor {
    double x = 0;
    double y = 0;
    double h = 0;
    bool operator==(const Anchor&) const = default;
};

// The application that last held the caret: lower-case executable file name
// and the file name without its extension.
struct TargetApp {
    std::string id;
    std::string name;
    bool operator==(const TargetApp&) const = default;
};

// Where the user last typed: the focused element that held an editable caret
// and the top-level window it was found in. Written by the caret tracker,
// read by the opening and the paste; `window` counts only with an element.
struct TextTarget {
    std::shared_ptr<platform::TextElement> element;
    platform::WindowId window = 0;
};

enum class CaptureMode { none, selection, all };

constexpr std::string_view capture_mode_name(CaptureMode mode) {
    switch (mode) {
    case CaptureMode::selection: return "selection";
    case CaptureMode::all: return "all";
    case CaptureMode::none: break;
    }
    return "none";
}

}  // namespace penvasto
