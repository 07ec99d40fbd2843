// The game clock as behaviours read it (the engine's Time), for the current
// Engine. All zero when no engine exists. Main thread, except
// realtimeSinceStartup, which is safe from any thread.
#pragma once

#include <cstdint>

namespace engine {

class Time {
public:
    // Seconds of game time at the start of this frame (sum of the deltas).
    static float time();
    static double timeAsDouble();
    // Seconds of game time between the previous frame and this one; inside
    // FixedUpdate, the fixed step.
    static float deltaTime();
    // Game time advanced per physics step (FixedUpdate); 0.02 by default.
    static float fixedDeltaTime();
    static void SetFixedDeltaTime(float seconds);
    // Largest delta a frame may take (0.3333 by default), so a stall does not
    // run a burst of physics steps.
    static float maximumDeltaTime();
    static void SetMaximumDeltaTime(float seconds);
    // Seconds of real time since the engine started.
    static float realtimeSinceStartup();
    static double realtimeSinceStartupAsDouble();
    // Frames begun so far: 1 inside the first frame, 0 before it.
    static std::int64_t frameCount();
};

}  // namespace engine
