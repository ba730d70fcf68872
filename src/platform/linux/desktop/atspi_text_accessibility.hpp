#pragma once
// The focused text element of other applications through AT-SPI 2, answered from the focus
// cache: a pass at an unchanged caret asks neither the bus nor the X server.
#include <memory>
#include <optional>
#include <string>

#include "core/expected.hpp"
#include "platform/linux/desktop/atspi_focus_cache.hpp"
#include "platform/linux/desktop/focus_wake.hpp"
#include "platform/linux/desktop/x11_active_window_watch.hpp"
#include "platform/text_accessibility.hpp"

namespace penvasto::platform::linux_desktop {

// What the element's role and states make of it (AtspiRole, AtspiStateType bits).
TextElementKind text_element_kind(std::uint32_t role, std::uint64_t states, bool has_text);
bool is_password_role(std::uint32_t role);
// GTK 3 marks read-only text only by leaving out EDITABLE.
bool is_read_only_text(std::uint64_t states, bool has_text);

class AtspiTextAccessibility final : public TextAccessibility {
public:
    // `cache` may be null (no accessibility bus): every question then finds nothing, as when
    // no application exposes its text.
    // `wake` is signalled by the cache and the watch when the focus may have moved; without
    // one, waiting for a focus change returns at once.
    AtspiTextAccessibility(std::shared_ptr<AtspiFocusCache> cache, std::shared_ptr<X11ActiveWindowWatch> watch,
                           std::shared_ptr<FocusWake> wake = nullptr)
        : cache_(std::move(cache)), watch_(std::move(watch)), wake_(std::move(wake)) {}

    std::shared_ptr<TextElement> focused_element() override;
    std::optional<ScreenBox> caret(WindowId window) override;
    FocusWait wait_for_focus_change(std::chrono::milliseconds timeout) override {
        if (!wake_) return FocusWait::cannot_tell;
        return wake_->wait(timeout) ? FocusWait::moved : FocusWait::timed_out;
    }
    void caret_may_have_moved() override {
        if (cache_) cache_->mark_caret_stale();
    }

    // D-Bus calls made so far for the tracker's questions (benchmark and tests).
    std::uint64_t calls_made() const { return cache_ ? cache_->calls_made() : 0; }

private:
    std::optional<FocusedText> focused_in_active_window();

    std::shared_ptr<AtspiFocusCache> cache_;
    std::shared_ptr<X11ActiveWindowWatch> watch_;
    std::shared_ptr<FocusWake> wake_;
};

}  // namespace penvasto::platform::linux_desktop
