#pragma once
// Synthesised Ctrl+letter chords through the XTest extension, on an X connection of our own.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/expected.hpp"
#include "platform/key_chords.hpp"
#include "platform/linux/desktop/xcb_connection.hpp"

namespace penvasto::platform::linux_desktop {

class XTestKeyChords final : public KeyChords {
public:
    // Fails when there is no display or the server lacks XTest.
    static Expected<std::unique_ptr<XTestKeyChords>, std::string> open();

    // Ctrl pressed, the letter pressed and released, Ctrl released, as one batch that the server
    // has handled when this returns. Modifiers the user still holds (Shift, Alt, Super, AltGr,
    // typically from the shortcut that opened the panel) are released first, so that the target
    // sees Ctrl+letter and not Ctrl+Shift+letter. Fails when a key is missing from the keymap
    // or the connection broke.
    Status send_ctrl_chord(ChordKey key) override;

private:
    explicit XTestKeyChords(XcbConnection connection) : connection_(std::move(connection)) {}
    std::uint8_t keycode_for(std::uint32_t keysym);
    std::vector<std::uint8_t> held_modifier_keys();

    std::mutex lock_;
    XcbConnection connection_;
};

}  // namespace penvasto::platform::linux_desktop
