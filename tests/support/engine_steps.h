// Driving the engine by hand in tests.
#pragma once

#include "engine/engine.h"
#include "engine/log.h"
#include "support/temp_dir.h"

#include <functional>
#include <memory>
#include <optional>

namespace support {

// Runs `frames` frames, each advancing game time by `delta`.
void StepFrames(engine::Engine& engine, int frames, double delta = 1.0 / 60.0);

// Runs frames of `delta` until `condition` holds (checked before each frame
// and after it), at most `maxFrames` frames and `maxRealSeconds` of real time.
// Between frames it waits up to a millisecond for web-transfer activity, so
// network tests do not spin. True when the condition came to hold.
bool StepUntil(engine::Engine& engine, const std::function<bool()>& condition, int maxFrames = 100000,
               double delta = 1.0 / 60.0, double maxRealSeconds = 20.0);

// Attaches the simulated device to the engine just made, as the command
// does. Defined twice (tests/support/device/): a program that links the
// platform attaches the device; any other has no device to attach.
void AttachTestDevice();

// An engine for one test: packaged, data and cache directories under a fresh
// temporary directory ("packaged", "data", "cache"), fixed-delta clock, and a
// log capture (console silenced) for the test to read. Options may be
// adjusted through the callback before the engine is made.
class TestEngine {
public:
    explicit TestEngine(const std::function<void(engine::EngineOptions&)>& adjust = {});
    ~TestEngine();

    engine::Engine& engine() { return *engine_; }
    engine::Engine* operator->() { return engine_.get(); }
    const TempDir& dir() const { return dir_; }
    engine::LogCapture& log() { return *log_; }
    std::string packagedDir() const { return dir_.Path("packaged"); }
    std::string dataDir() const { return dir_.Path("data"); }
    std::string cacheDir() const { return dir_.Path("cache"); }

    // Frames, not seconds: StepFrames(3) runs three frames of `delta` each
    // (the engine's own Step(delta) runs one frame of that many seconds).
    void StepFrames(int frames = 1, double delta = 1.0 / 60.0) { support::StepFrames(*engine_, frames, delta); }
    bool StepUntil(const std::function<bool()>& condition, int maxFrames = 100000) {
        return support::StepUntil(*engine_, condition, maxFrames);
    }
    // Destroys the engine (shutting it down) and makes a fresh one on the same
    // directories: a "fresh process" for persistence tests.
    void Restart();

private:
    TempDir dir_;
    std::function<void(engine::EngineOptions&)> adjust_;
    std::unique_ptr<engine::LogCapture> log_;
    std::unique_ptr<engine::Engine> engine_;
};

}  // namespace support
