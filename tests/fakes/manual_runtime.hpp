#pragma once
// A run time for tests: nothing runs until the test says so. spawn queues a
// task; spawn_after keeps it until the clock reaches its time. advance(ms)
// moves the clock from one due timer to the next, running each with every
// task it queued, so a chain of waits plays out in order and in no real time.
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/task_runtime.hpp"
#include "fakes/journal.hpp"

namespace penvasto::testing {

// A sleep moves the clock on at once and is noted ("clock.sleep 60ms").
class ManualClock final : public Clock {
public:
    explicit ManualClock(Journal* journal = nullptr) : journal_(journal) {}

    time_point now() const override {
        std::lock_guard g(mutex_);
        return now_;
    }
    void sleep_for(std::chrono::milliseconds duration) const override {
        note(journal_, "clock.sleep " + std::to_string(duration.count()) + "ms");
        std::lock_guard g(mutex_);
        now_ += duration;
        sleeps_.push_back(duration);
    }
    std::vector<std::chrono::milliseconds> sleeps() const {
        std::lock_guard g(mutex_);
        return sleeps_;
    }
    void set(time_point t) {
        std::lock_guard g(mutex_);
        now_ = t;
    }

private:
    Journal* journal_;
    mutable std::mutex mutex_;
    mutable time_point now_ = time_point{} + std::chrono::hours(100);
    mutable std::vector<std::chrono::milliseconds> sleeps_;
};

class ManualRuntime final : public TaskRuntime {
public:
    // With a journal, every spawn is noted in it, in order with the fakes' calls.
    explicit ManualRuntime(Journal* journal = nullptr) : journal_(journal), clock_(journal) {}

    const Clock& clock() const override { return clock_; }
    const ManualClock& manual_clock() const { return clock_; }

    void spawn(std::function<void()> task) override {
        note(journal_, "runtime.spawn");
        std::lock_guard g(mutex_);
        ready_.push_back(std::move(task));
    }
    void spawn_after(std::chrono::milliseconds delay, std::function<void()> task) override {
        note(journal_, "runtime.spawn_after " + std::to_string(delay.count()) + "ms");
        std::lock_guard g(mutex_);
        timers_.emplace(std::make_pair(clock_.now() + delay, next_++), std::move(task));
    }

    // Runs queued tasks, and the tasks they queue, until none is left.
    int run_ready() {
        int ran = 0;
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard g(mutex_);
                if (ready_.empty()) return ran;
                task = std::move(ready_.front());
                ready_.pop_front();
            }
            task();
            ++ran;
        }
    }

    void advance(std::chrono::milliseconds by) {
        const auto target = clock_.now() + by;
        run_ready();
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard g(mutex_);
                if (timers_.empty() || timers_.begin()->first.first > target) break;
                clock_.set(timers_.begin()->first.first);
                task = std::move(timers_.begin()->second);
                timers_.erase(timers_.begin());
            }
            task();
            run_ready();
        }
        clock_.set(target);
    }

    std::size_t waiting_timers() const {
        std::lock_guard g(mutex_);
        return timers_.size();
    }
    std::size_t queued_tasks() const {
        std::lock_guard g(mutex_);
        return ready_.size();
    }

private:
    Journal* journal_;
    ManualClock clock_;
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> ready_;
    std::map<std::pair<Clock::time_point, unsigned long>, std::function<void()>> timers_;
    unsigned long next_ = 0;
};

}  // namespace penvasto::testing
