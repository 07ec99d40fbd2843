/*
 * Measures seconds from the source's construction, and sleeps until a deadline that another thread
 * can cut short with Wake. A wake sent before the sleep is not lost: it stays recorded until the
 * next sleep consumes it. The manual source never blocks and only moves its atomic time.
 */
#include "engine/clock.h"

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#endif

namespace engine {

SteadyTimeSource::SteadyTimeSource() : origin_(std::chrono::steady_clock::now()) {}

double SteadyTimeSource::Seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - origin_).count();
}

#if defined(__linux__)

// libstdc++'s steady clock is CLOCK_MONOTONIC, which the futex deadline is
// measured on.
void SteadyTimeSource::SleepUntil(double until) {
    const auto deadline = std::chrono::time_point_cast<std::chrono::nanoseconds>(
        origin_ +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(until)));
    const std::int64_t ns = deadline.time_since_epoch().count();
    // Splits the nanoseconds: 2500000000 becomes 2 s and 500000000 ns.
    const timespec at{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    for (;;) {
        const std::uint32_t now = wakes_.load(std::memory_order_acquire);
        // Several wakes since the last sleep end just one sleep, since seen_ catches up with the
        // counter in one step.
        if (now != seen_) {
            seen_ = now;
            return;
        }
        // The kernel sleeps only if the word still equals now, so a Wake after the load is
        // noticed. The deadline is absolute, so retrying does not lengthen the wait.
        const long r = syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&wakes_),
                               FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, now, &at, nullptr, FUTEX_BITSET_MATCH_ANY);
        if (r != 0 && errno == ETIMEDOUT) return;
        // Woken, the word changed first, or a signal: look again.
    }
}

void SteadyTimeSource::Wake() {
    wakes_.fetch_add(1, std::memory_order_release);
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&wakes_), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, nullptr, nullptr,
            0);
}

#else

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

#endif

void ManualTimeSource::SleepUntil(double until) {
    double now = now_.load();
    // Never moves time backwards; a failed exchange reloads now, and the comparison runs again.
    while (now < until && !now_.compare_exchange_weak(now, until)) {}
}

void ManualTimeSource::Advance(double seconds) {
    double now = now_.load();
    while (!now_.compare_exchange_weak(now, now + seconds)) {}
}

}  // namespace engine
