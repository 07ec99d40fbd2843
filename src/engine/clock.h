// Sources of real time for the engine, injectable so tests control it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace engine {

// Seconds on a monotonic clock; only differences matter. Safe from any thread.
class RealTimeSource {
public:
    virtual ~RealTimeSource() = default;
    virtual double Seconds() = 0;
    // Waits until the clock reads at least `until`, or until Wake() is
    // called (from any thread). The steady source sleeps; the manual source
    // just advances.
    virtual void SleepUntil(double until) = 0;
    virtual void Wake() = 0;
};

// The machine's steady clock.
class SteadyTimeSource final : public RealTimeSource {
public:
    SteadyTimeSource();
    double Seconds() override;
    void SleepUntil(double until) override;
    void Wake() override;

private:
    std::chrono::steady_clock::time_point origin_;
#if defined(__linux__)
    // Bumped by Wake(); a sleep ends when it differs from the value the
    // last sleep consumed. The pacing sleep is then one futex call per
    // frame, where a condition variable takes two (its mutex is marked
    // contended after every wait, so the unlock always enters the kernel).
    std::atomic<std::uint32_t> wakes_{0};
    std::uint32_t seen_ = 0;  // the sleeping thread's own
#else
    std::mutex mutex_;
    std::condition_variable wakeup_;
    bool woken_ = false;
#endif
};

// A clock that moves only when told (tests). Sleeping jumps to the deadline.
class ManualTimeSource final : public RealTimeSource {
public:
    double Seconds() override { return now_.load(); }
    void SleepUntil(double until) override;
    void Wake() override {}
    void Advance(double seconds);
    void Set(double seconds) { now_.store(seconds); }

private:
    std::atomic<double> now_{0.0};
};

}  // namespace engine
