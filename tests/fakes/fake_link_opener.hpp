/*
 * Records every URL it is asked to open, even when a scripted failure is set, so the attempt stays
 * visible. opened() returns a copy taken under the mutex.
 */
#pragma once
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/link_opener.hpp"

namespace penvasto::testing {

class FakeLinkOpener final : public platform::LinkOpener {
public:
    std::optional<std::string> fail;  // the error text to answer with

    Status open_url(std::string_view url) override {
        std::lock_guard g(mutex_);
        opened_.emplace_back(url);
        if (fail) return Unexpected(*fail);
        return {};
    }
    std::vector<std::string> opened() {
        std::lock_guard g(mutex_);
        return opened_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> opened_;
};

}  // namespace penvasto::testing
