#pragma once
#include <functional>
#include <mutex>
#include <vector>

#include "platform/channel.hpp"

namespace penvasto::testing {

// Records every message; can fail its sends (a reloaded page) and run a hook
// on each send (to act at a precise point of a stream).
class FakeChannel final : public platform::Channel {
public:
    bool fail = false;
    std::function<void(const nlohmann::json&)> on_send;

    Status send(const nlohmann::json& message) override {
        {
            std::lock_guard g(mutex_);
            messages_.push_back(message);
        }
        if (on_send) on_send(message);
        if (fail) return Unexpected(std::string("the page is gone"));
        return {};
    }
    std::vector<nlohmann::json> messages() {
        std::lock_guard g(mutex_);
        return messages_;
    }

private:
    std::mutex mutex_;
    std::vector<nlohmann::json> messages_;
};

}  // namespace penvasto::testing
