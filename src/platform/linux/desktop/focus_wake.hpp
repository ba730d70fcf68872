#pragma once
// A count of "the focus may have moved" signals (another element took the keyboard focus,
// another window became active) that a thread can sleep on: the caret tracker sleeps here
// while there is no caret to follow instead of looking every 150 ms.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace penvasto::platform::linux_desktop {

class FocusWake {
public:
    void notify() {
        {
            std::lock_guard lock(lock_);
            ++count_;
        }
        changed_.notify_all();
    }
    // Waits until a signal came after the last wait returned (an earlier one, too, so nothing
    // between two waits is missed), at most `timeout`; true when woken by one.
    bool wait(std::chrono::milliseconds timeout) {
        std::unique_lock lock(lock_);
        const bool woken = changed_.wait_for(lock, timeout, [&] { return count_ != seen_; });
        seen_ = count_;
        return woken;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::uint64_t count_ = 0;
    std::uint64_t seen_ = 0;
};

}  // namespace penvasto::platform::linux_desktop
