#include "engine/clock.h"

namespace engine {

SteadyTimeSource::SteadyTimeSource() : origin_(std::chrono::steady_clock::now()) {}

double SteadyTimeSource::Seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - origin_).count();
}

void SteadyTimeSource::SleepUntil(double until) {
    auto deadline =
        origin_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(until));
    std::unique_lock lock(mutex_);
    wakeup_.wait_until(lock, deadline, [&] { return woken_; });
    woken_ = false;
}

void SteadyTimeSource::Wake() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    wakeup_.notify_all();
}

void ManualTimeSource::SleepUntil(double until) {
    double now = now_.load();
    while (now < until && !now_.compare_exchange_weak(now, until)) {}
}

void ManualTimeSource::Advance(double seconds) {
    double now = now_.load();
    while (!now_.compare_exchange_weak(now, now + seconds)) {}
}

}  // namespace engine
