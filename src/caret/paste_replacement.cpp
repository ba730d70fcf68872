#include <chrono>

#include "caret/assistant.hpp"
#include "caret/text_target.hpp"
#include "main/app.hpp"

namespace penvasto {

using namespace std::chrono_literals;

void paste_replacement(App& app, std::string text, CaptureMode mode) {
    auto& clipboard = app.p.clipboard;
    // What cannot be put back whole is not replaced: no paste then.
    const auto kept = clipboard.read_all(kClipboardKeepLimit);
    if (!kept) return;
    if (!clipboard.set_text(text)) return;
    if (app.p.shell.has_window(kChatWindow)) (void)app.p.shell.hide(kChatWindow);
    // Not in front: no keys, and the answer stays on the clipboard to paste by hand.
    if (!refocus_target(app)) return;
    if (mode == CaptureMode::all)
        send_key_chords(app, {platform::ChordKey::A, platform::ChordKey::V});
    else
        send_key_chords(app, {platform::ChordKey::V});
    // The target reads the clipboard after the keys; give it time before it changes.
    app.p.runtime.clock().sleep_for(700ms);
    // By now the target has pasted and scrolled, which it may not report as a caret move.
    app.p.accessibility.caret_may_have_moved();
    // An empty clipboard loses nothing by keeping the answer.
    if (kept->empty()) return;
    // A copy the user made meanwhile stays.
    const auto now = clipboard.read_text();
    if (now && *now == text) (void)clipboard.set_all(*kept);
}

}  // namespace penvasto
