#include "core/thread_runtime.hpp"

#include <utility>

namespace penvasto {

ThreadRuntime::ThreadRuntime(std::size_t max_workers)
    : max_workers_(max_workers == 0 ? 1 : max_workers), timer_thread_([this] { keep_time(); }) {}

ThreadRuntime::~ThreadRuntime() {
    {
        std::lock_guard g(mutex_);
        stopping_ = true;
    }
    work_ready_.notify_all();
    timers_changed_.notify_all();
    timer_thread_.join();
    // Workers finish the task in hand; queued tasks are dropped.
    for (auto& t : workers_) t.join();
}

void ThreadRuntime::spawn(std::function<void()> task) {
    std::unique_lock g(mutex_);
    if (stopping_) return;
    ready_.push_back(std::move(task));
    if (idle_ >= ready_.size() || workers_.size() >= max_workers_) {
        g.unlock();
        work_ready_.notify_one();
        return;
    }
    // Every worker is busy (or about to be): a new one takes this task.
    workers_.emplace_back([this] { work(); });
}

void ThreadRuntime::spawn_after(std::chrono::milliseconds delay, std::function<void()> task) {
    {
        std::lock_guard g(mutex_);
        if (stopping_) return;
        timers_.push(Timer{clock_.now() + delay, next_order_++, std::move(task)});
    }
    timers_changed_.notify_one();
}

void ThreadRuntime::work() {
    std::unique_lock g(mutex_);
    for (;;) {
        ++idle_;
        work_ready_.wait(g, [this] { return stopping_ || !ready_.empty(); });
        --idle_;
        if (stopping_) return;
        auto task = std::move(ready_.front());
        ready_.pop_front();
        g.unlock();
        try {
            task();
        } catch (...) {
            // A task's failure is its own; the worker lives on for the next one.
        }
        task = nullptr;  // release what the task captured outside the lock
        g.lock();
    }
}

void ThreadRuntime::keep_time() {
    std::unique_lock g(mutex_);
    while (!stopping_) {
        if (timers_.empty()) {
            timers_changed_.wait(g);
            continue;
        }
        const auto due = timers_.top().due;
        if (clock_.now() < due) {
            timers_changed_.wait_until(g, due);
            continue;
        }
        auto task = std::move(const_cast<Timer&>(timers_.top()).task);
        timers_.pop();
        g.unlock();
        spawn(std::move(task));
        g.lock();
    }
}

}  // namespace penvasto
