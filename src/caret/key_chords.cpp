#include <chrono>

#include "caret/text_target.hpp"
#include "main/app.hpp"

namespace penvasto {

using namespace std::chrono_literals;

void send_key_chords(App& app, const std::vector<platform::ChordKey>& keys) {
    for (const auto key : keys) {
        (void)app.p.keys.send_ctrl_chord(key);
        app.p.runtime.clock().sleep_for(60ms);
    }
}

std::string copy_via_clipboard(App& app, const std::vector<platform::ChordKey>& keys) {
    // Text found afterwards must come from the chord: with the old text still
    // there, a copy of nothing would pass the user's clipboard off as theirs.
    if (!app.p.clipboard.clear()) return {};
    send_key_chords(app, keys);
    app.p.runtime.clock().sleep_for(150ms);
    auto text = app.p.clipboard.read_text();
    if (!text || !*text) return {};
    return std::move(**text);
}

}  // namespace penvasto
