#pragma once
// One ordered record of calls across several fakes, for tests of call order.
#include <mutex>
#include <string>
#include <vector>

namespace penvasto::testing {

class Journal {
public:
    void add(std::string entry) {
        std::lock_guard g(mutex_);
        entries_.push_back(std::move(entry));
    }
    std::vector<std::string> entries() const {
        std::lock_guard g(mutex_);
        return entries_;
    }
    void clear() {
        std::lock_guard g(mutex_);
        entries_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

inline void note(Journal* journal, std::string entry) {
    if (journal != nullptr) journal->add(std::move(entry));
}

}  // namespace penvasto::testing
