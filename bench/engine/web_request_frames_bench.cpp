// The cost of a frame while a large body arrives over loopback HTTP and is
// kept in memory (the way DownloadFileAsync keeps it), side by side with a
// frame while nothing arrives, in the same run. Transfers run on their own
// thread: a frame must cost the same with or without one.
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/web_request.h"
#include "harness/body_server.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

void Frames(benchmark::State& state, bool downloading) {
    engine::LogCapture quiet;
    harness::BodyServer server(std::uint64_t{200} << 20, [](std::size_t) { return 'x'; });
    engine::EngineOptions options;
    options.dataDir = std::filesystem::temp_directory_path().string();
    engine::Engine engine(options);
    std::shared_ptr<engine::WebRequest> request;
    auto start = [&] {
        request = engine::WebRequest::Get(server.url());
        request->Send();
    };
    if (downloading) start();
    std::uint64_t received = 0;
    for (auto _ : state) {
        engine.Step();
        // Between frames the body goes on arriving, as it would while the
        // loop paces itself.
        state.PauseTiming();
        if (downloading && request->isDone()) {
            received += request->text().size();
            start();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        state.ResumeTiming();
    }
    if (request) received += request->downloadedBytes();
    state.counters["MiB received"] = static_cast<double>(received) / (1 << 20);
    if (request) request->Abort();
}

void FrameIdle(benchmark::State& state) { Frames(state, false); }
void FrameWhileA200MiBBodyArrives(benchmark::State& state) { Frames(state, true); }

BENCHMARK(FrameIdle)->Unit(benchmark::kMicrosecond)->Iterations(300);
BENCHMARK(FrameWhileA200MiBBodyArrives)->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace

BENCHMARK_MAIN();
