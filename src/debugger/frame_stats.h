// `--frame-stats`: what each frame cost. The frame time is the real time from
// the end of one frame to the end of the next, less the pacing sleep and any
// stop at a breakpoint (the host clock knows both); the bytes are what the
// script states allocated in it. To time the garbage collector, which Lua
// otherwise runs in small pieces inside allocations, the collector's
// incremental work is done at the end of each frame instead, in one step sized
// by what the frame allocated; the game's memory then peaks within a frame
// rather than between.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <lua.hpp>

#include "engine/behaviour.h"
#include "script/bridge/env_observer.h"

namespace debugger {

class HostClock;

class FrameStats final : public script::EnvObserver {
public:
    explicit FrameStats(HostClock& clock);
    ~FrameStats() override;
    FrameStats(const FrameStats&) = delete;
    FrameStats& operator=(const FrameStats&) = delete;

    void EnvOpened(script::LuaEnv& env) override;
    void EnvClosing(script::LuaEnv& env) override;

    // Main thread, at the end of each frame: records the frame, then runs the
    // collector's step.
    void EndOfFrame();

    struct Summary {
        std::size_t frames = 0;
        double medianMs = 0, p95Ms = 0, p99Ms = 0;
        double gcTotalMs = 0, gcPerFrameMs = 0;
        double bytesMedian = 0, bytesP95 = 0;
        std::uint64_t bytesTotal = 0;
    };
    Summary Summarize() const;
    // The line the run ends with.
    std::string Report() const;

private:
    struct Counted {
        lua_Alloc original = nullptr;
        void* originalData = nullptr;
        std::uint64_t allocated = 0;  // bytes asked for, growing blocks counted by their growth
    };
    struct Watched {
        script::LuaEnv* env = nullptr;
        lua_State* L = nullptr;
        std::unique_ptr<Counted> counted;
    };
    static void* Alloc(void* ud, void* ptr, size_t osize, size_t nsize) noexcept;

    HostClock& clock_;
    std::vector<Watched> watched_;
    std::uint64_t allocatedBefore_ = 0;  // by states that closed
    std::uint64_t lastAllocated_ = 0;
    double lastRaw_ = -1, lastIdle_ = 0;
    double gcSeconds_ = 0;
    std::vector<double> frameSeconds_;
    std::vector<double> frameBytes_;
};

// Calls FrameStats::EndOfFrame at the end of every frame.
class FrameStatsRecorder : public engine::Behaviour {
public:
    FrameStats* stats = nullptr;
    void Start() override;
};

}  // namespace debugger
