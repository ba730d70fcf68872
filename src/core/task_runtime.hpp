#pragma once
// The async run time: cheap tasks started from any thread, and timers that
// hold no thread while they wait. Tests drive a manual implementation with
// an injected clock.
#include <chrono>
#include <functional>

namespace penvasto {

class Clock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual time_point now() const = 0;
    // Blocks the calling thread for `duration`; the waits of the caret and
    // text routines go through here so that tests run them in no real time.
    virtual void sleep_for(std::chrono::milliseconds duration) const = 0;
};

class TaskRuntime {
public:
    virtual ~TaskRuntime() = default;
    virtual const Clock& clock() const = 0;
    // Runs `task` on one of the run time's threads, never on the caller's.
    virtual void spawn(std::function<void()> task) = 0;
    // Runs `task` once `delay` has passed on the run time's clock.
    virtual void spawn_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
};

}  // namespace penvasto
