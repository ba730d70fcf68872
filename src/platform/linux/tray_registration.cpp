#include "platform/linux/tray_registration.hpp"

namespace penvasto::platform::linux_desktop {

using Step = TrayRegistration::Step;

Step TrayRegistration::watcher_appeared() {
    watcher_ = true;
    registrations_ = 0;
    return connected_ ? Step::idle : Step::wait;
}

Step TrayRegistration::watcher_vanished() {
    watcher_ = false;
    connected_ = false;
    return Step::idle;
}

Step TrayRegistration::connection_changed(bool connected) {
    connected_ = connected;
    // A connection lost while the watcher stays (the library's registration
    // refused) leaves the item to the tray's own.
    return connected_ || !watcher_ ? Step::idle : Step::wait;
}

Step TrayRegistration::registered(bool accepted) {
    if (!watcher_) return Step::idle;  // an answer from a watcher that has gone since
    if (accepted) connected_ = true;
    // Refused: the grace timer runs and brings the next try.
    return accepted ? Step::idle : Step::wait;
}

Step TrayRegistration::grace_over() {
    if (connected_ || !watcher_ || registrations_ >= kMaxRegistrations) return Step::idle;
    ++registrations_;
    return Step::register_item;
}

}  // namespace penvasto::platform::linux_desktop
