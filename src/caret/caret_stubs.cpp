// Empty bodies until the caret subsystem lands: the panel then opens from the
// tray views only, and nothing follows the caret.
#include "caret/assistant.hpp"

namespace penvasto {

void open_assistant(App&) {}
void paste_replacement(App&, std::string, CaptureMode) {}
void track_caret(App&) {}

}  // namespace penvasto
