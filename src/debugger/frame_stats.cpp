/*
 * Puts a counting allocator in front of each Lua state's own and turns the running totals into
 * per-frame samples. The allocator and the end-of-frame step share one counter per state. The step
 * records the growth since the last frame, then drives the collector by hand, because automatic
 * collection is stopped while a state is watched.
 */
#include "debugger/frame_stats.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "debugger/host_clock.h"
#include "engine/task.h"
#include "script/bridge/lua_env.h"

namespace debugger {

namespace {

// Nearest rank, without interpolation: with 4 values and p 0.5, 1.5 + 0.5 gives index 2, the upper
// middle one. The vector is a copy because nth_element reorders it.
double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(p * (values.size() - 1) + 0.5));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
    return values[at];
}

std::string Bytes(double n) {
    if (n >= 1024.0 * 1024.0) return fmt::format("{:.1f} MiB", n / (1024.0 * 1024.0));
    if (n >= 1024.0) return fmt::format("{:.1f} KiB", n / 1024.0);
    return fmt::format("{:.0f} B", n);
}

}  // namespace

FrameStats::FrameStats(HostClock& clock) : clock_(clock) { script::AddEnvObserver(this); }

FrameStats::~FrameStats() {
    script::RemoveEnvObserver(this);
    // The states still point at the counters, which die with watched_, so each must get its
    // allocator back first.
    for (Watched& w : watched_) {
        lua_setallocf(w.L, w.counted->original, w.counted->originalData);
        lua_gc(w.L, LUA_GCRESTART);
    }
}

void* FrameStats::Alloc(void* ud, void* ptr, size_t osize, size_t nsize) noexcept {
    auto* counted = static_cast<Counted*>(ud);
    // For a new block Lua passes a type tag in osize, not a size, so the old size counts as 0.
    // Growing from 100 to 160 bytes adds 60; shrinking and freeing add nothing.
    const size_t old = ptr ? osize : 0;
    if (nsize > old) counted->allocated += nsize - old;
    return counted->original(counted->originalData, ptr, osize, nsize);
}

void FrameStats::EnvOpened(script::LuaEnv& env) {
    // The state keeps a raw pointer to the counter, so it lives on the heap, where growth of
    // watched_ cannot move it.
    Watched w{&env, env.state(), std::make_unique<Counted>()};
    w.counted->original = lua_getallocf(w.L, &w.counted->originalData);
    lua_setallocf(w.L, &FrameStats::Alloc, w.counted.get());
    lua_gc(w.L, LUA_GCSTOP);
    watched_.push_back(std::move(w));
}

void FrameStats::EnvClosing(script::LuaEnv& env) {
    auto it = std::find_if(watched_.begin(), watched_.end(), [&](const Watched& w) { return w.env == &env; });
    if (it == watched_.end()) return;
    // Blocks it allocated are freed by the same allocator underneath.
    lua_setallocf(it->L, it->counted->original, it->counted->originalData);
    lua_gc(it->L, LUA_GCRESTART);
    // Keeps the total from falling when a state leaves; the unsigned subtraction in EndOfFrame
    // would wrap otherwise.
    allocatedBefore_ += it->counted->allocated;
    watched_.erase(it);
}

void FrameStats::EndOfFrame() {
    const double raw = clock_.Raw(), idle = clock_.Idle();
    std::uint64_t allocated = allocatedBefore_;
    for (const Watched& w : watched_) allocated += w.counted->allocated;
    // The first call only sets the baseline. Later, 16 ms of raw time with 12 ms idle records 4
    // ms.
    if (lastRaw_ >= 0) {
        frameSeconds_.push_back(std::max(0.0, (raw - lastRaw_) - (idle - lastIdle_)));
        frameBytes_.push_back(static_cast<double>(allocated - lastAllocated_));
    }
    // The collector's share of this frame's allocations, timed.
    const std::uint64_t frameBytes = allocated - lastAllocated_;
    // Rounds up to at least 1 and caps to fit an int: 2560 bytes give 3. Each state gets the full
    // size, not its share.
    const int kb = static_cast<int>(std::min<std::uint64_t>(frameBytes / 1024 + 1, 1 << 30));
    const auto start = std::chrono::steady_clock::now();
    for (const Watched& w : watched_) lua_gc(w.L, LUA_GCSTEP, kb);
    gcSeconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    lastRaw_ = raw;
    lastIdle_ = idle;
    lastAllocated_ = allocatedBefore_;
    for (const Watched& w : watched_) lastAllocated_ += w.counted->allocated;  // the step's own
}

FrameStats::Summary FrameStats::Summarize() const {
    Summary s;
    s.frames = frameSeconds_.size();
    s.medianMs = Percentile(frameSeconds_, 0.5) * 1000;
    s.p95Ms = Percentile(frameSeconds_, 0.95) * 1000;
    s.p99Ms = Percentile(frameSeconds_, 0.99) * 1000;
    s.gcTotalMs = gcSeconds_ * 1000;
    s.gcPerFrameMs = s.frames ? s.gcTotalMs / static_cast<double>(s.frames) : 0;
    s.bytesMedian = Percentile(frameBytes_, 0.5);
    s.bytesP95 = Percentile(frameBytes_, 0.95);
    for (double b : frameBytes_) s.bytesTotal += static_cast<std::uint64_t>(b);
    return s;
}

std::string FrameStats::Report() const {
    const Summary s = Summarize();
    return fmt::format(
        "frame stats: {} frames; frame time median {:.4f} ms, 95th {:.4f} ms, 99th {:.4f} ms; garbage collector "
        "{:.3f} ms in all, {:.4f} ms per frame; allocated per frame median {}, 95th {}, {} in all",
        s.frames, s.medianMs, s.p95Ms, s.p99Ms, s.gcTotalMs, s.gcPerFrameMs, Bytes(s.bytesMedian), Bytes(s.bytesP95),
        Bytes(static_cast<double>(s.bytesTotal)));
}

void FrameStatsRecorder::Start() {
    StartTask([](FrameStats* stats) -> engine::Task {
        // The pointer comes in as a parameter, which the coroutine frame copies; a capture would
        // die with the temporary lambda.
        for (;;) {
            co_await engine::EndOfFrame();
            stats->EndOfFrame();
        }
    }(stats));
}

}  // namespace debugger
