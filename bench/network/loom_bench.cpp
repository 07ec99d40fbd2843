// Loom.QueueOnMainThread from 8 threads at once: items per second that the
// main thread drains through the dispatcher's per-frame pass, against a plain
// mutex-and-vector queue drained the same way, in the same run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <barrier>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/log.h"
#include "network/loom.h"

namespace {

constexpr int kThreads = 8;
constexpr int kPerThread = 250'000;

// The baseline: one mutex, one vector, swapped out and run by the consumer.
class PlainQueue {
public:
    void Push(std::function<void()> f) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(f));
    }
    void Drain() {
        {
            std::lock_guard lock(mutex_);
            running_.swap(items_);
        }
        for (auto& f : running_) f();
        running_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<std::function<void()>> items_, running_;
};

template <typename Produce, typename Drain>
void Run(benchmark::State& state, Produce produce, Drain drain, std::atomic<int64_t>& ran) {
    for (auto _ : state) {
        ran = 0;
        std::barrier start(kThreads + 1);
        std::vector<std::thread> producers;
        for (int t = 0; t < kThreads; ++t)
            producers.emplace_back([&] {
                start.arrive_and_wait();
                for (int i = 0; i < kPerThread; ++i) produce();
            });
        start.arrive_and_wait();
        auto begin = std::chrono::steady_clock::now();
        while (ran.load(std::memory_order_relaxed) < int64_t(kThreads) * kPerThread) drain();
        auto end = std::chrono::steady_clock::now();
        for (auto& p : producers) p.join();
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kThreads) * kPerThread);
}

void BM_PlainMutexVector(benchmark::State& state) {
    PlainQueue queue;
    std::atomic<int64_t> ran{0};
    Run(
        state, [&] { queue.Push([&ran] { ran.fetch_add(1, std::memory_order_relaxed); }); }, [&] { queue.Drain(); },
        ran);
}

// The plain queue holding the dispatcher's own items (an action and its argument).
void BM_PlainMutexVector_LoomItems(benchmark::State& state) {
    std::mutex mutex;
    std::vector<NoDelayedQueueItem> items, running;
    std::atomic<int64_t> ran{0};
    Run(
        state,
        [&] {
            std::lock_guard lock(mutex);
            items.push_back({[&ran](std::any) { ran.fetch_add(1, std::memory_order_relaxed); }, {}});
        },
        [&] {
            {
                std::lock_guard lock(mutex);
                running.swap(items);
            }
            for (auto& i : running) i.action(i.param);
            running.clear();
        },
        ran);
}

// The dispatcher's per-frame pass alone (as the frame loop calls it), or a
// whole engine frame around each pass.
void RunLoom(benchmark::State& state, bool wholeFrames) {
    engine::LogCapture quiet;
    engine::EngineOptions options;
    options.clockMode = engine::ClockMode::Unthrottled;
    engine::Engine engine(options);
    Loom::Initialize();
    Loom* loom = Loom::Current();
    std::atomic<int64_t> ran{0};
    Run(
        state, [&] { Loom::QueueOnMainThread([&ran](std::any) { ran.fetch_add(1, std::memory_order_relaxed); }, {}); },
        [&] { wholeFrames ? (void)engine.Step() : loom->Update(); }, ran);
}
void BM_LoomQueueOnMainThread(benchmark::State& state) { RunLoom(state, false); }
void BM_LoomQueueOnMainThread_EngineFrames(benchmark::State& state) { RunLoom(state, true); }

BENCHMARK(BM_PlainMutexVector)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoomQueueOnMainThread)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainMutexVector_LoomItems)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoomQueueOnMainThread_EngineFrames)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainMutexVector)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoomQueueOnMainThread)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
