#pragma once
// The accessibility of the focused text element in another application: its
// kind and states, the text caret, the selection and the whole text.
//
// Calls may block while the target application answers; implementations bound
// each with a time-out. Never call them on the main thread.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace penvasto::platform {

// A native top-level window: an X11 window id, an HWND's value.
using WindowId = std::uint64_t;

// Edges in physical screen pixels; right and bottom are exclusive.
struct ScreenBox {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    bool operator==(const ScreenBox&) const = default;
};

// A rectangle of text in physical screen pixels, as fractions may come.
struct TextRect {
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;
    bool operator==(const TextRect&) const = default;
};

// How a wait for the focus to move ended.
enum class FocusWait {
    moved,        // the focus may have moved
    timed_out,    // no sign of a move for the whole time
    cannot_tell,  // this platform does not say; answered at once
};

// What a focused element is, as far as typing into it goes.
enum class TextElementKind {
    field,     // single- or multi-line edit, combo box with an edit
    document,  // rich text, web content, terminal-like documents
    other,
};

// One accessible element. The handle keeps the element alive; dropping the
// last copy releases it. Its calls may come from any thread but the main one.
class TextElement {
public:
    virtual ~TextElement() = default;

    // Absent when the query fails.
    virtual std::optional<TextElementKind> kind() = 0;
    // A failing query answers false.
    virtual bool is_password() = 0;
    // True when the element reports that its text cannot be edited (a
    // read-only value, a text without the editable state); a failing query
    // answers false.
    virtual bool is_read_only() = 0;
    // The element's bounding box; absent when the query fails.
    virtual std::optional<ScreenBox> bounds() = 0;

    // The rectangles of the whole text line that holds the first selection
    // range (or the caret, an empty range); empty when there is none.
    virtual std::vector<TextRect> selection_line_rects() = 0;
    // The text of the first selection range; empty when nothing is selected,
    // the element has no text or the query fails.
    virtual std::string selection_text() = 0;
    // The element's value as a single value; absent when it has none or the
    // read fails. An empty value is present.
    virtual std::optional<std::string> value() = 0;
    // The whole text of the element's text; empty when it has none or the
    // query fails.
    virtual std::string document_text() = 0;
};

class TextAccessibility {
public:
    virtual ~TextAccessibility() = default;
    // The element with the keyboard focus; null when there is none or the
    // accessibility service cannot be reached.
    virtual std::shared_ptr<TextElement> focused_element() = 0;
    // The text caret shown in `window` (left, top, right, bottom of the caret
    // itself, screen pixels); absent when the window shows no caret.
    virtual std::optional<ScreenBox> caret(WindowId window) = 0;
    // Sleeps until the focus may have moved to another element or window since the last call,
    // at most `timeout`. An implementation that cannot tell answers cannot_tell at once, and its
    // caller keeps looking at its own pace.
    virtual FocusWait wait_for_focus_change(std::chrono::milliseconds timeout) {
        (void)timeout;
        return FocusWait::cannot_tell;
    }
    // The program changed the focused text itself (a paste): the caret may have moved, or the
    // field scrolled, without the application saying so. The next answers ask it again.
    virtual void caret_may_have_moved() {}
};

}  // namespace penvasto::platform
