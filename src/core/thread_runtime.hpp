#pragma once
// The program's run time: a pool of worker threads that grows when every
// worker is busy (service calls block on the network for as long as a stream
// lasts), and one timer thread that holds every pending delay.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include "core/task_runtime.hpp"

namespace penvasto {

class SteadyClock final : public Clock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::milliseconds duration) const override { std::this_thread::sleep_for(duration); }
};

class ThreadRuntime final : public TaskRuntime {
public:
    // `max_workers` bounds the pool; tasks beyond it wait for a free worker.
    explicit ThreadRuntime(std::size_t max_workers = 64);
    ~ThreadRuntime() override;
    ThreadRuntime(const ThreadRuntime&) = delete;
    ThreadRuntime& operator=(const ThreadRuntime&) = delete;

    const Clock& clock() const override { return clock_; }
    void spawn(std::function<void()> task) override;
    void spawn_after(std::chrono::milliseconds delay, std::function<void()> task) override;

private:
    struct Timer {
        Clock::time_point due;
        std::uint64_t order;
        std::function<void()> task;
    };
    struct Later {
        bool operator()(const Timer& a, const Timer& b) const {
            return a.due != b.due ? a.due > b.due : a.order > b.order;
        }
    };

    void work();
    void keep_time();

    SteadyClock clock_;
    const std::size_t max_workers_;

    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable timers_changed_;
    std::deque<std::function<void()>> ready_;
    std::priority_queue<Timer, std::vector<Timer>, Later> timers_;
    std::uint64_t next_order_ = 0;
    std::size_t idle_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
    std::thread timer_thread_;
};

}  // namespace penvasto
