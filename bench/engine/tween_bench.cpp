// 10,000 local-scale tweens running at once on UI transforms, one engine
// frame per iteration, side by side with a plain loop that runs the same
// interpolations (same ease, same timing arithmetic) over an array. Counters:
// the cost per tween per frame, and the allocations made per frame once the
// tweens run (goal: none).
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/tween/tween.h"
#include "engine/ui/canvas.h"
#include "engine/ui/rect_transform.h"
#include "harness/allocation_count.h"
#include "harness/scratch_engine.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace engine::ui;
namespace tween = engine::tween;

constexpr int kTweens = 10000;
constexpr float kDelta = 1.0f / 60.0f;
// Long enough that no tween ends during a run.
constexpr float kDuration = 1e6f;

void BM_Tweens(benchmark::State& state) {
    harness::ScratchEngine eng("virelune-bench-tween");
    eng->SetClockMode(engine::ClockMode::FixedDelta, kDelta);
    auto canvas = engine::GameObject::Create("Canvas");
    canvas->AddComponent<Canvas>();
    for (int i = 0; i < kTweens; ++i) {
        auto object = engine::GameObject::Create("Item");
        auto t = RectTransform::Of(*object);
        t->SetParent(canvas, false);
        tween::LocalScale(t, {2.0f + static_cast<float>(i % 7), 3, 1}, kDuration);
    }
    eng->Step(kDelta);  // the driver starts; every tween reads its start value
    eng->Step(kDelta);
    const std::uint64_t before = harness::Allocations();
    for (auto _ : state) eng->Step(kDelta);
    const auto allocations = harness::Allocations() - before;
    state.counters["ns_per_tween"] = benchmark::Counter(static_cast<double>(state.iterations()) * kTweens,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_frame"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
    state.counters["playing"] = static_cast<double>(tween::PlayingCount());
}
BENCHMARK(BM_Tweens)->Unit(benchmark::kMicrosecond);

// The baseline: the same per-tween work without the library. Each entry
// keeps its start, end, elapsed time and duration and writes its value to a
// separate array, eased with the same function.
void BM_PlainLoop(benchmark::State& state) {
    struct Entry {
        float from[3], to[3];
        float elapsed, duration;
    };
    std::vector<Entry> entries(kTweens);
    std::vector<Vector3> out(kTweens);
    for (int i = 0; i < kTweens; ++i) entries[i] = {{1, 1, 1}, {2.0f + static_cast<float>(i % 7), 3, 1}, 0, kDuration};
    // The delta is read at run time, as the engine's clock is.
    volatile float deltaSource = kDelta;
    for (auto _ : state) {
        const float dt = deltaSource;
        for (int i = 0; i < kTweens; ++i) {
            Entry& e = entries[i];
            e.elapsed += dt;
            const bool done = e.elapsed >= e.duration - 1e-5f;
            const float k = done ? 1.0f : tween::Evaluate(tween::kDefaultEase, e.elapsed / e.duration);
            out[i] = {e.from[0] + (e.to[0] - e.from[0]) * k, e.from[1] + (e.to[1] - e.from[1]) * k,
                      e.from[2] + (e.to[2] - e.from[2]) * k};
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_tween"] = benchmark::Counter(static_cast<double>(state.iterations()) * kTweens,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
