#pragma once
#include <objbase.h>

#include "platform/text_accessibility.hpp"
#include "platform/windows/ui_automation.hpp"

namespace penvasto::platform::windows {

// This thread's UI Automation client, made once in the multithreaded
// apartment; after a failed creation it stays absent for the thread's life
// (Wine registers no UI Automation class).
uia::IUIAutomation* thread_uia_client();
// How often this thread tried to create the client (0 or 1).
int thread_uia_attempts();

// The element's text or value pattern; nothing when the call fails or gives
// no object.
uia::Ref<uia::IUIAutomationTextPattern> get_text_pattern(uia::IUIAutomationElement* element);
uia::Ref<uia::IUIAutomationValuePattern> get_value_pattern(uia::IUIAutomationElement* element);

// An element as the caret subsystem reads it; the handle keeps the reference.
std::shared_ptr<TextElement> make_uia_text_element(uia::Ref<uia::IUIAutomationElement> element);

// The caret through GetGUIThreadInfo; the focused element through this
// thread's UI Automation client, none without one. Elements are used from
// other threads of the process without marshalling (the apartment is the
// process's multithreaded one).
class UiaTextAccessibility final : public TextAccessibility {
public:
    std::shared_ptr<TextElement> focused_element() override;
    std::optional<ScreenBox> caret(WindowId window) override;
};

}  // namespace penvasto::platform::windows
