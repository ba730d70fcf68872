#include "platform/linux/desktop/atspi_text_accessibility.hpp"

#include <atspi/atspi-constants.h>

#include "platform/linux/desktop/atspi_reading.hpp"

namespace penvasto::platform::linux_desktop {

namespace {

// One focused object as the tracker found it. Kind, states and line come from the pass that
// found it; the text reads of an opening ask the application again.
class AtspiTextElement final : public TextElement {
public:
    AtspiTextElement(std::shared_ptr<AtspiFocusCache> cache, FocusedText found)
        : cache_(std::move(cache)), found_(std::move(found)) {}

    std::optional<TextElementKind> kind() override {
        return text_element_kind(found_.role, found_.states, found_.has_text);
    }
    bool is_password() override { return is_password_role(found_.role); }
    bool is_read_only() override { return is_read_only_text(found_.states, found_.has_text); }
    std::optional<ScreenBox> bounds() override {
        if (!found_.bounds) return std::nullopt;
        const AtspiBox& b = *found_.bounds;
        return ScreenBox{b.x, b.y, b.x + b.width, b.y + b.height};
    }
    std::vector<TextRect> selection_line_rects() override {
        if (!found_.line) return {};
        const AtspiBox& b = *found_.line;
        return {TextRect{double(b.x), double(b.y), double(b.width), double(b.height)}};
    }
    std::string selection_text() override {
        if (!found_.has_text) return {};
        auto selection = cache_->selection(found_.ref);
        return selection ? std::move(selection->text) : std::string();
    }
    // AT-SPI has no separate value for text; the whole text plays that part, so an empty
    // field is an empty value and the opening goes on to the clipboard.
    std::optional<std::string> value() override {
        if (!found_.has_text) return std::nullopt;
        if (found_.document) return cache_->document_text(*found_.document);
        return cache_->whole_text(found_.ref);
    }
    std::string document_text() override { return value().value_or(std::string()); }

private:
    std::shared_ptr<AtspiFocusCache> cache_;
    FocusedText found_;
};

}  // namespace

TextElementKind text_element_kind(std::uint32_t role, std::uint64_t states, bool has_text) {
    switch (role) {
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_COMBO_BOX:
    case ATSPI_ROLE_SPIN_BUTTON:
    case ATSPI_ROLE_EDITBAR:
        return TextElementKind::field;
    case ATSPI_ROLE_DOCUMENT_FRAME:
    case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_DOCUMENT_WEB:
    case ATSPI_ROLE_DOCUMENT_EMAIL:
    case ATSPI_ROLE_TERMINAL:
        return TextElementKind::document;
    default:
        break;
    }
    // editable rich text in web pages and editors comes as paragraphs, sections and the like
    if (has_text && has_state(states, ATSPI_STATE_EDITABLE)) return TextElementKind::document;
    return TextElementKind::other;
}

bool is_password_role(std::uint32_t role) { return role == ATSPI_ROLE_PASSWORD_TEXT; }

bool is_read_only_text(std::uint64_t states, bool has_text) {
    if (!has_text) return false;
    return has_state(states, ATSPI_STATE_READ_ONLY) || !has_state(states, ATSPI_STATE_EDITABLE);
}

std::optional<FocusedText> AtspiTextAccessibility::focused_in_active_window() {
    if (!cache_ || !watch_) return std::nullopt;
    const ActiveWindow active = watch_->current();
    if (active.window == 0 || !active.pid) return std::nullopt;
    return cache_->focused(*active.pid, active.generation);
}

std::shared_ptr<TextElement> AtspiTextAccessibility::focused_element() {
    auto found = focused_in_active_window();
    if (!found) return nullptr;
    return std::make_shared<AtspiTextElement>(cache_, std::move(*found));
}

std::optional<ScreenBox> AtspiTextAccessibility::caret(WindowId window) {
    if (!watch_ || window != watch_->current().window) return std::nullopt;
    auto found = focused_in_active_window();
    if (!found || !found->caret) return std::nullopt;
    const AtspiBox& c = *found->caret;
    return ScreenBox{c.x, c.y, c.x + c.width, c.y + c.height};
}

}  // namespace penvasto::platform::linux_desktop
