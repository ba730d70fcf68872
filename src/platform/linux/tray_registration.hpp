#pragma once
// When the tray registers its indicator itself. libayatana-appindicator 0.5.92
// asks for the status-notifier watcher's proxy when its own name watch sees
// the watcher, with whatever bus connection it holds at that moment; when the
// watch answers before the library's own connection does (a watcher already
// on the bus and a loaded machine), the proxy is never made and the icon never
// registers, until the watcher's owner changes. The tray then registers the
// indicator's item with the watcher itself. It reports the watcher, the
// indicator's connection and its own registrations here and does what each
// answer says.
namespace penvasto::platform::linux_desktop {

class TrayRegistration {
public:
    enum class Step {
        idle,           // nothing to wait for: stop the grace timer
        wait,           // start the grace timer unless it runs
        register_item,  // register the indicator's item with the watcher, then start the grace timer again
    };
    // Registrations the tray tries before it stops, until the watcher next appears.
    static constexpr int kMaxRegistrations = 5;

    Step watcher_appeared();
    Step watcher_vanished();
    Step connection_changed(bool connected);
    // The answer to the tray's own registration.
    Step registered(bool accepted);
    // The grace time since the last `wait` or `register_item` is over.
    Step grace_over();

private:
    bool watcher_ = false;
    bool connected_ = false;
    int registrations_ = 0;
};

}  // namespace penvasto::platform::linux_desktop
