// The vertical gradient over a graphic's whole mesh.
#include "engine/ui/snapshot.h"
#include "engine/ui/text.h"
#include "support/engine_steps.h"
#include "support/ui_scene.h"
#include "game_ui/ui_custom_text_gradient.h"

#include <gtest/gtest.h>

#include <vector>

using namespace engine::ui;

namespace {

class TextGradient : public ::testing::Test {
protected:
    support::TestEngine engine;
    engine::Handle<engine::GameObject> canvas = support::MakeCanvas(400, 400);
};

std::vector<UIVertex> Column(std::initializer_list<float> ys) {
    std::vector<UIVertex> v;
    for (float y : ys) v.push_back({{0, y, 0}, {9, 9, 9, 9}, {0.25f, 0.5f}});
    return v;
}

TEST_F(TextGradient, DefaultsRunFromBlackAtTheBottomToWhiteAtTheTop) {
    UICustomTextGradient g;
    auto v = Column({0, 10, 5, 2.5f});
    g.ApplyGradient(v, 0, static_cast<int>(v.size()));
    EXPECT_EQ(v[0].color, (Color32{0, 0, 0, 255}));
    EXPECT_EQ(v[1].color, (Color32{255, 255, 255, 255}));
    EXPECT_EQ(v[2].color, (Color32{127, 127, 127, 255})) << "half way, truncated";
    EXPECT_EQ(v[3].color, (Color32{63, 63, 63, 255}));
    EXPECT_EQ(v[3].uv0, (Vector2{0.25f, 0.5f})) << "other attributes kept";
}

TEST_F(TextGradient, EndsTakeTheirColoursExactlyAlphaIncluded) {
    UICustomTextGradient g;
    g.topColor = {200, 100, 50, 10};
    g.bottomColor = {10, 20, 30, 240};
    auto v = Column({-3, 7, 2});
    g.ApplyGradient(v, 0, 3);
    EXPECT_EQ(v[0].color, g.bottomColor);
    EXPECT_EQ(v[1].color, g.topColor);
    EXPECT_EQ(v[2].color.a, static_cast<std::uint8_t>(static_cast<int>(240 + (10 - 240) * 0.5f)));
}

TEST_F(TextGradient, RangesFollowTheListsFirstVertexAndStayInside) {
    UICustomTextGradient g;
    // Heights start from vertex 0 whatever the range: here 100, so the range's
    // own lowest (20) is bottom and 100 is top.
    auto v = Column({100, 20, 60});
    g.ApplyGradient(v, 1, 3);
    EXPECT_EQ(v[0].color, (Color32{9, 9, 9, 9})) << "outside the range";
    EXPECT_EQ(v[1].color, (Color32{0, 0, 0, 255}));
    EXPECT_EQ(v[2].color, (Color32{127, 127, 127, 255}));
    g.ApplyGradient(v, 2, 2);
    g.ApplyGradient(v, 1, 99);  // past the end: stops at the end
    std::vector<UIVertex> empty;
    g.ApplyGradient(empty, 0, 0);
    EXPECT_TRUE(empty.empty());
}

TEST_F(TextGradient, AFlatMeshTakesTheTopColour) {
    UICustomTextGradient g;
    g.topColor = {1, 2, 3, 4};
    auto v = Column({5, 5, 5});
    g.ApplyGradient(v, 0, 3);
    for (const auto& x : v) EXPECT_EQ(x.color, g.topColor);
}

TEST_F(TextGradient, SpansAWholeLabelOfSeveralLines) {
    auto rect = support::MakeRect(canvas, "Label", 0, 0, 400, 400);
    auto label = rect->AddComponent<Text>();
    label->fontSize = 60;
    label->text = "HH\nHH";
    label->alignment = TextAnchor::MiddleCenter;
    auto gradient = rect->AddComponent<UICustomTextGradient>();
    gradient->topColor = {255, 0, 0, 255};
    gradient->bottomColor = {0, 0, 255, 255};
    label->SetVerticesDirty();
    const Mesh& mesh = label->mesh();
    ASSERT_EQ(mesh.vertices.size(), 4u * 6u) << "a triangle stream of four glyphs";
    float top = -1e9f, bottom = 1e9f;
    for (const auto& v : mesh.vertices) {
        top = std::max(top, v.position.y);
        bottom = std::min(bottom, v.position.y);
    }
    for (const auto& v : mesh.vertices) {
        if (v.position.y == top) {
            EXPECT_EQ(v.color, gradient->topColor);
        }
        if (v.position.y == bottom) {
            EXPECT_EQ(v.color, gradient->bottomColor);
        }
    }
    // The first line's bottom is neither end colour: the gradient is not per line.
    const UIVertex& firstLineBottom = mesh.vertices[2];
    EXPECT_GT(firstLineBottom.color.r, 0);
    EXPECT_GT(firstLineBottom.color.b, 0);

    // In a snapshot the upper line is redder than the lower one.
    const SnapshotImage shot = DrawSnapshot();
    long upperRed = 0, lowerRed = 0, upperBlue = 0, lowerBlue = 0;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 400; ++x) {
            const auto px = shot.At(x, y);
            (y < 200 ? upperRed : lowerRed) += (px >> 24) & 0xFF;
            (y < 200 ? upperBlue : lowerBlue) += (px >> 8) & 0xFF;
        }
    EXPECT_GT(upperRed, 2 * lowerRed);
    EXPECT_GT(lowerBlue, 2 * upperBlue);

    // Disabled, it leaves the mesh alone; an empty label stays empty.
    gradient->SetEnabled(false);
    EXPECT_EQ(label->mesh().vertices.front().color, (Color32{255, 255, 255, 255}));
    gradient->SetEnabled(true);
    label->text = "";
    EXPECT_TRUE(label->mesh().vertices.empty());
}

}  // namespace
