#pragma once
// The thread bodies of the caret subsystem that the core starts.
#include <string>

#include "caret/caret_types.hpp"

namespace penvasto {

class App;

// Captures the user's text and brings the panel forward; one new thread per opening.
void open_assistant(App& app);
// Pastes `text` over what the last opening captured; started by replace_text.
void paste_replacement(App& app, std::string text, CaptureMode mode);
// Follows the text caret for the life of the process; started by set-up.
void track_caret(App& app);

}  // namespace penvasto
