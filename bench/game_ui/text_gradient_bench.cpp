// UICustomTextGradient over a 2,000-glyph label: the cost per vertex of the
// mesh modification (stream out, gradient, stream back) and of the gradient
// alone, side by side with a plain loop over a vertex array doing the same
// arithmetic (find the lowest and highest y, then mix two colours by height).
// Goal: within 1.5x of the plain loop.
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/ui/canvas.h"
#include "engine/ui/text.h"
#include "harness/scratch_engine.h"
#include "game_ui/ui_custom_text_gradient.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace {

using namespace engine::ui;

struct Label {
    harness::ScratchEngine engine{"virelune-bench-gradient"};
    engine::Handle<Text> text;
    engine::Handle<UICustomTextGradient> gradient;
    VertexHelper built;  // the label's own mesh, before the effect

    Label() {
        auto canvas = engine::GameObject::Create("Canvas");
        canvas->AddComponent<Canvas>();
        auto object = engine::GameObject::Create("Label");
        auto t = RectTransform::Of(*object);
        t->SetParent(canvas, false);
        t->anchorMin = {0, 0};
        t->anchorMax = {1, 1};
        t->sizeDelta = {0, 0};
        text = object->AddComponent<Text>();
        text->fontSize = 24;
        std::string s;
        for (int i = 0; i < 2000; ++i) s += static_cast<char>('A' + i % 26);
        text->text = s;
        const Mesh& mesh = text->mesh();
        for (const auto& v : mesh.vertices) built.AddVert(v);
        for (std::size_t i = 0; i + 2 < mesh.indices.size(); i += 3)
            built.AddTriangle(mesh.indices[i], mesh.indices[i + 1], mesh.indices[i + 2]);
        gradient = object->AddComponent<UICustomTextGradient>();
    }
};

void BM_GradientModifyMesh(benchmark::State& state) {
    Label label;
    VertexHelper vh;
    std::vector<UIVertex> stream;
    label.built.GetUIVertexStream(stream);
    for (auto _ : state) {
        state.PauseTiming();
        vh = label.built;
        state.ResumeTiming();
        label.gradient->ModifyMesh(vh);
        benchmark::DoNotOptimize(vh);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(stream.size()));
    state.counters["vertices"] = static_cast<double>(stream.size());
}
BENCHMARK(BM_GradientModifyMesh);

void BM_GradientApplyOnly(benchmark::State& state) {
    Label label;
    std::vector<UIVertex> stream;
    label.built.GetUIVertexStream(stream);
    for (auto _ : state) {
        label.gradient->ApplyGradient(stream, 0, static_cast<int>(stream.size()));
        benchmark::DoNotOptimize(stream.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(stream.size()));
}
BENCHMARK(BM_GradientApplyOnly);

// The baseline: the same arithmetic over a plain array of vertices.
void BM_PlainGradientLoop(benchmark::State& state) {
    Label label;
    std::vector<UIVertex> stream;
    label.built.GetUIVertexStream(stream);
    // The colours come from the effect at run time, as they do for it.
    Color32 top = label.gradient->topColor, bottom = label.gradient->bottomColor;
    benchmark::DoNotOptimize(top);
    benchmark::DoNotOptimize(bottom);
    for (auto _ : state) {
        float lo = stream[0].position.y, hi = lo;
        for (const auto& v : stream) {
            lo = std::min(lo, v.position.y);
            hi = std::max(hi, v.position.y);
        }
        const float h = hi - lo;
        for (auto& v : stream) {
            const float t = h > 0 ? std::clamp((v.position.y - lo) / h, 0.0f, 1.0f) : 1.0f;
            auto mix = [t](std::uint8_t b, std::uint8_t a) {
                return static_cast<std::uint8_t>(static_cast<int>(b + (a - b) * t));
            };
            v.color = {mix(bottom.r, top.r), mix(bottom.g, top.g), mix(bottom.b, top.b), mix(bottom.a, top.a)};
        }
        benchmark::DoNotOptimize(stream.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(stream.size()));
}
BENCHMARK(BM_PlainGradientLoop);

}  // namespace

BENCHMARK_MAIN();
