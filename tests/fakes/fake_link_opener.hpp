#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "platform/link_opener.hpp"

namespace penvasto::testing {

class FakeLinkOpener final : public platform::LinkOpener {
public:
    bool fail = false;

    Status open_url(std::string_view url) override {
        std::lock_guard g(mutex_);
        opened_.emplace_back(url);
        if (fail) return Unexpected(std::string("no browser"));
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
