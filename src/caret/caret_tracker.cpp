#include "caret/caret_tracker.hpp"

#include <utility>

#include "caret/target_app.hpp"
#include "main/app.hpp"
#include "main/tray.hpp"

namespace penvasto {

using namespace std::chrono_literals;

namespace {
constexpr auto kPassInterval = 150ms;
constexpr auto kLossDelay = 400ms;
// With nothing to follow, a pass still runs this often for toolkits that report no focus change.
constexpr auto kIdleRecheck = 5000ms;
// With no window of another process in front, only a change of the active window, which is
// signalled, can bring a caret; waking anyway is a guard against a lost signal, not a poll.
constexpr auto kNoTargetRecheck = 60000ms;
}  // namespace

CaretTracker::CaretTracker(App& app) : app_(app), state_(app.state()) {}

void CaretTracker::pass() {
    // A wait that ran its whole time is the pause before this pass: the thread wakes once per
    // recheck, not twice. After a move the element the focus went to gets the usual pause.
    const bool waited_out =
        idle_ && app_.p.accessibility.wait_for_focus_change(no_target_ ? kNoTargetRecheck : kIdleRecheck) ==
                     platform::FocusWait::timed_out;
    if (!waited_out) app_.p.runtime.clock().sleep_for(kPassInterval);
    announce_once();
    if (auto caret = find_editable_caret(app_.p.windows, app_.p.accessibility))
        found(*caret);
    else
        lost();
}

void CaretTracker::announce_once() {
    if (first_pass_done_) return;
    first_pass_done_ = true;
    (void)app_.p.shell.emit_all("trust-changed", true);
    show_permission_ready(app_);
}

void CaretTracker::found(const FoundCaret& caret) {
    *app_.target_app.lock() = target_app_of_process(app_.p.windows, caret.process);

    std::shared_ptr<platform::TextElement> replaced = caret.element;
    {
        auto target = app_.text_target.lock();
        std::swap(target->element, replaced);
        target->window = caret.window;
    }
    replaced.reset();  // the old element goes outside the lock

    bool hidden = false;
    {
        auto settings = state_.current_settings.lock();
        if (!settings->show_bubble) {
            hidden = true;
        } else if (const auto target_app = current_target_app(app_)) {
            hidden = is_hidden_app(settings->hidden_apps, *target_app);
        }
    }

    // Recorded in a hidden application too, so the panel can still capture there.
    state_.caret_active.exchange(true);
    *state_.anchor.lock() = caret.anchor;

    lost_since_.reset();
    idle_ = false;
    if (hidden) {
        hide_bubble();
        return;
    }
    place(caret.anchor);
    if (!visible_) {
        move_to_target_desktop(app_, kBubbleWindow);
        (void)app_.p.shell.show(kBubbleWindow);
        visible_ = true;
    }
}

void CaretTracker::lost() {
    const auto now = app_.p.runtime.clock().now();
    if (!lost_since_) lost_since_ = now;
    if (now - *lost_since_ > kLossDelay) {
        state_.caret_active.exchange(false);
        hide_bubble();
        idle_ = true;
        no_target_ = !other_process_in_front();
    }
}

bool CaretTracker::other_process_in_front() {
    auto& windows = app_.p.windows;
    const auto window = windows.foreground_window();
    if (!window) return false;
    const auto process = windows.window_process(*window);
    return !process || *process != windows.own_process();
}

void CaretTracker::hide_bubble() {
    if (!visible_) return;
    (void)app_.p.shell.hide(kBubbleWindow);
    visible_ = false;
    placed_at_.reset();
}

void CaretTracker::place(const Anchor& anchor) {
    if (placed_at_ == anchor) return;
    const auto placement = place_bubble(anchor, monitor_rect_at(app_, anchor.x, anchor.y, false));
    auto& shell = app_.p.shell;
    if (placement.size != last_size_) (void)shell.set_size(kBubbleWindow, placement.window_size);
    (void)shell.set_position(kBubbleWindow, placement.position);
    if (placed_at_) (void)shell.emit_to(kBubbleWindow, "bubble-moving", nullptr);
    placed_at_ = anchor;
    last_size_ = placement.size;
}

void track_caret(App& app) {
    if (!app.p.shell.has_window(kBubbleWindow)) return;
    CaretTracker tracker(app);
    for (;;) tracker.pass();
}

}  // namespace penvasto
