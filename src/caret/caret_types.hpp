#pragma once
#include <string>
#include <string_view>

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
