// Snapshots: pixels at known points of a drawn screen.
#include "engine/ui/snapshot.h"
#include "engine/ui/text.h"
#include "support/engine_steps.h"
#include "support/ui_scene.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace engine::ui;

namespace {

// Members are initialised in declaration order, so the engine exists when MakeCanvas runs and
// outlives the canvas handle. The picture is as large as the canvas, 200 by 100, so a canvas unit
// is one pixel in the checks below.
class UiSnapshot : public ::testing::Test {
protected:
    support::TestEngine engine;
    engine::Handle<engine::GameObject> canvas = support::MakeCanvas(200, 100);
};

TEST_F(UiSnapshot, GraphicsAreDrawnInOrderWithTheirColoursOverBlack) {
    support::MakeImage(canvas, "Red", 0, 0, 100, 100, {1, 0, 0, 1});
    support::MakeImage(canvas, "Blue", 50, 50, 100, 50, {0, 0, 1, 1});
    // Green over x 150 to 200. If it were drawn, the pixel at (175, 50) would read 0x00FF00FF
    // instead of the opaque black behind it.
    auto hidden = support::MakeImage(canvas, "Hidden", 150, 0, 50, 100, {0, 1, 0, 1});
    hidden->gameObject().SetActive(false);
    const SnapshotImage image = DrawSnapshot();
    ASSERT_EQ(image.width, 200);
    ASSERT_EQ(image.height, 100);
    // Rows run from the top: y 75 in the picture is 25 above the bottom.
    EXPECT_EQ(image.At(25, 75), 0xFF0000FFu);
    // Pixels are packed as 0xRRGGBBAA. Row 25 from the top is about 75 above the bottom, where red
    // (x 0 to 100) and blue (x 50 to 150, y 50 to 100) overlap at x 75, so the later one must win.
    EXPECT_EQ(image.At(75, 25), 0x0000FFFFu) << "blue over red, drawn later";
    EXPECT_EQ(image.At(175, 50), 0x000000FFu) << "inactive graphics are not drawn";
}

TEST_F(UiSnapshot, VertexColoursBlendAcrossTriangles) {
    // Colours each vertex by the sign of its local y, which splits top from bottom only if the
    // pivot lies halfway up the rectangle. The rows between then show whether colours are
    // interpolated.
    struct TopWhite : BaseMeshEffect {
        void ModifyMesh(VertexHelper& vh) override {
            for (int i = 0; i < vh.currentVertCount(); ++i) {
                UIVertex v;
                // The vertex is read, recoloured and written back whole, so its position and other
                // data stay as they were.
                vh.PopulateUIVertex(v, i);
                v.color = v.position.y > 0 ? Color32{255, 255, 255, 255} : Color32{0, 0, 0, 255};
                vh.SetUIVertex(v, i);
            }
        }
    };
    auto image = support::MakeImage(canvas, "G", 0, 0, 200, 100);
    // With the pivot in the middle local y runs from -50 to 50; the anchored position (100, 50)
    // then keeps the image over the whole canvas.
    RectTransform::Of(image->gameObject())->pivot = {0.5f, 0.5f};
    RectTransform::Of(image->gameObject())->anchoredPosition = {100, 50};
    image->gameObject().AddComponent<TopWhite>();
    const SnapshotImage shot = DrawSnapshot();
    // The shift by 24 leaves the red channel. Row 2 lies about 97.5 % of the way up, so roughly
    // 249 of 255 is expected, and row 97 gives about 6.
    EXPECT_GT(shot.At(100, 2) >> 24, 240u);
    EXPECT_LT(shot.At(100, 97) >> 24, 15u);
    const auto mid = shot.At(100, 50) >> 24;
    EXPECT_NEAR(static_cast<int>(mid), 128, 12);
}

TEST_F(UiSnapshot, TextDrawsInkInsideItsGlyphsOnly) {
    auto rect = support::MakeRect(canvas, "Label", 0, 0, 200, 100);
    auto label = rect->AddComponent<Text>();
    label->text = "H";
    label->fontSize = 80;
    label->alignment = TextAnchor::MiddleCenter;
    label->color = {1, 1, 0, 1};
    const SnapshotImage shot = DrawSnapshot();
    // Counts pixels of the full label colour. A pixel blended with the black behind it has another
    // value and is left out, so the bounds below apply to solid ink.
    int yellow = 0;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x)
            if (shot.At(x, y) == 0xFFFF00FFu) ++yellow;
    EXPECT_GT(yellow, 300) << "the H's strokes";
    EXPECT_LT(yellow, 3000) << "not a filled box";
    // Along the middle column: ink at the crossbar, none above or below it
    // inside the letter.
    std::vector<int> inkRows;
    // Column 100 is the centre of the 200-wide label, where a centred H has its crossbar. The
    // distance from first to last ink row includes gaps, so stray ink above or below would push it
    // past 15.
    for (int y = 0; y < shot.height; ++y)
        if (shot.At(100, y) == 0xFFFF00FFu) inkRows.push_back(y);
    ASSERT_FALSE(inkRows.empty()) << "the crossbar crosses the middle";
    EXPECT_LT(inkRows.back() - inkRows.front(), 15) << "only the crossbar is on the middle column";
    if (HasFailure()) WriteSnapshot(engine.dir().Path("text.png"), {}, nullptr);
}

// The atlas gains glyphs while a snapshot builds the meshes: a label drawn
// after another must not find its glyphs missing from the picture.
TEST_F(UiSnapshot, GlyphsFirstUsedByALaterLabelStillShow) {
    auto left = support::MakeRect(canvas, "Left", 0, 0, 100, 100)->AddComponent<Text>();
    left->text = "1";
    left->fontSize = 60;
    auto right = support::MakeRect(canvas, "Right", 100, 0, 100, 100)->AddComponent<Text>();
    right->text = "2";
    right->fontSize = 60;
    const SnapshotImage shot = DrawSnapshot();
    // Counts pixels with red above 128 in the columns from x0 up to, not including, x1. The two
    // calls share no column, so one label's ink cannot stand in for the other's.
    auto ink = [&](int x0, int x1) {
        int n = 0;
        for (int y = 0; y < shot.height; ++y)
            for (int x = x0; x < x1; ++x) n += (shot.At(x, y) >> 24) > 128;
        return n;
    };
    EXPECT_GT(ink(0, 100), 50);
    EXPECT_GT(ink(100, 200), 50);
}

TEST_F(UiSnapshot, AnUnwritablePathFailsWithAClearError) {
    support::MakeImage(canvas, "Red", 0, 0, 100, 100, {1, 0, 0, 1});
    std::string error;
    EXPECT_FALSE(WriteSnapshot("/nonexistent-dir/x.png", {}, &error));
    EXPECT_NE(error.find("cannot write the snapshot /nonexistent-dir/x.png"), std::string::npos) << error;
    const std::string path = engine.dir().Path("shot.png");
    // The string still holds the message of the failed call, so success is judged by the return
    // value.
    EXPECT_TRUE(WriteSnapshot(path, {true}, &error)) << error;
    EXPECT_GT(std::filesystem::file_size(path), 100u);
}

}  // namespace
