// Snapshots: pixels at known points of a drawn screen.
#include "engine/ui/rect_mask.h"
#include "engine/ui/snapshot.h"
#include "engine/ui/text.h"
#include "support/engine_steps.h"
#include "support/ui_scene.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

using namespace engine::ui;

namespace {

// Draws small screens and compares the resulting pixels with worked-out values. A test places
// graphics on a 200 by 100 canvas, takes a SnapshotImage and reads it with At(x, y). Scene
// coordinates rise from the bottom, while picture rows count down from the top. A pixel is packed
// as red, green, blue, alpha from the high byte down, so opaque red is 0xFF0000FF and shifting
// right by 24 leaves the red channel. Capturing, drawing and encoding can also be separate steps,
// which lets another thread do the last two.
class UiSnapshot : public ::testing::Test {
protected:
    support::TestEngine engine;
    engine::Handle<engine::GameObject> canvas = support::MakeCanvas(200, 100);
};

TEST_F(UiSnapshot, GraphicsAreDrawnInOrderWithTheirColoursOverBlack) {
    support::MakeImage(canvas, "Red", 0, 0, 100, 100, {1, 0, 0, 1});
    // Spans x 50 to 149 and scene y 50 to 99, which is picture rows 0 to 49: pixel (75, 25) lies
    // in both graphics, (25, 75) in the red one alone.
    support::MakeImage(canvas, "Blue", 50, 50, 100, 50, {0, 0, 1, 1});
    auto hidden = support::MakeImage(canvas, "Hidden", 150, 0, 50, 100, {0, 1, 0, 1});
    hidden->gameObject().SetActive(false);
    const SnapshotImage image = DrawSnapshot();
    ASSERT_EQ(image.width, 200);
    ASSERT_EQ(image.height, 100);
    // Rows run from the top: y 75 in the picture is 25 above the bottom.
    EXPECT_EQ(image.At(25, 75), 0xFF0000FFu);
    EXPECT_EQ(image.At(75, 25), 0x0000FFFFu) << "blue over red, drawn later";
    EXPECT_EQ(image.At(175, 50), 0x000000FFu) << "inactive graphics are not drawn";
}

TEST_F(UiSnapshot, VertexColoursBlendAcrossTriangles) {
    struct TopWhite : BaseMeshEffect {
        void ModifyMesh(VertexHelper& vh) override {
            for (int i = 0; i < vh.currentVertCount(); ++i) {
                UIVertex v;
                vh.PopulateUIVertex(v, i);
                // The sign of y tells top from bottom only while the pivot is at the middle. The
                // test sets it there, which puts the vertices at -50 and 50, and moves the
                // rectangle to (100, 50) so that it covers the canvas again.
                v.color = v.position.y > 0 ? Color32{255, 255, 255, 255} : Color32{0, 0, 0, 255};
                vh.SetUIVertex(v, i);
            }
        }
    };
    auto image = support::MakeImage(canvas, "G", 0, 0, 200, 100);
    RectTransform::Of(image->gameObject())->pivot = {0.5f, 0.5f};
    RectTransform::Of(image->gameObject())->anchoredPosition = {100, 50};
    image->gameObject().AddComponent<TopWhite>();
    const SnapshotImage shot = DrawSnapshot();
    // Row 2 is about 2.5 pixels below the white edge, giving roughly 0.975 * 255 = 249; row 97
    // gives about 6 and the middle row about 126.
    EXPECT_GT(shot.At(100, 2) >> 24, 240u);
    EXPECT_LT(shot.At(100, 97) >> 24, 15u);
    const auto mid = shot.At(100, 50) >> 24;
    EXPECT_NEAR(static_cast<int>(mid), 128, 12);
}

// White along the mesh's top edge, blue along its bottom, with the given
// alpha: no pixel of the quad is black.
struct VerticalGradient : BaseMeshEffect {
    std::uint8_t alpha = 255;
    void ModifyMesh(VertexHelper& vh) override {
        float top = -1e9f;
        UIVertex v;
        // A first pass finds the highest vertex, so the effect works wherever the pivot is. The
        // equality test in the second pass is exact because top is a copy of one of the same
        // values.
        for (int i = 0; i < vh.currentVertCount(); ++i) {
            vh.PopulateUIVertex(v, i);
            top = std::max(top, v.position.y);
        }
        for (int i = 0; i < vh.currentVertCount(); ++i) {
            vh.PopulateUIVertex(v, i);
            const std::uint8_t c = v.position.y == top ? 255 : 0;
            v.color = {c, c, 255, alpha};
            vh.SetUIVertex(v, i);
        }
    }
};

TEST_F(UiSnapshot, AGradientQuadCoversExactlyItsRectangleWithoutASeam) {
    // Opaque and half transparent: an overlap of the two triangles would
    // show as a brighter line, a gap as a dark one, a spill as a frame.
    for (const std::uint8_t alpha : {std::uint8_t{255}, std::uint8_t{128}}) {
        SCOPED_TRACE(static_cast<int>(alpha));
        Screen::SetResolution(240, 140);
        auto image = support::MakeImage(canvas, "G", 20, 20, 200, 100);
        image->gameObject().AddComponent<VerticalGradient>()->alpha = alpha;
        const SnapshotImage shot = DrawSnapshot();
        int painted = 0, uneven = 0;
        for (int y = 0; y < shot.height; ++y)
            for (int x = 0; x < shot.width; ++x) {
                // Half-open ranges: columns 20 to 219 and rows 20 to 119 make exactly 200 * 100
                // pixels. The margins above and below are both 20, so the bounds hold although
                // rows count from the top.
                const bool inside = x >= 20 && x < 220 && y >= 20 && y < 120;
                if (shot.At(x, y) != 0x000000FFu) ++painted;
                // The colour depends on the height only.
                if (inside && std::abs(int(shot.At(x, y) >> 24) - int(shot.At(20, y) >> 24)) > 1) ++uneven;
                if (!inside && shot.At(x, y) != 0x000000FFu) ADD_FAILURE() << "spill at " << x << "," << y;
            }
        EXPECT_EQ(uneven, 0) << "a seam along the diagonal";
        if (HasFailure()) WriteSnapshot(engine.dir().Path("gradient.png"), {}, nullptr);
        EXPECT_EQ(painted, 200 * 100);
        // The next alpha needs a screen of its own: an opaque quad left beneath a half transparent
        // one would hide gaps and overlaps in it.
        engine::Object::Destroy(image->gameObject());
        engine.StepFrames(1);
    }
}

TEST_F(UiSnapshot, AMaskClipsItsSubtreeAndNestedMasksIntersect) {
    auto outer = support::MakeRect(canvas, "Outer", 20, 20, 100, 60);
    outer->AddComponent<RectMask2D>();
    auto inside = support::MakeImage(outer, "Wide", -20, -20, 200, 100, {1, 0, 0, 1});
    // Positions are relative to the parent. The outer mask covers x 20 to 120 and y 20 to 80, so
    // this one runs from x 80 to 180 and shares only x 80 to 120 with it.
    auto inner = support::MakeRect(outer, "Inner", 60, 0, 100, 100);
    inner->AddComponent<RectMask2D>();
    support::MakeImage(inner, "Both", -60, 0, 200, 100, {0, 1, 0, 1});
    support::MakeImage(canvas, "Free", 150, 0, 50, 100, {0, 0, 1, 1});
    const SnapshotImage shot = DrawSnapshot();
    // Picture rows from the top: screen y 50 is row 50.
    EXPECT_EQ(shot.At(10, 50), 0x000000FFu) << "left of the outer mask";
    EXPECT_EQ(shot.At(30, 50), 0xFF0000FFu) << "inside the outer mask only";
    EXPECT_EQ(shot.At(100, 50), 0x00FF00FFu) << "inside both";
    EXPECT_EQ(shot.At(130, 50), 0x000000FFu) << "inside the inner mask, outside the outer";
    EXPECT_EQ(shot.At(30, 10), 0x000000FFu) << "above the outer mask";
    EXPECT_EQ(shot.At(175, 50), 0x0000FFFFu) << "a graphic beside the masks is not clipped";
    // Red is left in columns 20 to 79 across the outer mask's 60 rows; green covers the rest of
    // that mask.
    int red = 0;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x) red += shot.At(x, y) == 0xFF0000FFu;
    EXPECT_EQ(red, 60 * 60) << "exactly the outer mask's pixels left of the inner one";

    // A disabled mask clips nothing.
    outer->GetComponent<RectMask2D>()->SetEnabled(false);
    EXPECT_EQ(DrawSnapshot().At(10, 50), 0xFF0000FFu);
    (void)inside;
}

TEST_F(UiSnapshot, TextDrawsInkInsideItsGlyphsOnly) {
    auto rect = support::MakeRect(canvas, "Label", 0, 0, 200, 100);
    auto label = rect->AddComponent<Text>();
    label->text = "H";
    label->fontSize = 80;
    label->alignment = TextAnchor::MiddleCenter;
    label->color = {1, 1, 0, 1};
    const SnapshotImage shot = DrawSnapshot();
    // Counts fully covered pixels only: edge pixels smoothed against the black background have a
    // weaker yellow and do not match.
    int yellow = 0;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x)
            if (shot.At(x, y) == 0xFFFF00FFu) ++yellow;
    EXPECT_GT(yellow, 300) << "the H's strokes";
    EXPECT_LT(yellow, 3000) << "not a filled box";
    // Along the middle column: ink at the crossbar, none above or below it
    // inside the letter.
    std::vector<int> inkRows;
    for (int y = 0; y < shot.height; ++y)
        if (shot.At(100, y) == 0xFFFF00FFu) inkRows.push_back(y);
    // The test must stop here if there is no ink, since front() and back() need a non-empty list.
    // Rows were added in rising order, so their difference is the height of the ink.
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
    // Counts pixels with red above 128 in columns x0 up to but not including x1, so the two halves
    // of the screen share no column.
    auto ink = [&](int x0, int x1) {
        int n = 0;
        for (int y = 0; y < shot.height; ++y)
            for (int x = x0; x < x1; ++x) n += (shot.At(x, y) >> 24) > 128;
        return n;
    };
    EXPECT_GT(ink(0, 100), 50);
    EXPECT_GT(ink(100, 200), 50);
}

// A captured scene owns what it draws: the live scene may change or go
// while another thread draws it, and its PNG holds exactly its pixels.
TEST_F(UiSnapshot, ACapturedSceneDrawsOnAnotherThreadAsItWasCaptured) {
    auto red = support::MakeImage(canvas, "Red", 0, 0, 100, 100, {1, 0, 0, 1});
    auto label = support::MakeRect(canvas, "Label", 100, 0, 100, 100)->AddComponent<Text>();
    label->text = "8";
    label->fontSize = 60;
    // Taken before the changes below: recolouring the image, emptying the text and destroying the
    // label must all leave this capture as it was.
    const SnapshotScene scene = CaptureSnapshot({true});
    red->color = {0, 1, 0, 1};
    label->text = "";
    engine::Object::Destroy(label->gameObject());
    engine.StepFrames(1);

    SnapshotImage drawn;
    std::string png, error;
    bool encoded = false;
    // Joined at once, so the locals taken by reference outlive the thread and its writes are
    // visible to the checks that follow.
    std::thread([&] {
        drawn = DrawSnapshot(scene);
        encoded = EncodeSnapshotPng(scene, &png, 1, &error);
    }).join();
    EXPECT_EQ(drawn.At(25, 75), 0xFF0000FFu) << "the colour when captured";
    int ink = 0;
    for (int y = 0; y < drawn.height; ++y)
        for (int x = 120; x < 180; ++x) ink += (drawn.At(x, y) >> 24) > 128;
    EXPECT_GT(ink, 50) << "the label's glyph, though the label is gone";

    ASSERT_TRUE(encoded) << error;
    struct Reader {
        const std::string& bytes;
        std::size_t at = 0;
        static cairo_status_t Read(void* self, unsigned char* data, unsigned int length) {
            auto* r = static_cast<Reader*>(self);
            // Cairo expects the buffer filled completely or an error, so a truncated PNG fails
            // here instead of being read past its end.
            if (r->at + length > r->bytes.size()) return CAIRO_STATUS_READ_ERROR;
            std::memcpy(data, r->bytes.data() + r->at, length);
            r->at += length;
            return CAIRO_STATUS_SUCCESS;
        }
    } reader{png};
    cairo_surface_t* decoded = cairo_image_surface_create_from_png_stream(&Reader::Read, &reader);
    ASSERT_EQ(cairo_surface_status(decoded), CAIRO_STATUS_SUCCESS);
    ASSERT_EQ(cairo_image_surface_get_width(decoded), drawn.width);
    ASSERT_EQ(cairo_image_surface_get_height(decoded), drawn.height);
    const unsigned char* data = cairo_image_surface_get_data(decoded);
    const int stride = cairo_image_surface_get_stride(decoded);
    int different = 0;
    for (int y = 0; y < drawn.height; ++y)
        for (int x = 0; x < drawn.width; ++x) {
            std::uint32_t px;
            std::memcpy(&px, data + y * stride + x * 4, 4);
            // Cairo keeps a pixel as a native 32-bit value with alpha in the top byte. Rotating
            // left by 8 moves alpha to the bottom: opaque red 0xFFFF0000 becomes 0xFF0000FF, the
            // order At returns.
            different += ((px << 8) | (px >> 24)) != drawn.At(x, y);
        }
    cairo_surface_destroy(decoded);
    EXPECT_EQ(different, 0) << "the PNG is lossless";
}

TEST_F(UiSnapshot, AnUnwritablePathFailsWithAClearError) {
    support::MakeImage(canvas, "Red", 0, 0, 100, 100, {1, 0, 0, 1});
    std::string error;
    EXPECT_FALSE(WriteSnapshot("/nonexistent-dir/x.png", {}, &error));
    EXPECT_NE(error.find("cannot write the snapshot /nonexistent-dir/x.png"), std::string::npos) << error;
    const std::string path = engine.dir().Path("shot.png");
    EXPECT_TRUE(WriteSnapshot(path, {true}, &error)) << error;
    // The size only rules out an empty or stub file; the pixels of a PNG are compared in the
    // captured-scene test.
    EXPECT_GT(std::filesystem::file_size(path), 100u);
}

}  // namespace
