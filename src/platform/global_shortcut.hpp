#pragma once
// A key combination that reaches the program whichever window has the focus.
#include <functional>
#include <string>

#include "core/expected.hpp"

namespace penvasto::platform {

struct Shortcut {
    bool control = false;
    bool shift = false;
    bool alt = false;
    bool super = false;
    std::string key;  // "Space", "A", ...
    bool operator==(const Shortcut&) const = default;
};

enum class ShortcutState { pressed, released };

class GlobalShortcut {
public:
    virtual ~GlobalShortcut() = default;
    // One handler for every registered shortcut, called on the main thread.
    virtual void set_handler(std::function<void(const Shortcut&, ShortcutState)> handler) = 0;
    // Fails when another program holds the combination.
    virtual Status register_shortcut(const Shortcut& shortcut) = 0;
};

}  // namespace penvasto::platform
