#pragma once
// Follows the desktop's active window from X events on a thread of its own, so that asking
// "which window is in front, whose is it" every 150 ms costs no round trip to the X server.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/expected.hpp"
#include "platform/linux/desktop/focus_wake.hpp"
#include "platform/linux/desktop/xcb_connection.hpp"

namespace penvasto::platform::linux_desktop {

struct ActiveWindow {
    std::uint32_t window = 0;         // 0: no active window
    std::optional<std::uint32_t> pid; // _NET_WM_PID, when the window sets it
    // Bumped whenever the active window changes or moves: screen positions learnt inside it
    // (a caret's) are stale once this differs.
    std::uint64_t generation = 0;
};

class X11ActiveWindowWatch {
public:
    // `wake`, when given, is signalled whenever another window becomes active.
    static Expected<std::unique_ptr<X11ActiveWindowWatch>, std::string> start(std::shared_ptr<FocusWake> wake = nullptr);
    ~X11ActiveWindowWatch();
    X11ActiveWindowWatch(const X11ActiveWindowWatch&) = delete;
    X11ActiveWindowWatch& operator=(const X11ActiveWindowWatch&) = delete;

    ActiveWindow current() const;

private:
    X11ActiveWindowWatch(XcbConnection connection, int wake_fd);
    void run();
    void refresh_active();

    XcbConnection connection_;
    int wake_fd_ = -1;
    mutable std::mutex lock_;
    ActiveWindow state_;
    std::shared_ptr<FocusWake> wake_;
    std::thread thread_;
};

}  // namespace penvasto::platform::linux_desktop
