#include "platform/linux/desktop/x11_active_window_watch.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdlib>

namespace penvasto::platform::linux_desktop {

Expected<std::unique_ptr<X11ActiveWindowWatch>, std::string> X11ActiveWindowWatch::start(std::shared_ptr<FocusWake> wake) {
    auto connection = XcbConnection::open();
    if (!connection) return Unexpected(connection.error());
    const int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0) return Unexpected(std::string("cannot create the active-window watch's wake-up descriptor"));
    std::unique_ptr<X11ActiveWindowWatch> watch(new X11ActiveWindowWatch(std::move(*connection), wake_fd));
    watch->wake_ = std::move(wake);
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(watch->connection_.get(), watch->connection_.root(), XCB_CW_EVENT_MASK, &mask);
    // read once before the thread runs, so the first pass already has an answer
    watch->refresh_active();
    watch->thread_ = std::thread([w = watch.get()] { w->run(); });
    return watch;
}

X11ActiveWindowWatch::X11ActiveWindowWatch(XcbConnection connection, int wake_fd)
    : connection_(std::move(connection)), wake_fd_(wake_fd) {}

X11ActiveWindowWatch::~X11ActiveWindowWatch() {
    const std::uint64_t one = 1;
    if (write(wake_fd_, &one, sizeof one) < 0) {
        // the thread also ends when the connection breaks; nothing more to do
    }
    if (thread_.joinable()) thread_.join();
    close(wake_fd_);
}

ActiveWindow X11ActiveWindowWatch::current() const {
    std::lock_guard lock(lock_);
    return state_;
}

void X11ActiveWindowWatch::refresh_active() {
    const xcb_window_t previous = current().window;
    xcb_window_t active = connection_.window_property(connection_.root(), "_NET_ACTIVE_WINDOW").value_or(0);
    std::optional<std::uint32_t> pid;
    if (active != 0) {
        // configure events on the client tell us when it moves (a reparenting window manager sends
        // synthetic ones when it moves the frame)
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        const auto cookie = xcb_change_window_attributes_checked(connection_.get(), active, XCB_CW_EVENT_MASK, &mask);
        if (xcb_generic_error_t* error = xcb_request_check(connection_.get(), cookie)) {
            // The window is gone, and some window managers leave the property naming it until
            // another window is focused: nothing is in front.
            std::free(error);
            active = 0;
        } else {
            pid = connection_.cardinal(active, "_NET_WM_PID");
        }
    }
    if (previous != 0 && previous != active) {
        const std::uint32_t none = 0;
        xcb_change_window_attributes(connection_.get(), previous, XCB_CW_EVENT_MASK, &none);
    }
    xcb_flush(connection_.get());
    std::lock_guard lock(lock_);
    state_.window = active;
    state_.pid = pid;
    ++state_.generation;
}

void X11ActiveWindowWatch::run() {
    pthread_setname_np(pthread_self(), "pv-x-watch");  // so per-thread CPU figures can tell it
    const xcb_atom_t active_atom = connection_.atom("_NET_ACTIVE_WINDOW");
    pollfd fds[2] = {{xcb_get_file_descriptor(connection_.get()), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    while (!connection_.broken()) {
        bool active_changed = false;
        bool moved = false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_.get())) {
            switch (event->response_type & 0x7f) {
            case XCB_PROPERTY_NOTIFY: {
                auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
                if (notify->window == connection_.root() && notify->atom == active_atom) active_changed = true;
                break;
            }
            case XCB_CONFIGURE_NOTIFY: {
                auto* notify = reinterpret_cast<xcb_configure_notify_event_t*>(event);
                if (notify->window == current().window) moved = true;
                break;
            }
            case XCB_DESTROY_NOTIFY: active_changed = true; break;
            default: break;
            }
            std::free(event);
        }
        if (active_changed) {
            refresh_active();
            if (wake_) wake_->notify();
            continue;  // replies read meanwhile may have queued more events: drain before sleeping
        }
        if (moved) {
            std::lock_guard lock(lock_);
            ++state_.generation;
        }
        if (poll(fds, 2, -1) < 0) continue;
        if ((fds[1].revents & POLLIN) != 0) return;
    }
}

}  // namespace penvasto::platform::linux_desktop
