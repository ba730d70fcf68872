#pragma once
// A value reachable only while its own lock is held.
#include <mutex>
#include <utility>

namespace penvasto {

template <class T> class Guarded {
public:
    class Access {
    public:
        Access(std::mutex& m, T& v) : lock_(m), value_(v) {}
        T& operator*() { return value_; }
        T* operator->() { return &value_; }
    private:
        std::unique_lock<std::mutex> lock_;
        T& value_;
    };

    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    Access lock() { return Access(mutex_, value_); }

    // A copy taken under the lock and released at once.
    T snapshot() {
        std::lock_guard g(mutex_);
        return value_;
    }

private:
    std::mutex mutex_;
    T value_{};
};

}  // namespace penvasto
