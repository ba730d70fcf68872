#pragma once
// A run time driven by the test: spawned tasks wait until run_ready(), timers
// until advance() moves the clock past them. Everything runs on the test's thread.
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "core/task_runtime.hpp"
#include "fakes/journal.hpp"

namespace penvasto::testing {

class StepClock final : public Clock {
public:
    time_point now() const override {
        std::lock_guard g(mutex_);
        return now_;
    }
    void set(time_point t) {
        std::lock_guard g(mutex_);
        now_ = t;
    }

private:
    mutable std::mutex mutex_;
    time_point now_{};
};

class StepRuntime final : public TaskRuntime {
public:
    explicit StepRuntime(Journal* journal = nullptr) : journal_(journal) {}

    const Clock& clock() const override { return clock_; }
    void spawn(std::function<void()> task) override {
        note(journal_, "runtime.spawn");
        std::lock_guard g(mutex_);
        ready_.push_back(std::move(task));
    }
    void spawn_after(std::chrono::milliseconds delay, std::function<void()> task) override {
        note(journal_, "runtime.spawn_after " + std::to_string(delay.count()) + "ms");
        std::lock_guard g(mutex_);
        timers_.emplace(clock_.now() + delay, std::move(task));
    }

    // Runs spawned tasks, and the tasks they spawn, until none is left.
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

    // Moves the clock forward, firing each timer at its own time.
    void advance(std::chrono::milliseconds by) {
        const auto end = clock_.now() + by;
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard g(mutex_);
                if (timers_.empty() || timers_.begin()->first > end) break;
                clock_.set(timers_.begin()->first);
                task = std::move(timers_.begin()->second);
                timers_.erase(timers_.begin());
            }
            task();
            run_ready();
        }
        clock_.set(end);
    }

    std::size_t waiting_tasks() {
        std::lock_guard g(mutex_);
        return ready_.size();
    }
    std::size_t waiting_timers() {
        std::lock_guard g(mutex_);
        return timers_.size();
    }

private:
    Journal* journal_;
    StepClock clock_;
    std::mutex mutex_;
    std::deque<std::function<void()>> ready_;
    std::multimap<Clock::time_point, std::function<void()>> timers_;
};

}  // namespace penvasto::testing
