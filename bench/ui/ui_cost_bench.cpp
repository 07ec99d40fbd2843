// What masks, shaping and exact snapshots cost, each beside its baseline in
// the same run:
//
// - A frame of the sample's list screen (1,000 rows, 140 high, scrolled one
//   row a frame, every entering row re-labelled, every graphic's mesh made
//   ready to draw, a pointer hit-tested over the list): with the list's
//   mask and shaped labels
//   ("Entry N · 条目 N"), and the same frame without a mask and with labels
//   laid out by FreeType alone, a code point at a time (goal: within 1.15x).
// - Shaping a 200-glyph label of Latin and Chinese: uncached, from the cache,
//   and FreeType alone looking up each character's glyph and advance.
// - A 1080x1920 picture of that list screen drawn by the snapshot, and the
//   same triangles filled by Cairo directly.
#include "engine/engine.h"
#include "engine/ui/canvas.h"
#include "engine/ui/event_system.h"
#include "engine/ui/font.h"
#include "engine/ui/graphic.h"
#include "engine/ui/rect_mask.h"
#include "engine/ui/scroll_rect.h"
#include "engine/ui/snapshot.h"
#include "engine/ui/template_types.h"
#include "engine/ui/text.h"
#include "game_ui/scroll_list.h"
#include "harness/scratch_engine.h"

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <string>
#include <vector>

namespace {

using namespace engine::ui;
using Assets::UI::ScrollList;

// A label laid out the way text was before shaping: each code point's glyph
// from the font's own face, advanced by its own width, one line.
class PlainText : public Graphic {
public:
    std::string text;
    int fontSize = 56;
    const Texture* mainTexture() override { return &Font::Default()->Atlas(fontSize); }

protected:
    bool MeshInputsChanged() override { return text != built_; }
    void OnPopulateMesh(VertexHelper& vh) override {
        built_ = text;
        Font& f = *Font::Default();
        const std::u32string codes = DecodeUtf8(text);
        // As Text does: every glyph rendered first, then placed.
        std::vector<const Font::Glyph*> glyphs;
        glyphs.reserve(codes.size());
        for (char32_t c : codes) glyphs.push_back(&f.GetGlyph(c, fontSize));
        vh.ReserveQuads(codes.size());
        const Rect r = rectTransform().rect();
        const Texture& atlas = f.Atlas(fontSize);
        const float aw = static_cast<float>(atlas.width), ah = static_cast<float>(atlas.height);
        float pen = r.x;
        const float baseline = r.y + r.height * 0.5f;
        for (const Font::Glyph* glyph : glyphs) {
            const Font::Glyph& g = *glyph;
            if (g.width > 0 && g.height > 0) {
                const float x0 = pen + static_cast<float>(g.left), x1 = x0 + static_cast<float>(g.width);
                const float y1 = baseline + static_cast<float>(g.top), y0 = y1 - static_cast<float>(g.height);
                const float u0 = static_cast<float>(g.atlasX) / aw, u1 = static_cast<float>(g.atlasX + g.width) / aw;
                const float v0 = static_cast<float>(g.atlasY) / ah, v1 = static_cast<float>(g.atlasY + g.height) / ah;
                const UIVertex quad[4] = {{{x0, y1, 0}, {}, {u0, v0}},
                                          {{x1, y1, 0}, {}, {u1, v0}},
                                          {{x1, y0, 0}, {}, {u1, v1}},
                                          {{x0, y0, 0}, {}, {u0, v1}}};
                vh.AddUIVertexQuad(quad);
            }
            pen += g.advance;
        }
    }

private:
    std::string built_ = "\x01";
};

// The list copies its row with Instantiate, which keeps only the components
// templates know: unregistered, the baseline's rows would have no label.
void RegisterPlainText() {
    static const bool once = [] {
        TemplateTypes::Global()
            .Type<PlainText>("bench.PlainText")
            .Field("color", &PlainText::color)
            .Field("raycastTarget", &PlainText::raycastTarget)
            .Field("text", &PlainText::text)
            .Field("fontSize", &PlainText::fontSize);
        return true;
    }();
    (void)once;
}

// The sample's list screen, built in code: a header, a 1000 x 1680 list of
// 140-high rows 12 apart, each a coloured image with a label.
struct ListScreen {
    harness::ScratchEngine engine{"virelune-bench-ui-cost", {.screenWidth = 1080, .screenHeight = 1920}};
    engine::Handle<ScrollList> list;
    engine::Handle<RectTransform> content;
    bool shaped;
    float offset = 0;

    explicit ListScreen(bool withShaping, bool withMask) : shaped(withShaping) {
        auto canvas = engine::GameObject::Create("Canvas");
        canvas->AddComponent<Canvas>();
        auto background = Rect(canvas, "Background", {0, 0}, {1, 1}, {0, 0}, {0, 0});
        background->AddComponent<Image>()->color = {0.12f, 0.13f, 0.16f, 1};
        auto view = Rect(canvas, "List", {0, 1}, {0, 1}, {40, -200}, {1000, 1680});
        view->AddComponent<Image>()->color = {0.08f, 0.08f, 0.1f, 1};
        if (withMask) view->AddComponent<RectMask2D>();
        auto scroll = view->AddComponent<ScrollRect>();
        scroll->horizontal = false;
        scroll->inertia = false;
        scroll->movementType = ScrollRect::MovementType::Unrestricted;
        auto c = engine::GameObject::Create("Content");
        content = RectTransform::Of(*c);
        content->SetParent(view, false);
        scroll->content = content;
        auto row = Rect(canvas, "Row", {0, 1}, {0, 1}, {0, 0}, {1000, 140});
        RectTransform::Of(*row)->pivot = {0, 1};
        row->AddComponent<Image>()->color = {0.25f, 0.3f, 0.4f, 1};
        auto label = Rect(row, "Label", {0, 0}, {1, 1}, {0, 0}, {-60, 0});
        if (shaped) {
            auto text = label->AddComponent<Text>();
            text->fontSize = 56;
            text->alignment = TextAnchor::MiddleLeft;
        } else {
            RegisterPlainText();
            label->AddComponent<PlainText>();
        }
        row->SetActive(false);
        auto header = Rect(canvas, "Header", {0, 1}, {1, 1}, {0, 0}, {0, 200});
        RectTransform::Of(*header)->pivot = {0.5f, 1};
        header->AddComponent<Image>()->color = {0.12f, 0.13f, 0.16f, 1};
        auto title = Rect(header, "Title", {0, 1}, {1, 1}, {0, -40}, {-360, 120});
        auto t = title->AddComponent<Text>();
        t->text = "1,000 entries, recycled";
        t->fontSize = 64;
        list = view->AddComponent<ScrollList>();
        list->rowSpace = 12;
        list->onItemRender = [this](int index, engine::Handle<RectTransform> item) {
            auto labelObject = item->gameObject().children().at(0);
            // The same characters on both sides: the baseline draws the
            // Chinese word too, from the fallback face, just unshaped.
            std::string text = "Entry " + std::to_string(index + 1) + " · 条目 " + std::to_string(index + 1);
            if (shaped) labelObject->GetComponent<Text>()->text = std::move(text);
            else labelObject->GetComponent<PlainText>()->text = std::move(text);
        };
        list->SetItem(row);
        list->SetChildCount(1000, false);
        engine->Step(1.0 / 60.0);
        CaptureSnapshot();  // glyphs rendered once, as in a running game
    }

    static engine::Handle<engine::GameObject> Rect(const engine::Handle<engine::GameObject>& parent, const char* name,
                                                   Vector2 anchorMin, Vector2 anchorMax, Vector2 position,
                                                   Vector2 size) {
        auto o = engine::GameObject::Create(name);
        auto t = RectTransform::Of(*o);
        t->SetParent(parent, false);
        t->anchorMin = anchorMin;
        t->anchorMax = anchorMax;
        t->pivot = {0, 1};
        t->anchoredPosition = position;
        t->sizeDelta = size;
        return o;
    }

    // One row further down, wrapping back to the top at the end.
    void Frame() {
        offset += 152;
        if (offset > 140000) offset = 0;
        content->anchoredPosition.y = offset;
        engine->Step(1.0 / 60.0);
        for (Canvas* canvas : Canvas::ActiveCanvases())
            ForEachInDrawingOrder(canvas->gameObject(), [](engine::GameObject& o) {
                for (auto& g : o.GetComponents<Graphic>()) benchmark::DoNotOptimize(&g->mesh());
            });
        benchmark::DoNotOptimize(EventSystem::current().RaycastAll({540, 900}));
    }
};

// shaped, masked: 0, 0 is the baseline; 1, 1 the screen as it is.
void BM_ListFrame(benchmark::State& state) {
    ListScreen screen(state.range(0) != 0, state.range(1) != 0);
    for (auto _ : state) screen.Frame();
    // What the first frame draws, so the sides can be seen to draw the same.
    screen.offset = -152;
    screen.Frame();
    double graphics = 0, quads = 0;
    for (Canvas* canvas : Canvas::ActiveCanvases())
        ForEachInDrawingOrder(canvas->gameObject(), [&](engine::GameObject& o) {
            for (auto& g : o.GetComponents<Graphic>()) {
                if (!g->isActiveAndEnabled()) continue;
                ++graphics;
                quads += static_cast<double>(g->mesh().indices.size() / 6);
            }
        });
    state.counters["graphics"] = graphics;
    state.counters["quads"] = quads;
}
BENCHMARK(BM_ListFrame)
    ->ArgNames({"shaped", "masked"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMicrosecond);

// 200 glyphs of Latin and Chinese words, alternating, numbered so that no
// two texts are the same; with `newWords` every word is numbered too, so
// nothing comes from the word cache either.
std::u32string Mixed(int n, bool newWords = false) {
    const std::string tag = std::to_string(n);
    std::string s = tag + " ";
    while (DecodeUtf8(s).size() < 200)
        s += newWords ? "kerning" + tag + " AVATAR" + tag + " 文字排版" + tag + " " : "kerning AVATAR 文字排版测试 ";
    std::u32string codes = DecodeUtf8(s);
    codes.resize(200);
    return codes;
}

// A text never seen, `range(0)`: 0 of known words (a list's labels), 1 of
// new ones (shaped from scratch).
void BM_Shape200New(benchmark::State& state) {
    harness::ScratchEngine engine{"virelune-bench-shape"};
    auto font = Font::Default();
    std::vector<std::u32string> texts;
    for (int i = 0; i < 10000; ++i) texts.push_back(Mixed(i, state.range(0) != 0));  // more than the caches hold
    for (const auto& t : texts) font->Shape(t, 40);                                  // every glyph's face found once
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(font->Shape(texts[i], 40));
        i = (i + 1) % texts.size();
    }
}
BENCHMARK(BM_Shape200New)->ArgName("new_words")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_Shape200Cached(benchmark::State& state) {
    harness::ScratchEngine engine{"virelune-bench-shape"};
    auto font = Font::Default();
    const std::u32string text = Mixed(0);
    font->Shape(text, 40);
    for (auto _ : state) benchmark::DoNotOptimize(font->Shape(text, 40));
}
BENCHMARK(BM_Shape200Cached)->Unit(benchmark::kMicrosecond);

// FreeType alone: each character's glyph (face lookup, glyph cache) and
// advance, summed; no kerning, no ligatures.
void BM_Layout200FreeTypeAlone(benchmark::State& state) {
    harness::ScratchEngine engine{"virelune-bench-shape"};
    auto font = Font::Default();
    const std::u32string text = Mixed(0);
    for (char32_t c : text) font->GetGlyph(c, 40);
    for (auto _ : state) {
        float pen = 0;
        for (char32_t c : text) pen += font->GetGlyph(c, 40).advance;
        benchmark::DoNotOptimize(pen);
    }
}
BENCHMARK(BM_Layout200FreeTypeAlone)->Unit(benchmark::kMicrosecond);

// An unchanged label in a frame: its mesh is kept.
void BM_UnchangedLabelMesh(benchmark::State& state) {
    harness::ScratchEngine engine{"virelune-bench-shape", {.screenWidth = 1080, .screenHeight = 1920}};
    auto canvas = engine::GameObject::Create("Canvas");
    canvas->AddComponent<Canvas>();
    auto o = ListScreen::Rect(canvas, "Label", {0, 0}, {1, 1}, {0, 0}, {0, 0});
    auto label = o->AddComponent<Text>();
    label->text = "kerning AVATAR 文字排版测试";
    label->mesh();
    for (auto _ : state) benchmark::DoNotOptimize(&label->mesh());
}
BENCHMARK(BM_UnchangedLabelMesh);

void BM_Snapshot1080x1920(benchmark::State& state) {
    ListScreen screen(true, true);
    const SnapshotScene scene = CaptureSnapshot();
    for (auto _ : state) benchmark::DoNotOptimize(DrawSnapshot(scene));
}
BENCHMARK(BM_Snapshot1080x1920)->Unit(benchmark::kMillisecond);

// The same triangles straight to Cairo: each filled with its first corner's
// colour, antialiased, unclipped, textures ignored (a lower bound).
void BM_CairoSameTriangles(benchmark::State& state) {
    ListScreen screen(true, true);
    struct Triangle {
        Vector2 p[3];
        Color32 c;
    };
    std::vector<Triangle> triangles;
    for (Canvas* canvas : Canvas::ActiveCanvases())
        ForEachInDrawingOrder(canvas->gameObject(), [&](engine::GameObject& o) {
            for (auto& g : o.GetComponents<Graphic>()) {
                if (!g->isActiveAndEnabled()) continue;
                const Mesh& mesh = g->mesh();
                const Affine2D m = g->rectTransform().localToWorld();
                for (std::size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
                    Triangle t;
                    for (int k = 0; k < 3; ++k) {
                        const Vector2 p =
                            m.Apply(mesh.vertices[static_cast<std::size_t>(mesh.indices[i + k])].position.xy());
                        t.p[k] = {p.x, 1920 - p.y};
                    }
                    t.c = mesh.vertices[static_cast<std::size_t>(mesh.indices[i])].color;
                    triangles.push_back(t);
                }
            }
        });
    state.counters["triangles"] = static_cast<double>(triangles.size());
    for (auto _ : state) {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1080, 1920);
        cairo_t* cr = cairo_create(s);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
        for (const auto& t : triangles) {
            cairo_set_source_rgba(cr, t.c.r / 255.0, t.c.g / 255.0, t.c.b / 255.0, t.c.a / 255.0);
            cairo_move_to(cr, t.p[0].x, t.p[0].y);
            cairo_line_to(cr, t.p[1].x, t.p[1].y);
            cairo_line_to(cr, t.p[2].x, t.p[2].y);
            cairo_close_path(cr);
            cairo_fill(cr);
        }
        cairo_surface_flush(s);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(s));
        cairo_destroy(cr);
        cairo_surface_destroy(s);
    }
}
BENCHMARK(BM_CairoSameTriangles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
