/*
 * Derives game time by subtracting ended holds from the steady clock, with one mutex guarding the
 * hold and sleep totals.
 */
#include "debugger/host_clock.h"

namespace debugger {

double HostClock::Seconds() {
    std::lock_guard lock(mutex_);
    const double now = holdStart_ >= 0 ? holdStart_ : steady_.Seconds();
    return now - held_;
}

void HostClock::SleepUntil(double until) {
    double shift;
    {
        // Converts to steady time: with 5 seconds held, 12 becomes 17. The lock ends before the
        // sleep, so other threads can still read the clock.
        std::lock_guard lock(mutex_);
        shift = held_;
    }
    const double before = steady_.Seconds();
    steady_.SleepUntil(until + shift);
    const double after = steady_.Seconds();
    std::lock_guard lock(mutex_);
    slept_ += after - before;
}

void HostClock::Hold() {
    std::lock_guard lock(mutex_);
    if (holdStart_ < 0) holdStart_ = steady_.Seconds();
}

void HostClock::Release() {
    std::lock_guard lock(mutex_);
    if (holdStart_ < 0) return;
    held_ += steady_.Seconds() - holdStart_;
    holdStart_ = -1;
}

double HostClock::Idle() {
    std::lock_guard lock(mutex_);
    const double holding = holdStart_ >= 0 ? steady_.Seconds() - holdStart_ : 0;
    return slept_ + held_ + holding;
}

}  // namespace debugger
