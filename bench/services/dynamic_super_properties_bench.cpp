// What the SDK pays for the dynamic super properties when it asks on a thread
// of its own: the handlers are handed to the main thread and the SDK's thread
// waits for them. Asks per second from an SDK thread while the main thread
// runs engine frames back to back, against the same ask on the thread that
// added the handler (the handler runs in place), in the same run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "engine/engine.h"
#include "engine/log.h"
#include "network/loom.h"
#include "services/analytics/thinkingdata_common_event.h"

namespace {

using ThinkingAnalytics::ThinkingdataCommonEvent;

constexpr int kAsks = 2000;

// A handler that replaces the properties, as the scripts' handlers do.
void AddHandler(ThinkingdataCommonEvent& ev) {
    ThinkingdataCommonEvent::ClearThinkingdataCommonEventCall();
    auto props = std::make_shared<const ThinkingdataCommonEvent::Dictionary>(
        ThinkingdataCommonEvent::Dictionary{{"level", 7}, {"build", "bench"}});
    ThinkingdataCommonEvent::AddThinkingdataCommonEventCall([&ev, props] { ev.SetDynamicSuperProperties(props); });
}

void BM_AskOnTheHandlersThread(benchmark::State& state) {
    ThinkingdataCommonEvent ev;
    AddHandler(ev);
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        for (int i = 0; i < kAsks; ++i) benchmark::DoNotOptimize(ev.GetDynamicSuperProperties());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    }
    state.SetItemsProcessed(state.iterations() * kAsks);
    ThinkingdataCommonEvent::ClearThinkingdataCommonEventCall();
}

void BM_AskFromAnSdkThread_EngineFrames(benchmark::State& state) {
    engine::LogCapture quiet;
    engine::EngineOptions options;
    options.clockMode = engine::ClockMode::FixedDelta;
    engine::Engine engine(options);
    Loom::Initialize();
    ThinkingdataCommonEvent ev;
    AddHandler(ev);
    for (auto _ : state) {
        std::atomic<int> done{0};
        const auto begin = std::chrono::steady_clock::now();
        std::thread sdk([&] {
            for (int i = 0; i < kAsks; ++i) {
                benchmark::DoNotOptimize(ev.GetDynamicSuperProperties());
                done.fetch_add(1, std::memory_order_release);
            }
        });
        while (done.load(std::memory_order_acquire) < kAsks) engine.Step();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        sdk.join();
    }
    state.SetItemsProcessed(state.iterations() * kAsks);
    ThinkingdataCommonEvent::ClearThinkingdataCommonEventCall();
}

}  // namespace

BENCHMARK(BM_AskOnTheHandlersThread)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AskFromAnSdkThread_EngineFrames)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
