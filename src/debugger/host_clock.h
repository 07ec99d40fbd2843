// The real-time source of a run that a debugger or the frame statistics
// watch: the steady clock, less the time the game was held at a breakpoint
// (so the frame after a stop does not see the stop as its delta), and with
// the pacing sleeps between frames counted (so a frame's own work can be told
// from its wait). Safe from any thread.
#pragma once

#include <atomic>
#include <mutex>

#include "engine/clock.h"

namespace debugger {

class HostClock final : public engine::RealTimeSource {
public:
    double Seconds() override;
    void SleepUntil(double until) override;
    void Wake() override { steady_.Wake(); }

    // Between Hold and Release the clock stands still; after Release it goes
    // on from where it stood. Main thread.
    void Hold();
    void Release();

    // Seconds of the steady clock, and of it spent asleep or held so far.
    double Raw() { return steady_.Seconds(); }
    double Idle();

private:
    engine::SteadyTimeSource steady_;
    std::mutex mutex_;
    double held_ = 0;        // seconds held, all Holds that ended
    double holdStart_ = -1;  // steady seconds when the current Hold began; -1: not held
    double slept_ = 0;
};

}  // namespace debugger
