// `virelune run` with the UI options: the sample's list driven by an input
// file and looked at in snapshots, input files at fault, snapshots that
// cannot be written, and the screen size.
#include "app/command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include <cairo.h>

using apptest::Result;
using apptest::Virelune;
using ::testing::HasSubstr;

namespace {

// The boot in the editor goes to the hotfix stage in its first frame, without a version check or
// copy, so the frame numbers used in these tests are counted from a short, steady start.
class RunUiTest : public ::testing::Test {
protected:
    std::vector<std::string> Args(std::initializer_list<std::string> extra) const {
        // The sample content beside the program, with its list screen.
        std::vector<std::string> args = {
            "run",  "--data",  (dir / "data").string(), "--cache", (dir / "cache").string(), "--delta",
            "0.02", "--editor"};
        // The extra options come after the defaults, and since the last of a repeated value wins,
        // a test can override --delta simply by passing it again.
        args.insert(args.end(), extra);
        return args;
    }
    apptest::TempDir dir;
};

// Reads a PNG's size and its pixels as 0xRRGGBB.
struct Png {
    // Both stay 0 when the file cannot be read, so a test has to check the size before it calls
    // Pixel, which does no range check. Rows are stored one after another: in a picture 1080 wide,
    // the pixel at (700, 300) has index 300 * 1080 + 700 = 324700.
    int width = 0, height = 0;
    std::vector<unsigned> rgb;
    unsigned Pixel(int x, int y) const { return rgb[static_cast<std::size_t>(y) * width + x]; }
};
Png ReadPng(const std::filesystem::path& file) {
    Png out;
    cairo_surface_t* s = cairo_image_surface_create_from_png(file.c_str());
    // On a missing or broken file cairo returns a surface in an error state and not a null
    // pointer, so the status has to be asked, and the surface is destroyed on both paths.
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        out.width = cairo_image_surface_get_width(s);
        out.height = cairo_image_surface_get_height(s);
        const int stride = cairo_image_surface_get_stride(s);
        const unsigned char* data = cairo_image_surface_get_data(s);
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x) {
                unsigned px;
                // Rows are found by the stride, which can be larger than four bytes a pixel.
                // Copying the bytes avoids reading through a pointer of another type, and the mask
                // then drops the top byte, so 0xFF336699 becomes 0x336699.
                std::memcpy(&px, data + y * stride + x * 4, 4);
                out.rgb.push_back(px & 0xFFFFFF);
            }
    }
    cairo_surface_destroy(s);
    return out;
}

TEST_F(RunUiTest, TheSampleListScrollsByInputAndShowsInSnapshots) {
    const auto input = std::filesystem::path(VIRELUNE_SOURCE_DIR) / "content/sample/input/scroll_list.txt";
    const auto before = dir / "before.png", after = dir / "after.png";
    Result r = Virelune(Args({"--frames", "80", "--input", input.string(), "--snapshot", "15:" + before.string(),
                              "--snapshot", "55:" + after.string()}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("ListDemo: a list of 1000 entries is up"));
    EXPECT_THAT(r.out, HasSubstr("ListDemo: entry 14 shown in a recycled row (13 rows alive"));
    EXPECT_THAT(r.out, HasSubstr("snapshot: frame 55 -> " + after.string()));
    // The "?" button, clicked at frame 75, opens the support help center.
    EXPECT_THAT(r.out, HasSubstr("[info] device: support help center opened on HelpCenter"));
    const Png first = ReadPng(before), second = ReadPng(after);
    ASSERT_EQ(first.width, 1080);
    ASSERT_EQ(first.height, 1920);
    ASSERT_EQ(second.width, 1080);
    // The row under a fixed point changed colour (alternate rows differ) or
    // the gap moved: the list scrolled between the two pictures.
    int differing = 0;
    for (int y = 300; y < 1800; y += 10) differing += first.Pixel(700, y) != second.Pixel(700, y);
    EXPECT_GT(differing, 20);
    // The header stays put.
    EXPECT_EQ(first.Pixel(20, 20), second.Pixel(20, 20));
    // Below the list's view, rows are masked: the background shows.
    for (int y = 1885; y < 1920; y += 5) EXPECT_EQ(second.Pixel(540, y), first.Pixel(20, 1900)) << y;
}

// The sample's screens as its golden pictures keep them (docs/ui.md says how
// to update them after a change to a screen that was meant).
TEST_F(RunUiTest, TheSampleScreensMatchTheirGoldenPictures) {
    const auto sample = std::filesystem::path(VIRELUNE_SOURCE_DIR) / "content/sample";
    const auto golden = [&](const char* name) { return (sample / "golden" / name).string(); };
    Result list =
        Virelune(Args({"--frames", "71", "--input", (sample / "input/scroll_list.txt").string(), "--expect-snapshot",
                       "15:" + golden("list-top.png"), "--expect-snapshot", "70:" + golden("list-scrolled.png")}));
    EXPECT_EQ(list.status, 0) << list.out;
    EXPECT_THAT(list.out, HasSubstr("expect-snapshot: frame 70 matches"));
    Result motion =
        Virelune(Args({"--frames", "201", "--set", "demo=motion", "--set", "quit_after=6", "--input",
                       (sample / "input/motion.txt").string(), "--expect-snapshot", "23:" + golden("jump-top.png"),
                       "--expect-snapshot", "200:" + golden("glide-end.png")}));
    EXPECT_EQ(motion.status, 0) << motion.out;
    EXPECT_THAT(motion.out, HasSubstr("expect-snapshot: frame 200 matches"));
}

TEST_F(RunUiTest, AnInputFileAtFaultStopsTheRunBeforeItStarts) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"5 down 0 10 10\n3 up 0 10 10\n", "in.txt:2: events out of order"},
        {"1 wiggle 0 1 1\n", "in.txt:1: unknown event kind 'wiggle'"},
        {"1 down 0 nan 1\n", "in.txt:1: the x must be a finite number"},
    };
    for (const auto& c : cases) {
        const auto file = dir.Write("in.txt", c.text);
        Result r = Virelune(Args({"--frames", "5", "--input", file.string()}));
        EXPECT_EQ(r.status, 2) << c.text << "a file at fault is a bad command line";
        EXPECT_THAT(r.err, HasSubstr(c.message));
        EXPECT_THAT(r.out, ::testing::Not(HasSubstr("ListDemo")));
    }
    // Off the screen: a warning, and the run goes on.
    const auto off = dir.Write("off.txt", "2 down 0 5000 10\n3 up 0 5000 10\n");
    Result r = Virelune(Args({"--frames", "5", "--input", off.string()}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("[warning] input: " + off.string() + ":1: the position is off the 1080x1920 screen"));
}

TEST_F(RunUiTest, ASnapshotThatCannotBeWrittenIsAnErrorAndTheRunGoesOn) {
    const auto good = dir / "ok.png";
    // The first snapshot fails at frame 3 and the second is due at frame 6, so a readable second
    // picture proves that the run went on. Its size has to be that of --screen, not the default
    // 1080x1920.
    Result r = Virelune(Args({"--frames", "8", "--screen", "320x240", "--snapshot", "3:/nonexistent/dir/x.png",
                              "--snapshot", "6:" + good.string(), "--snapshot-outlines"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("[error] snapshot: frame 3: cannot write the snapshot /nonexistent/dir/x.png"));
    const Png png = ReadPng(good);
    EXPECT_EQ(png.width, 320);
    EXPECT_EQ(png.height, 240);
}

TEST_F(RunUiTest, ASnapshotWhoseFrameNeverComesFailsTheRunNamingIt) {
    const auto late = dir / "late.png", golden = dir / "golden.png";
    Result r = Virelune(Args({"--frames", "4", "--screen", "320x240", "--snapshot", "9:" + late.string(),
                              "--expect-snapshot", "12:" + golden.string()}));
    EXPECT_EQ(r.status, 5) << r.out;
    EXPECT_THAT(r.out,
                HasSubstr("[error] snapshot: frame 9 never came (the run ended after frame 4): " + late.string()));
    EXPECT_THAT(r.out, HasSubstr("[error] expect-snapshot: frame 12 never came (the run ended after frame 4): " +
                                 golden.string()));
    EXPECT_THAT(r.out, HasSubstr("2 snapshot frames never came; exit status 5"));
    EXPECT_FALSE(std::filesystem::exists(late));
}

TEST_F(RunUiTest, AnExpectedSnapshotIsComparedWithItsGoldenPicture) {
    const auto golden = dir / "list.png", actual = dir / "list.actual.png", diff = dir / "list.diff.png";
    const auto expect = [&](const std::string& tolerance = "") {
        return Virelune(
            Args({"--frames", "6", "--screen", "320x240", "--expect-snapshot", "5:" + golden.string() + tolerance}));
    };
    // No golden picture yet: the run fails and leaves the frame to adopt.
    Result first = expect();
    EXPECT_EQ(first.status, 6);
    EXPECT_THAT(first.out,
                HasSubstr("[error] expect-snapshot: frame 5: cannot read the golden picture " + golden.string()));
    EXPECT_THAT(first.out, HasSubstr("rename it to " + golden.string()));
    ASSERT_TRUE(std::filesystem::exists(actual));
    std::filesystem::rename(actual, golden);

    Result same = expect();
    EXPECT_EQ(same.status, 0) << same.out;
    EXPECT_THAT(same.out, HasSubstr("[info] expect-snapshot: frame 5 matches " + golden.string()));

    // Ten pixels of the golden picture changed by 40 in red: found, unless
    // the tolerance covers them.
    cairo_surface_t* s = cairo_image_surface_create_from_png(golden.c_str());
    ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    for (int x = 100; x < 110; ++x) {
        unsigned px;
        std::memcpy(&px, data + 120 * cairo_image_surface_get_stride(s) + x * 4, 4);
        const unsigned red = (px >> 16) & 0xFF;
        px = (px & 0xFF00FFFFu) | ((red < 128 ? red + 40 : red - 40) << 16);
        std::memcpy(data + 120 * cairo_image_surface_get_stride(s) + x * 4, &px, 4);
    }
    cairo_surface_mark_dirty(s);
    ASSERT_EQ(cairo_surface_write_to_png(s, golden.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(s);

    Result differs = expect();
    EXPECT_EQ(differs.status, 6);
    EXPECT_THAT(differs.out, HasSubstr("[error] expect-snapshot: frame 5 differs from " + golden.string() +
                                       " in 10 of 76800 pixels (tolerance 0); the frame is in " + actual.string()));
    EXPECT_THAT(differs.out, HasSubstr("1 picture differed from its golden one; exit status 6"));
    const Png d = ReadPng(diff);
    ASSERT_EQ(d.width, 320);
    EXPECT_EQ(d.Pixel(105, 120), 0xFF0000u) << "the differing pixels in red";
    EXPECT_NE(d.Pixel(50, 50), 0xFF0000u);

    Result tolerated = expect(":40");
    EXPECT_EQ(tolerated.status, 0) << tolerated.out;
    EXPECT_FALSE(std::filesystem::exists(actual)) << "a match clears what an earlier run left";
    EXPECT_FALSE(std::filesystem::exists(diff));
}

TEST(RunUiCommandLine, BadUiOptionsExitTwo) {
    for (const auto& args : std::vector<std::vector<std::string>>{{"run", "--screen", "0x100"},
                                                                  {"run", "--screen", "100"},
                                                                  {"run", "--screen", "20000x10"},
                                                                  {"run", "--snapshot", "0:x.png"},
                                                                  {"run", "--snapshot", "x.png"},
                                                                  {"run", "--snapshot", "10:out.jpg"},
                                                                  {"run", "--snapshot", "10:.png"},
                                                                  {"run", "--expect-snapshot", "10:g.png:256"},
                                                                  {"run", "--expect-snapshot", "10:g.png:x"},
                                                                  {"run", "--expect-snapshot", "10:g.bmp:3"},
                                                                  {"run", "--input", "/nonexistent/in.txt"}}) {
        Result r = Virelune(args);
        EXPECT_EQ(r.status, 2) << args.back();
    }
    Result help = Virelune({"run", "--help"});
    for (const char* option :
         {"--input", "--screen", "--snapshot", "--snapshot-outlines", "--expect-snapshot", "5 a --snapshot"})
        EXPECT_THAT(help.out, HasSubstr(option));
}

}  // namespace
