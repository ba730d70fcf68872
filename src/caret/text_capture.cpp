#include "caret/text_capture.hpp"

#include <optional>

#include "caret/text_target.hpp"
#include "caret/unicode_text.hpp"
#include "main/app.hpp"

namespace penvasto {

CapturedText capture_through_accessibility(App& app) {
    auto target = app.text_target.lock();
    if (!target->element) return {};
    platform::TextElement& element = *target->element;
    if (std::string selected = element.selection_text(); !is_blank(selected))
        return {CaptureMode::selection, std::move(selected)};
    // A value, even an empty one, stands for the whole content.
    std::string whole;
    if (auto value = element.value())
        whole = std::move(*value);
    else
        whole = element.document_text();
    if (is_blank(whole)) return {};
    return {CaptureMode::all, std::move(whole)};
}

CapturedText capture_through_clipboard(App& app) {
    if (!app.text_target.lock()->element) return {};
    auto& clipboard = app.p.clipboard;
    // All of it, or the clipboard is not used: what cannot be put back whole is not taken.
    auto saved = clipboard.read_all(kClipboardKeepLimit);
    if (!saved) return {};
    if (!refocus_target(app)) return {};

    CapturedText captured{CaptureMode::selection, copy_via_clipboard(app, {platform::ChordKey::C})};
    if (is_blank(captured.text)) captured = {CaptureMode::all, copy_via_clipboard(app, {platform::ChordKey::A, platform::ChordKey::C})};

    // Put the user's clipboard back only over what the copy left there.
    const auto now = clipboard.read_text();
    if (now && now->value_or(std::string()) == captured.text) (void)clipboard.set_all(*saved);
    if (is_blank(captured.text)) return {};
    return captured;
}

CapturedText capture_text(App& app) {
    if (auto captured = capture_through_accessibility(app); captured.mode != CaptureMode::none) return captured;
    return capture_through_clipboard(app);
}

}  // namespace penvasto
