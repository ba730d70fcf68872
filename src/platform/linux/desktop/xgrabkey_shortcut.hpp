#pragma once
// Global shortcuts as key grabs on the X root window. A grab is taken with
// every combination of Caps Lock and Num Lock, since the server matches the
// modifier state exactly; events arrive through a GDK filter on the main thread.
#include <functional>
#include <vector>

#include "platform/global_shortcut.hpp"
#include "platform/window_shell.hpp"

namespace penvasto::platform::linux_desktop {

class XGrabKeyShortcut final : public GlobalShortcut {
public:
    explicit XGrabKeyShortcut(WindowShell& shell);
    ~XGrabKeyShortcut() override;
    XGrabKeyShortcut(const XGrabKeyShortcut&) = delete;
    XGrabKeyShortcut& operator=(const XGrabKeyShortcut&) = delete;

    void set_handler(std::function<void(const Shortcut&, ShortcutState)> handler) override;
    // Fails when the key is unknown, there is no X display, or another client
    // holds the combination.
    Status register_shortcut(const Shortcut& shortcut) override;

    struct Grab;
    // Called by the event filter for a key event on the root window; true when it was ours.
    bool on_key(int type, unsigned keycode, unsigned state);

private:
    void watch_release();
    // True while a chord still counts as held.
    bool check_released();

    WindowShell& shell_;
    std::function<void(const Shortcut&, ShortcutState)> handler_;
    std::vector<Grab> grabs_;
    bool filtering_ = false;
    unsigned release_watch_ = 0;  // GLib source id of the key-state poll; 0 when none
};

}  // namespace penvasto::platform::linux_desktop
