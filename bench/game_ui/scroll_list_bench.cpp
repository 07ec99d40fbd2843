// A vertical ScrollList of 100,000 entries, 3 per line, scrolled line by line
// from the top to the bottom: the cost of one line change, side by side with
// a plain loop that places and renders the same entering items. Counters:
// the pool size (goal: totalCount x maxPerLine) and the allocations made by
// value changes that keep the first visible line (goal: none).
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/ui/canvas.h"
#include "engine/ui/graphic.h"
#include "engine/ui/scroll_rect.h"
#include "harness/allocation_count.h"
#include "harness/scratch_engine.h"
#include "game_ui/scroll_list.h"

#include <benchmark/benchmark.h>

namespace {

using namespace engine::ui;
using Assets::UI::ScrollList;

constexpr int kEntries = 100000;
constexpr int kPerLine = 3;

struct ListScene {
    harness::ScratchEngine engine{"virelune-bench-scroll-list"};
    engine::Handle<ScrollList> list;
    engine::Handle<RectTransform> content;
    std::uint64_t sink = 0;

    ListScene() {
        auto canvas = engine::GameObject::Create("Canvas");
        canvas->AddComponent<Canvas>();
        auto view = engine::GameObject::Create("List");
        auto vt = RectTransform::Of(*view);
        vt->SetParent(canvas, false);
        vt->anchorMin = vt->anchorMax = vt->pivot = {0, 1};
        vt->sizeDelta = {1080, 1600};
        auto scroll = view->AddComponent<ScrollRect>();
        auto c = engine::GameObject::Create("Content");
        content = RectTransform::Of(*c);
        content->SetParent(view, false);
        scroll->content = content;
        auto item = engine::GameObject::Create("Item");
        auto it = RectTransform::Of(*item);
        it->anchorMin = it->anchorMax = {0, 1};
        it->sizeDelta = {360, 100};
        item->AddComponent<Image>();
        item->SetActive(false);
        list = view->AddComponent<ScrollList>();
        list->SetMaxPerLine(kPerLine);
        list->SetItem(item);
        list->SetChildCount(kEntries, false);
        list->onItemRender = [this](int index, engine::Handle<RectTransform> t) { sink += index + (t ? 1 : 0); };
        engine->Step(1.0 / 60.0);  // starts the list
    }
};

void BM_ScrollListLineChange(benchmark::State& state) {
    ListScene scene;
    const int lines = kEntries / kPerLine;
    int line = 0;
    std::uint64_t quietAllocations = 0, quietCalls = 0;
    for (auto _ : state) {
        line = line + 1 < lines - scene.list->totalCount ? line + 1 : 0;
        state.PauseTiming();
        // Scrolling within the current line first: must cost nothing (at the
        // wrap back to the top there is no current line to stay in).
        if (line > 0) {
            scene.content->anchoredPosition.y = 100.0f * static_cast<float>(line - 1) + 50.0f;
            const auto before = harness::Allocations();
            scene.list->OnValueChanged({});
            quietAllocations += harness::Allocations() - before;
            ++quietCalls;
        }
        scene.content->anchoredPosition.y = 100.0f * static_cast<float>(line);
        state.ResumeTiming();
        scene.list->OnValueChanged({});
    }
    benchmark::DoNotOptimize(scene.sink);
    state.counters["pool"] = static_cast<double>(scene.list->items.size());
    state.counters["totalCount_x_perLine"] = static_cast<double>(scene.list->totalCount * kPerLine);
    state.counters["allocs_same_line"] = static_cast<double>(quietAllocations);
    state.counters["same_line_calls"] = static_cast<double>(quietCalls);
}
BENCHMARK(BM_ScrollListLineChange);

// The baseline: place and render the three entering items with the same
// formula and callback, on the same pool, without the list's bookkeeping.
void BM_PlainPlaceAndRender(benchmark::State& state) {
    ListScene scene;
    auto& items = scene.list->items;
    const auto render = scene.list->onItemRender;
    const int lines = kEntries / kPerLine;
    const int alive = scene.list->totalCount;
    int line = 0;
    for (auto _ : state) {
        line = line + 1 < lines - alive ? line + 1 : 0;
        const int entering = (line + alive - 1) * kPerLine;
        for (int k = 0; k < kPerLine; ++k) {
            const int index = entering + k;
            auto& t = items[static_cast<std::size_t>((line - 1 + alive) % alive * kPerLine + k) % items.size()];
            t->SetLocalPosition(scene.list->PositionOf(index));
            render(index, t);
        }
    }
    benchmark::DoNotOptimize(scene.sink);
}
BENCHMARK(BM_PlainPlaceAndRender);

}  // namespace

BENCHMARK_MAIN();
