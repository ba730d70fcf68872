#include <algorithm>
#include <future>
#include <memory>

#include "caret/assistant.hpp"
#include "caret/pixel_math.hpp"
#include "caret/text_capture.hpp"
#include "caret/text_target.hpp"
#include "main/app.hpp"
#include "main/panel_window.hpp"

namespace penvasto {

namespace {

// The middle of the caret monitor's work area; a panel larger than the area
// starts at its top-left corner.
void place_panel(App& app, const Anchor& anchor) {
    auto& shell = app.p.shell;
    const MonitorRect area = monitor_rect_at(app, anchor.x, anchor.y, true);
    double width = 420;
    double height = 560;
    if (const auto size = shell.outer_size(kChatWindow)) {
        width = size->width;
        height = size->height;
    }
    const double left = area.x + std::max((area.width - width) * 0.5, 0.0);
    const double top = area.y + std::max((area.height - height) * 0.5, 0.0);
    (void)shell.set_position(kChatWindow, platform::PhysicalPosition{round_to_i32(left), round_to_i32(top)});
}

}  // namespace

void open_assistant(App& app) {
    AppState& state = app.state();
    auto& shell = app.p.shell;
    const bool caret = state.caret_active.load();
    const std::optional<Anchor> anchor = caret ? state.anchor.snapshot() : std::nullopt;
    const bool panel = shell.has_window(kChatWindow);
    if (panel) move_to_target_desktop(app, kChatWindow);
    // The panel comes up while the text is still being taken: blank, so that an earlier
    // opening's text never shows, and without the focus, which the copy chords and the refocus
    // need in the application. One trip to the main thread for all of it, and the text is read
    // meanwhile; the trip that hands the text over is queued only once this one has run, so it
    // also comes after the show this one queues.
    auto opened = std::make_shared<std::promise<void>>();
    std::future<void> opened_done = opened->get_future();
    auto opening = [&app, &shell, anchor, panel, opened] {
        if (shell.has_window(kBubbleWindow)) (void)shell.hide(kBubbleWindow);
        if (panel) {
            forget_pending_view(app);
            (void)shell.emit_to(kChatWindow, "assistant-opening", Json());
            if (anchor)
                place_panel(app, *anchor);
            else
                (void)shell.center(kChatWindow);
            (void)shell.show_unfocused(kChatWindow);
        }
        opened->set_value();
    };
    if (shell.on_main_thread())
        opening();
    else
        shell.run_on_main(std::move(opening));

    const CapturedText captured = caret ? capture_text(app) : CapturedText{};
    *state.capture_mode.lock() = captured.mode;
    std::optional<TargetApp> target_app = caret ? current_target_app(app) : std::nullopt;
    *state.current_app.lock() = std::move(target_app);

    opened_done.wait();
    if (!shell.has_window(kChatWindow)) return;
    // A plain JSON object keeps its members sorted by name.
    Json payload = Json::object();
    payload["canReplace"] = caret;
    payload["mode"] = capture_mode_name(captured.mode);
    payload["text"] = captured.text;
    payload["trusted"] = true;
    shell.run_on_main_and_wait([&] {
        (void)shell.set_focus(kChatWindow);
        // Asked for after any view still waiting for the page, so it wins.
        forget_pending_view(app);
        (void)shell.emit_all("assistant-open", payload);
    });
}

}  // namespace penvasto
