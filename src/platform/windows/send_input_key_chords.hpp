#pragma once
#include "platform/key_chords.hpp"

namespace penvasto::platform::windows {

// Ctrl down, key down, key up, Ctrl up: four keyboard events in one SendInput.
class SendInputKeyChords final : public KeyChords {
public:
    Status send_ctrl_chord(ChordKey key) override;
};

}  // namespace penvasto::platform::windows
