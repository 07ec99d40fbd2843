// A value that Java threads read while the game thread may replace it: the
// callback fields of the sign-in and purchase classes and their proxies.
#pragma once

#include <mutex>
#include <utility>

namespace services {

template <typename T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    Guarded& operator=(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
        return *this;
    }
    // A copy as it is now.
    T Get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

}  // namespace services
