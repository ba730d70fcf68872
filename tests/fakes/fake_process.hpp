#pragma once
// Standard error, the fatal end and thread starts, recorded.
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fakes/journal.hpp"
#include "platform/process.hpp"
#include "platform/thread_starter.hpp"

namespace penvasto::testing {

// Thrown where the program would have ended with status 101.
struct FatalStop : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class FakeProcess final : public platform::Process {
public:
    void error_line(std::string_view line) override {
        std::lock_guard g(mutex_);
        lines_.emplace_back(line);
    }
    void fatal(std::string_view message) override { throw FatalStop(std::string(message)); }

    std::vector<std::string> error_lines() {
        std::lock_guard g(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Keeps started bodies until the test runs them.
class FakeThreadStarter final : public platform::ThreadStarter {
public:
    explicit FakeThreadStarter(Journal* journal = nullptr) : journal_(journal) {}
    bool fail = false;

    Status start(std::string_view name, std::function<void()> body) override {
        note(journal_, "threads.start " + std::string(name));
        if (fail) return Unexpected(std::string("Resource temporarily unavailable"));
        std::lock_guard g(mutex_);
        started_.emplace_back(std::string(name), std::move(body));
        names_.emplace_back(name);
        return {};
    }

    // Names of every thread started so far, in order.
    std::vector<std::string> names() {
        std::lock_guard g(mutex_);
        return names_;
    }
    // Runs the bodies not run yet, on the calling thread.
    void run_all() {
        std::vector<std::pair<std::string, std::function<void()>>> bodies;
        {
            std::lock_guard g(mutex_);
            bodies.swap(started_);
        }
        for (auto& [name, body] : bodies) body();
    }
    // Runs the bodies of threads named `name` not run yet; the others stay
    // (the caret tracker never returns).
    void run_named(std::string_view name) {
        std::vector<std::function<void()>> bodies;
        {
            std::lock_guard g(mutex_);
            for (auto it = started_.begin(); it != started_.end();) {
                if (it->first == name) {
                    bodies.push_back(std::move(it->second));
                    it = started_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& body : bodies) body();
    }

private:
    Journal* journal_;
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::function<void()>>> started_;
    std::vector<std::string> names_;
};

}  // namespace penvasto::testing
