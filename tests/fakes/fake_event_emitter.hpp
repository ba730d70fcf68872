/*
 * Records each event name with its payload in order, under a mutex so that emits from several
 * threads are all kept. emit_all never fails, and events() hands back a copy.
 */
#pragma once
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/event_emitter.hpp"

namespace penvasto::testing {

class FakeEventEmitter final : public platform::EventEmitter {
public:
    Status emit_all(std::string_view event, const nlohmann::json& payload) override {
        std::lock_guard g(mutex_);
        events_.emplace_back(std::string(event), payload);
        return {};
    }
    std::vector<std::pair<std::string, nlohmann::json>> events() {
        std::lock_guard g(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, nlohmann::json>> events_;
};

}  // namespace penvasto::testing
