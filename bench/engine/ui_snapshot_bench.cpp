// A 1080x1920 snapshot of a screen of 200 graphics (150 images, 50 labels):
// the time to draw it to pixels and to write it as a PNG. Reported, no goal.
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/ui/canvas.h"
#include "engine/ui/graphic.h"
#include "engine/ui/snapshot.h"
#include "engine/ui/text.h"
#include "harness/scratch_engine.h"
#include "harness/screen_200.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace {

using namespace engine::ui;

struct Screen200 {
    harness::ScratchEngine engine{"virelune-bench-snapshot", {.screenWidth = 1080, .screenHeight = 1920}};

    Screen200() {
        harness::BuildScreen200();
        DrawSnapshot();  // glyphs rendered once, as in a running game
    }
};

void BM_Snapshot200Graphics(benchmark::State& state) {
    Screen200 screen;
    for (auto _ : state) benchmark::DoNotOptimize(DrawSnapshot());
}
BENCHMARK(BM_Snapshot200Graphics)->Unit(benchmark::kMillisecond);

void BM_Snapshot200GraphicsToPng(benchmark::State& state) {
    Screen200 screen;
    const std::string path = (screen.engine.dir() / "shot.png").string();
    // The folder has to be there before the first write; the engine's wrapper deletes it, PNG
    // included, when the screen is destroyed.
    std::filesystem::create_directories(screen.engine.dir());
    for (auto _ : state) {
        std::string error;
        if (!WriteSnapshot(path, {}, &error)) state.SkipWithError(error.c_str());
    }
}
BENCHMARK(BM_Snapshot200GraphicsToPng)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
