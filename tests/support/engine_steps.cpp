#include "support/engine_steps.h"

#include "engine/web_request.h"

#include <chrono>
#include <filesystem>

namespace support {

void StepFrames(engine::Engine& engine, int frames, double delta) {
    for (int i = 0; i < frames; ++i) engine.Step(delta);
}

bool StepUntil(engine::Engine& engine, const std::function<bool()>& condition, int maxFrames, double delta,
               double maxRealSeconds) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < maxFrames; ++i) {
        if (condition()) return true;
        // Game time and real time are separate limits, since frames waiting on a transfer may pass
        // quickly in game time.
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > maxRealSeconds)
            return false;
        if (!engine.Step(delta)) return condition();
        if (condition()) return true;
        // Give transfers a moment instead of spinning.
        if (engine.webRequests().activeCount() > 0) engine.webRequests().Wait(0.001);
    }
    return condition();
}

TestEngine::TestEngine(const std::function<void(engine::EngineOptions&)>& adjust) : adjust_(adjust) {
    for (const char* d : {"packaged", "data", "cache"}) std::filesystem::create_directories(dir_.path() / d);
    log_ = std::make_unique<engine::LogCapture>();
    Restart();
}

TestEngine::~TestEngine() {
    // The engine goes first, so the log capture is still there while it is destroyed.
    engine_.reset();
    log_.reset();
}

void TestEngine::Restart() {
    if (engine_) {
        engine_->Shutdown();
        engine_.reset();
    }
    engine::EngineOptions o;
    o.packagedDir = packagedDir();
    o.dataDir = dataDir();
    o.cacheDir = cacheDir();
    o.clockMode = engine::ClockMode::FixedDelta;
    if (adjust_) adjust_(o);
    engine_ = std::make_unique<engine::Engine>(std::move(o));
    // As the command does: the simulated device comes in with the engine,
    // and starts (with the VM) only if the engine's code calls Java.
    AttachTestDevice();
}

}  // namespace support
