/*
 * Sends Ctrl plus one letter key to whichever window has keyboard focus, as a single SendInput
 * batch.
 */
#include "platform/windows/send_input_key_chords.hpp"

#include <windows.h>

#include "platform/windows/wide_text.hpp"

namespace penvasto::platform::windows {

Status SendInputKeyChords::send_ctrl_chord(ChordKey key) {
    const WORD letter = static_cast<WORD>(chord_key_name(key)[0]);  // 'A', 'C', 'V' are their own key codes
    INPUT inputs[4] = {};
    const WORD order[4] = {VK_CONTROL, letter, letter, VK_CONTROL};
    for (int i = 0; i < 4; ++i) {
        inputs[i].type = INPUT_KEYBOARD;
        inputs[i].ki.wVk = order[i];
        // Events 0 and 1 press Ctrl and then the letter; events 2 and 3 release the letter and
        // then Ctrl.
        inputs[i].ki.dwFlags = i >= 2 ? KEYEVENTF_KEYUP : 0;
    }
    // SendInput returns how many events it inserted, so anything short of 4 counts as failure.
    if (SendInput(4, inputs, sizeof(INPUT)) != 4) return Unexpected(error_text(GetLastError()));
    return {};
}

}  // namespace penvasto::platform::windows
