#pragma once
#include <objbase.h>

#include "platform/text_accessibility.hpp"

namespace penvasto::platform::windows {

// This thread's UI Automation client, made once in the multithreaded
// apartment; after a failed creation it stays absent for the thread's life
// (Wine registers no UI Automation class).
IUnknown* thread_uia_client();
// How often this thread tried to create the client (0 or 1).
int thread_uia_attempts();

// The caret through GetGUIThreadInfo; the focused element through UI
// Automation, none without a client.
class UiaTextAccessibility final : public TextAccessibility {
public:
    std::shared_ptr<TextElement> focused_element() override;
    std::optional<ScreenBox> caret(WindowId window) override;
};

}  // namespace penvasto::platform::windows
