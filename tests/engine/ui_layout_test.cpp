// Rectangle layout, meshes and their effects, and text from the real font.
#include "engine/device_profile.h"
#include "engine/ui/canvas.h"
#include "engine/ui/graphic.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/text.h"
#include "support/engine_steps.h"
#include "support/ui_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace engine::ui;

namespace {

// Checks the path from rectangle to pixels on a 1080 by 1920 canvas: anchors and parenting give
// corners, corners give meshes, and text gives one quad per glyph. The layout tests compare world
// corners worked out by hand, with this helper allowing for rounding. The mesh tests call mesh(),
// which builds on demand, and watch the rebuild count and the effects that ran. Further tests
// cover the vertex helper on its own, the source of the screen size and the decoding of UTF-8.
void ExpectNear(Vector2 actual, Vector2 expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-3) << "x";
    EXPECT_NEAR(actual.y, expected.y, 1e-3) << "y";
}

class UiLayout : public ::testing::Test {
protected:
    support::TestEngine engine;
    engine::Handle<engine::GameObject> canvas = support::MakeCanvas(1080, 1920);
};

TEST_F(UiLayout, CanvasCoversTheScreenWithTheOriginAtTheBottomLeft) {
    auto t = RectTransform::Of(*canvas);
    Vector2 c[4];
    // Corners start at the bottom left and go clockwise: 0 bottom left, 1 top left, 2 top right, 3
    // bottom right.
    t->GetWorldCorners(c);
    ExpectNear(c[0], {0, 0});
    ExpectNear(c[2], {1080, 1920});
}

TEST_F(UiLayout, StretchedAnchorsFollowTheParentMinusTheSizeDelta) {
    auto o = engine::GameObject::Create("Panel");
    auto t = RectTransform::Of(*o);
    t->SetParent(canvas, false);
    t->anchorMin = {0, 0};
    t->anchorMax = {1, 1};
    // With anchors spread over the whole parent, sizeDelta is added to the parent's size: 1080 -
    // 100 = 980 and 1920 - 100 = 1820. The loss is shared by both sides, which leaves a margin of
    // 50 all round.
    t->sizeDelta = {-100, -100};
    EXPECT_EQ(t->rect().size(), (Vector2{980, 1820}));
    Vector2 c[4];
    t->GetWorldCorners(c);
    ExpectNear(c[0], {50, 50});
    ExpectNear(c[2], {1030, 1870});

    // A child anchored at the panel's top-left, pivot top-left.
    auto child = engine::GameObject::Create("Child");
    auto ct = RectTransform::Of(*child);
    ct->SetParent(o, false);
    ct->anchorMin = ct->anchorMax = ct->pivot = {0, 1};
    ct->sizeDelta = {100, 40};
    ct->anchoredPosition = {10, -20};
    // The panel's top-left corner is at (50, 1870); adding the anchored offset (10, -20) gives
    // (60, 1850).
    ExpectNear(ct->position(), {60, 1850});
    // Local position is measured from the parent's pivot (its centre).
    ExpectNear(ct->localPosition().xy(), {-490 + 10, 910 - 20});
    // Setting the local position moves the child's pivot onto the panel's centre and rewrites
    // anchoredPosition to match: from the anchor at (50, 1870) to (540, 960) is (490, -910).
    ct->SetLocalPosition({0, 0, 0});
    ExpectNear(ct->position(), {540, 960});
    ExpectNear(ct->anchoredPosition, {490, -910});
}

TEST_F(UiLayout, ParentingKeepsTheWorldPlaceUnlessAskedNotTo) {
    auto a = support::MakeRect(canvas, "A", 100, 200, 300, 300);
    auto b = support::MakeRect(canvas, "B", 500, 600, 50, 50);
    auto ta = RectTransform::Of(*a);
    ta->localRotation = 90;
    ta->localScale = {2, 2, 1};
    auto tb = RectTransform::Of(*b);
    const Vector2 before = tb->position();
    // A is turned by 90 degrees and doubled, so B's local rotation, scale and position must all
    // change to cancel that out.
    tb->SetParent(a);
    ExpectNear(tb->position(), before);
    Vector2 c[4];
    tb->GetWorldCorners(c);
    // The position alone would not reveal a wrong size or turn; the far corner does.
    ExpectNear(c[2], {550, 650});  // still 50 by 50, upright, on screen

    auto d = support::MakeRect(canvas, "D", 10, 10, 10, 10);
    auto td = RectTransform::Of(*d);
    const Vector2 anchored = td->anchoredPosition;
    // With false the local numbers are kept as they are, so the rectangle moves, turns and grows
    // on screen with its new parent.
    td->SetParent(a, false);
    EXPECT_EQ(td->anchoredPosition, anchored);
    EXPECT_EQ(td->localScale, (Vector3{1, 1, 1}));
}

TEST_F(UiLayout, RotationAndScaleCarryChildren) {
    auto a = support::MakeRect(canvas, "A", 0, 0, 100, 100);
    auto ta = RectTransform::Of(*a);
    ta->pivot = {0, 0};
    ta->localRotation = 90;
    ta->localScale = {2, 1, 1};
    Vector2 c[4];
    ta->GetWorldCorners(c);
    // (100, 0) scaled to (200, 0), then turned a quarter to (0, 200).
    ExpectNear(c[3], {0, 200});
    // The top-left corner (0, 100) is not affected by the x scale and turns to (-100, 0).
    ExpectNear(c[1], {-100, 0});
    // After the turn the rectangle covers x from -100 to 0 and y from 0 to 200, so the hit test
    // must follow the transform and not the unrotated rectangle.
    EXPECT_TRUE(ta->ContainsScreenPoint({-50, 100}));
    EXPECT_FALSE(ta->ContainsScreenPoint({50, 100}));
}

// Records the order effects ran in and tints the mesh.
struct OrderEffect : BaseMeshEffect {
    // Must point at a live vector before the first mesh() call, because ModifyMesh writes through
    // it unchecked.
    std::vector<std::string>* order = nullptr;
    std::string name;
    Color32 tint;
    void ModifyMesh(VertexHelper& vh) override {
        // A disabled effect leaves neither a name in the order nor a tint on the mesh.
        if (!IsActive()) return;
        order->push_back(name);
        for (int i = 0; i < vh.currentVertCount(); ++i) {
            UIVertex v;
            vh.PopulateUIVertex(v, i);
            v.color = tint;
            // v is a copy, so the new colour reaches the mesh only through this write.
            vh.SetUIVertex(v, i);
        }
    }
};

TEST_F(UiLayout, MeshEffectsRunInOrderAndOnlyWhenTheMeshIsRebuilt) {
    auto image = support::MakeImage(canvas, "Img", 0, 0, 100, 50, {1, 0, 0, 1});
    std::vector<std::string> order;
    auto first = image->gameObject().AddComponent<OrderEffect>();
    first->order = &order;
    first->name = "first";
    first->tint = {1, 2, 3, 4};
    auto second = image->gameObject().AddComponent<OrderEffect>();
    second->order = &order;
    second->name = "second";
    second->tint = {9, 9, 9, 9};

    // This first call builds the mesh, after the effects have got their order, name and tint.
    const Mesh& mesh = image->mesh();
    ASSERT_EQ(mesh.vertices.size(), 4u);
    EXPECT_EQ(mesh.indices, (std::vector<int>{0, 1, 2, 2, 3, 0}));
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
    // Both effects tint every vertex, so the colour that remains belongs to the one that ran last.
    EXPECT_EQ(mesh.vertices[0].color, (Color32{9, 9, 9, 9}));
    EXPECT_EQ(mesh.vertices[2].position, (Vector3{100, 50, 0}));

    // The count is the proof of caching: a second mesh() call leaves it alone, and a changed size
    // raises it by exactly one.
    const auto builds = image->rebuildCount();
    image->mesh();
    EXPECT_EQ(image->rebuildCount(), builds) << "nothing changed";
    RectTransform::Of(image->gameObject())->sizeDelta = {200, 50};
    image->mesh();
    EXPECT_EQ(image->rebuildCount(), builds + 1) << "the rectangle changed";
    // Disabling an effect also makes the mesh stale: the next call rebuilds it and the first
    // effect's tint shows.
    second->SetEnabled(false);
    EXPECT_EQ(image->mesh().vertices[0].color, (Color32{1, 2, 3, 4}));
}

TEST_F(UiLayout, LegacyMeshGenerationKeepsATriangleStream) {
    auto image = support::MakeImage(canvas, "Img", 0, 0, 10, 10);
    image->useLegacyMeshGeneration = true;
    image->SetVerticesDirty();
    const Mesh& mesh = image->mesh();
    // Each of the two triangles keeps its own three vertices, so the quad has 6 and not 4, and the
    // indices simply count up.
    EXPECT_EQ(mesh.vertices.size(), 6u);
    EXPECT_EQ(mesh.indices, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    // The quad's indices 0, 1, 2, 2, 3, 0 are written out in full, so entry 3 repeats corner 2,
    // where the second triangle starts.
    EXPECT_EQ(mesh.vertices[3].position, mesh.vertices[2].position);
}

TEST(VertexHelper, StreamsRoundTrip) {
    VertexHelper vh;
    const UIVertex quad[4] = {{{0, 0, 0}}, {{0, 1, 0}}, {{1, 1, 0}}, {{1, 0, 0}}};
    vh.AddUIVertexQuad(quad);
    std::vector<UIVertex> stream;
    vh.GetUIVertexStream(stream);
    ASSERT_EQ(stream.size(), 6u);
    EXPECT_EQ(stream[3].position, quad[2].position);
    vh.Clear();
    EXPECT_EQ(vh.currentVertCount(), 0);
    // Feeding the stream back does not merge equal corners: six vertices stay six.
    vh.AddUIVertexTriangleStream(stream);
    EXPECT_EQ(vh.currentVertCount(), 6);
    EXPECT_EQ(vh.currentIndexCount(), 6);
}

struct Box {
    float left, bottom, right, top;
};
// Relies on a mesh with four vertices for each glyph, in text order, so box n belongs to the nth
// visible glyph. The loop bound ignores an incomplete group at the end.
std::vector<Box> GlyphBoxes(const Mesh& mesh) {
    std::vector<Box> boxes;
    for (std::size_t i = 0; i + 3 < mesh.vertices.size(); i += 4) {
        // Starts inside out, with left and bottom far above right and top, so the first vertex
        // replaces all four values.
        Box b{1e9f, 1e9f, -1e9f, -1e9f};
        for (std::size_t k = i; k < i + 4; ++k) {
            b.left = std::min(b.left, mesh.vertices[k].position.x);
            b.right = std::max(b.right, mesh.vertices[k].position.x);
            b.bottom = std::min(b.bottom, mesh.vertices[k].position.y);
            b.top = std::max(b.top, mesh.vertices[k].position.y);
        }
        boxes.push_back(b);
    }
    return boxes;
}

TEST_F(UiLayout, TextIsOneQuadPerVisibleGlyphShapedByTheFont) {
    auto label = support::MakeRect(canvas, "Label", 0, 0, 800, 200)->AddComponent<Text>();
    label->text = "lo g";
    label->fontSize = 40;
    const auto boxes = GlyphBoxes(label->mesh());
    ASSERT_EQ(boxes.size(), 3u) << "the space draws nothing";
    EXPECT_GT(boxes[0].top - boxes[0].bottom, boxes[1].top - boxes[1].bottom) << "'l' is taller than 'o'";
    EXPECT_LT(boxes[2].bottom, boxes[1].bottom) << "'g' descends below the baseline";
    // One unit of slack, since neighbouring glyph boxes may touch or overlap slightly.
    EXPECT_LT(boxes[0].right, boxes[1].left + 1);
    EXPECT_GT(boxes[2].left, boxes[1].right) << "the space advanced the pen";
    const Texture* atlas = label->mainTexture();
    ASSERT_NE(atlas, nullptr);
    // The glyph's texture holds ink.
    const UIVertex& corner = label->mesh().vertices[0];
    EXPECT_GE(corner.uv0.x, 0);
    EXPECT_LE(corner.uv0.x, 1);
    // Asks for at least one nearly opaque texel, which a blank atlas would not have.
    EXPECT_TRUE(std::any_of(atlas->alpha.begin(), atlas->alpha.end(), [](auto a) { return a > 200; }));
}

TEST_F(UiLayout, TextBreaksLinesAtNewlinesAndWrapsAtSpaces) {
    auto label = support::MakeRect(canvas, "Label", 0, 0, 300, 600)->AddComponent<Text>();
    label->fontSize = 30;
    label->text = "AB\nCD";
    auto boxes = GlyphBoxes(label->mesh());
    // Four letters, four boxes; the newline draws nothing.
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(label->lineCount(), 2);
    EXPECT_LT(boxes[2].top, boxes[0].bottom) << "the second line is below the first";
    // Compared loosely because A and C do not have the same blank space on their left side.
    EXPECT_NEAR(boxes[2].left, boxes[0].left, 3);

    label->text = "word word word word word word";
    boxes = GlyphBoxes(label->mesh());
    EXPECT_GT(label->lineCount(), 1);
    // No glyph may pass the label's width of 300; the small term absorbs rounding.
    for (const auto& b : boxes) EXPECT_LE(b.right, 300 + 1e-3);
    label->wrap = false;
    // Called for its effect alone: the text is laid out again without wrapping before the line
    // count is read.
    label->mesh();
    EXPECT_EQ(label->lineCount(), 1);
}

TEST_F(UiLayout, TextAlignmentPlacesTheBlock) {
    auto label = support::MakeRect(canvas, "Label", 0, 0, 400, 400)->AddComponent<Text>();
    label->fontSize = 30;
    label->text = "I";
    label->alignment = TextAnchor::LowerRight;
    auto b = GlyphBoxes(label->mesh()).at(0);
    // The label is 400 by 400, so a narrow letter in the lower right corner must start beyond x
    // 350 and stand below y 40.
    EXPECT_GT(b.left, 350);
    EXPECT_LT(b.bottom, 40);
    label->alignment = TextAnchor::MiddleCenter;
    b = GlyphBoxes(label->mesh()).at(0);
    EXPECT_NEAR((b.left + b.right) / 2, 200, 10);
}

// The screen: --screen first, then the device profile's "screen" section,
// else 1080x1920. (The section's own check belongs to the device.)
TEST(UiScreen, ComesFromTheOptionsTheDeviceOrTheDefault) {
    // The profile is parsed against a list of known sections; this one accepts its content
    // unchecked, which is enough for reading the size.
    const engine::DeviceProfileSection sections[] = {{"screen", [](const nlohmann::json&, engine::ProfileCheck&) {}}};
    auto device = std::make_shared<engine::DeviceProfile>(engine::DeviceProfile::FromJson(
        {{"screen", {{"width", 720}, {"height", 1280}, {"visible_height", 1200}}}}, sections, "device.json"));
    {
        // Each case has its own block, so one engine is gone before the next is built with other
        // options.
        support::TestEngine engine([&](engine::EngineOptions& o) { o.device = device; });
        EXPECT_EQ(Screen::width(), 720);
        // The height is taken from "height"; the smaller visible_height of 1200 does not change
        // it.
        EXPECT_EQ(Screen::height(), 1280);
    }
    {
        support::TestEngine engine([&](engine::EngineOptions& o) {
            o.device = device;
            o.screenWidth = 320;
            o.screenHeight = 240;
        });
        // The device is set as well, so 320 by 240 shows that the options win over the profile.
        EXPECT_EQ(Screen::width(), 320);
        EXPECT_EQ(Screen::height(), 240);
    }
    {
        support::TestEngine engine;
        EXPECT_EQ(Screen::width(), 1080);
        EXPECT_EQ(Screen::height(), 1920);
    }
}

TEST(Utf8, MalformedBytesBecomeReplacementCharacters) {
    EXPECT_EQ(DecodeUtf8("a\xC3\xA9"), std::u32string(U"a\u00E9"));
    EXPECT_EQ(DecodeUtf8("\xE4\xB8\xAD"), std::u32string(U"\u4E2D"));
    // The literal is split because a hex escape takes in every hex digit that follows, and the
    // letter a is one.
    EXPECT_EQ(DecodeUtf8("\xFF"
                         "a"),
              std::u32string(U"\uFFFDa"));
    // A three-byte sequence cut off after two bytes gives one replacement character for each byte,
    // not one for the whole sequence.
    EXPECT_EQ(DecodeUtf8("\xE4\xB8"), std::u32string(U"\uFFFD\uFFFD"));
}

}  // namespace
