// Cost of one frame of the player loop with 10,000 live behaviours, per
// behaviour, side by side with its baseline: a plain loop making one virtual
// call on each of 10,000 heap objects. Goal: the frame within 2x of the
// baseline per behaviour.
#include "engine/engine.h"
#include "engine/log.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

constexpr int kCount = 10000;

// The baseline: what an Update pass costs at the very least.
struct PlainBase {
    virtual ~PlainBase() = default;
    virtual void Update() = 0;
};
struct PlainCounter final : PlainBase {
    std::uint64_t* sink;
    explicit PlainCounter(std::uint64_t* s) : sink(s) {}
    void Update() override { ++*sink; }
};

void BM_PlainVirtualLoop(benchmark::State& state) {
    std::uint64_t counter = 0;
    std::vector<std::unique_ptr<PlainBase>> owned;
    std::vector<PlainBase*> objects;
    for (int i = 0; i < kCount; ++i) {
        owned.push_back(std::make_unique<PlainCounter>(&counter));
        objects.push_back(owned.back().get());
    }
    for (auto _ : state) {
        for (PlainBase* o : objects) o->Update();
        benchmark::DoNotOptimize(counter);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
    state.counters["ns_per_behaviour"] = benchmark::Counter(static_cast<double>(state.iterations()) * kCount,
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlainVirtualLoop)->Unit(benchmark::kMicrosecond);

struct Counter final : engine::Behaviour {
    std::uint64_t* sink;
    explicit Counter(std::uint64_t* s) : sink(s) {}
    void Update() override { ++*sink; }
};

// A second baseline: the same plain loop over objects as large as the
// behaviour above, to tell the loop's own cost from the cost of touching
// bigger objects.
struct PlainSameSize final : PlainBase {
    std::uint64_t* sink;
    char padding[sizeof(Counter) - sizeof(void*) * 2];
    explicit PlainSameSize(std::uint64_t* s) : sink(s) {}
    void Update() override { ++*sink; }
};

void BM_PlainVirtualLoopSameSize(benchmark::State& state) {
    std::uint64_t counter = 0;
    std::vector<std::unique_ptr<PlainBase>> owned;
    std::vector<PlainBase*> objects;
    for (int i = 0; i < kCount; ++i) {
        owned.push_back(std::make_unique<PlainSameSize>(&counter));
        objects.push_back(owned.back().get());
    }
    for (auto _ : state) {
        for (PlainBase* o : objects) o->Update();
        benchmark::DoNotOptimize(counter);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
    state.counters["object_bytes"] = sizeof(PlainSameSize);
}
BENCHMARK(BM_PlainVirtualLoopSameSize)->Unit(benchmark::kMicrosecond);

// One engine frame: all stages, 10,000 behaviours on 10,000 objects updating.
void BM_EngineFrame(benchmark::State& state) {
    engine::LogCapture quiet;
    engine::Engine e;
    std::uint64_t counter = 0;
    for (int i = 0; i < kCount; ++i) engine::GameObject::Create("o")->AddComponent<Counter>(&counter);
    e.Step(1.0 / 60);  // starts them
    for (auto _ : state) {
        e.Step(1.0 / 60);
        benchmark::DoNotOptimize(counter);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
    state.counters["ns_per_behaviour"] = benchmark::Counter(static_cast<double>(state.iterations()) * kCount,
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["object_bytes"] = sizeof(Counter);
}
BENCHMARK(BM_EngineFrame)->Unit(benchmark::kMicrosecond);

// The same with Update and LateUpdate both written, against two virtual
// calls per object.
struct PlainTwoBase {
    virtual ~PlainTwoBase() = default;
    virtual void Update() = 0;
    virtual void LateUpdate() = 0;
};
struct PlainTwo final : PlainTwoBase {
    std::uint64_t* sink;
    explicit PlainTwo(std::uint64_t* s) : sink(s) {}
    void Update() override { ++*sink; }
    void LateUpdate() override { ++*sink; }
};

void BM_PlainVirtualLoopTwoCalls(benchmark::State& state) {
    std::uint64_t counter = 0;
    std::vector<std::unique_ptr<PlainTwoBase>> owned;
    std::vector<PlainTwoBase*> objects;
    for (int i = 0; i < kCount; ++i) {
        owned.push_back(std::make_unique<PlainTwo>(&counter));
        objects.push_back(owned.back().get());
    }
    for (auto _ : state) {
        for (PlainTwoBase* o : objects) o->Update();
        for (PlainTwoBase* o : objects) o->LateUpdate();
        benchmark::DoNotOptimize(counter);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_PlainVirtualLoopTwoCalls)->Unit(benchmark::kMicrosecond);

struct TwoHooks final : engine::Behaviour {
    std::uint64_t* sink;
    explicit TwoHooks(std::uint64_t* s) : sink(s) {}
    void Update() override { ++*sink; }
    void LateUpdate() override { ++*sink; }
};

void BM_EngineFrameTwoHooks(benchmark::State& state) {
    engine::LogCapture quiet;
    engine::Engine e;
    std::uint64_t counter = 0;
    for (int i = 0; i < kCount; ++i) engine::GameObject::Create("o")->AddComponent<TwoHooks>(&counter);
    e.Step(1.0 / 60);
    for (auto _ : state) {
        e.Step(1.0 / 60);
        benchmark::DoNotOptimize(counter);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_EngineFrameTwoHooks)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
