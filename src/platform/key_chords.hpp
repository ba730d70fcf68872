#pragma once
// Synthesised Ctrl+letter chords, as if typed on the keyboard.
#include <string_view>

#include "core/expected.hpp"

namespace penvasto::platform {

enum class ChordKey { A, C, V };

constexpr std::string_view chord_key_name(ChordKey key) {
    switch (key) {
    case ChordKey::A: return "A";
    case ChordKey::C: return "C";
    case ChordKey::V: return "V";
    }
    return "?";
}

class KeyChords {
public:
    virtual ~KeyChords() = default;
    // Ctrl down, key down, key up, Ctrl up, as one group; returns once the
    // events are queued, not when the focused window has handled them.
    virtual Status send_ctrl_chord(ChordKey key) = 0;
};

}  // namespace penvasto::platform
