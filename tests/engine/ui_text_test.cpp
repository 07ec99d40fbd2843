// Text shaping: kerning and ligatures from HarfBuzz, Chinese from the pinned
// CJK face, line breaks beside CJK characters, metrics right on reading, and
// the shaping cache.
#include "engine/ui/font.h"
#include "engine/ui/snapshot.h"
#include "engine/ui/text.h"
#include "support/engine_steps.h"
#include "support/ui_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace engine::ui;

namespace {

class UiText : public ::testing::Test {
protected:
    support::TestEngine engine;
    engine::Handle<engine::GameObject> canvas = support::MakeCanvas(1000, 400);
    engine::Handle<Text> Label(const std::string& text, float width = 1000, int size = 40) {
        auto label = support::MakeRect(canvas, "Label", 0, 0, width, 400)->AddComponent<Text>();
        label->text = text;
        label->fontSize = size;
        return label;
    }
    static float Width(Text& t) { return t.preferredWidth(); }
};

TEST_F(UiText, KerningAndLigaturesComeFromTheFontsTables) {
    // DejaVu Sans kerns "AV" and "To" together.
    auto av = Label("AV"), a = Label("A"), v = Label("V");
    EXPECT_LT(Width(*av), Width(*a) + Width(*v) - 1);
    auto to = Label("To"), t = Label("T"), o = Label("o");
    EXPECT_LT(Width(*to), Width(*t) + Width(*o) - 1);

    auto font = Font::Default();
    const auto fi = font->Shape(U"fi", 40);
    const auto ff = font->Shape(U"ffl", 40);
    // Two letters, one glyph: the "fi" ligature; and a plain pair stays two.
    EXPECT_EQ(fi.size(), 1u);
    EXPECT_EQ(font->Shape(U"ab", 40).size(), 2u);
    EXPECT_LT(ff.size(), 3u);
}

TEST_F(UiText, ChineseTextDrawsFromThePinnedCjkFace) {
    auto font = Font::Default();
    const auto faces = font->facePaths();
    ASSERT_GE(faces.size(), 2u) << "the CJK face, from fonts-wqy-microhei";
    EXPECT_EQ(faces[0], Font::DefaultPath());
    EXPECT_NE(faces[1].find("wqy-microhei"), std::string::npos) << faces[1];

    const auto shaped = font->Shape(U"你好, world", 40);
    ASSERT_EQ(shaped.size(), 9u);
    EXPECT_EQ(shaped[0].key >> 24, 1u) << "from the CJK face";
    EXPECT_EQ(shaped[1].key >> 24, 1u);
    EXPECT_EQ(shaped[4].key >> 24, 0u) << "Latin from the font's own face";
    EXPECT_EQ(shaped[0].cluster, 0u);
    EXPECT_EQ(shaped[3].cluster, 3u);
    for (int i = 0; i < 2; ++i) {
        const Font::Glyph& g = font->GlyphOf(shaped[static_cast<std::size_t>(i)].key, 40);
        EXPECT_GT(g.width * g.height, 200) << "a glyph with ink, not an empty box";
    }

    // In a snapshot: ink where the characters are.
    auto label = Label("你好");
    label->color = {1, 1, 0, 1};
    const SnapshotImage shot = DrawSnapshot();
    int ink = 0;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < 100; ++x) ink += (shot.At(x, y) >> 24) > 128;
    EXPECT_GT(ink, 300);
}

TEST_F(UiText, MetricsAreRightOnReadingWithoutADraw) {
    auto label = Label("one\ntwo\nthree", 1000);
    EXPECT_EQ(label->rebuildCount(), 0u);
    EXPECT_EQ(label->lineCount(), 3) << "read before any snapshot or mesh";
    const float lineHeight = Font::Default()->LineHeight(40);
    EXPECT_FLOAT_EQ(label->preferredHeight(), 3 * lineHeight);
    EXPECT_GT(label->preferredWidth(), 40);
    label->text = "one";
    EXPECT_EQ(label->lineCount(), 1) << "a change is seen on the next read";
}

TEST_F(UiText, EveryLineBreakStartsALineEvenAnEmptyOne) {
    const struct {
        const char* text;
        int lines;
    } cases[] = {{"", 1}, {"\n", 2}, {"a\n", 2}, {"\na", 2}, {"a\n\nb", 3}, {"\n\n\n", 4}};
    for (const auto& c : cases) {
        auto label = Label(c.text, 1000);
        EXPECT_EQ(label->lineCount(), c.lines) << "\"" << c.text << "\"";
        EXPECT_FLOAT_EQ(label->preferredHeight(), static_cast<float>(c.lines) * Font::Default()->LineHeight(40));
    }
}

TEST_F(UiText, ChineseWrapsBetweenCharactersButNotBeforeClosingPunctuation) {
    const std::string sentence = "这是一个很长的句子，没有空格也能换行。";
    auto wide = Label(sentence, 2000);
    ASSERT_EQ(wide->lineCount(), 1);
    const float whole = wide->preferredWidth();
    auto narrow = Label(sentence, whole / 3);
    EXPECT_GE(narrow->lineCount(), 3);
    EXPECT_LE(narrow->lineCount(), 4);
    // Each line fits, and none begins with the full-width comma or stop:
    // the glyph boxes of every line stay inside the rectangle.
    for (const auto& v : narrow->mesh().vertices) EXPECT_LE(v.position.x, narrow->rectTransform().rect().max().x + 1);

    // Room for nine characters, the tenth a comma: the comma may not start
    // the second line, so the ninth character goes down with it.
    const float cjk = Font::Default()->Shape(U"这", 40)[0].advance;
    auto tight = Label("这是一个很长的句子，没有", cjk * 9 + 2);
    const Mesh& mesh = tight->mesh();
    const Rect r = tight->rectTransform().rect();
    const float firstLineBottom = r.y + r.height - Font::Default()->LineHeight(40);
    int onFirstLine = 0;
    for (std::size_t q = 0; q + 3 < mesh.vertices.size(); q += 4)
        onFirstLine += std::min(mesh.vertices[q].position.y, mesh.vertices[q + 2].position.y) > firstLineBottom;
    EXPECT_EQ(onFirstLine, 8);
    EXPECT_EQ(tight->lineCount(), 2);

    // Latin words still wrap at spaces only.
    auto words = Label("word word word", Width(*Label("word word")) + 1);
    EXPECT_EQ(words->lineCount(), 2);
}

TEST_F(UiText, AnUnchangedTextIsShapedOnceAndItsMeshKept) {
    auto font = Font::Default();
    auto label = Label("Entry 42");
    label->mesh();
    const auto runs = font->shapeRuns(), built = label->rebuildCount();
    engine.StepFrames(5);
    label->mesh();
    EXPECT_EQ(label->rebuildCount(), built) << "no rebuild while nothing changed";
    // Another label with the same text is answered from the cache.
    const auto hits = font->shapeCacheHits();
    Label("Entry 42")->mesh();
    EXPECT_EQ(font->shapeRuns(), runs);
    EXPECT_EQ(font->shapeCacheHits(), hits + 1);
}

}  // namespace
