#pragma once
// Taking the user's text from the recorded target: through accessibility
// (the selection, else the whole content), else through the clipboard.
#include <string>

#include "caret/caret_types.hpp"

namespace penvasto {

class App;

struct CapturedText {
    CaptureMode mode = CaptureMode::none;
    std::string text;
    bool operator==(const CapturedText&) const = default;
};

// Holds the TextTarget lock through every read of the element.
CapturedText capture_through_accessibility(App& app);
// Ctrl+C, else Ctrl+A Ctrl+C, in the refocused target; everything the user's
// clipboard held is put back unless the user copied something meanwhile.
// Leaves the clipboard alone, capturing nothing, when the target cannot be
// brought forward or the clipboard cannot be kept whole (unreadable, too
// large), since it could not be put back.
CapturedText capture_through_clipboard(App& app);
// Accessibility first, the clipboard second.
CapturedText capture_text(App& app);

}  // namespace penvasto
