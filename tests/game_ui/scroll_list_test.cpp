// The recycling scroll list: its layout formulas, the pool, the render
// callback and the rebuild rules of its setters, on a real scroll view.
#include "engine/ui/scroll_rect.h"
#include "support/engine_steps.h"
#include "support/ui_scene.h"
#include "game_ui/scroll_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Assets::UI::ScrollList;
using namespace engine::ui;

namespace {

// Drives a recycling list on a real scroll view of 200 by 300 and checks which entries it renders,
// where it puts them and how many copies it keeps. The fixture wires view, content and list
// together and leaves the item template inactive. Build stores the settings and steps a frame to
// start the list; ScrollTo moves the content and steps a frame so that the scroll view reports the
// move. The render callback appends each index to renders, which tests clear before the step they
// measure.
class ScrollListTest : public ::testing::Test {
protected:
    support::TestEngine engine;
    engine::Handle<engine::GameObject> canvas = support::MakeCanvas(1000, 1000);
    engine::Handle<engine::GameObject> view;
    engine::Handle<ScrollRect> scroll;
    engine::Handle<RectTransform> content;
    engine::Handle<engine::GameObject> item;
    engine::Handle<ScrollList> list;
    std::vector<int> renders;

    // A 200 by 300 view at the screen's top-left, items of 100 by 100.
    void SetUp() override {
        view = engine::GameObject::Create("List");
        auto vt = RectTransform::Of(*view);
        vt->SetParent(canvas, false);
        vt->anchorMin = vt->anchorMax = vt->pivot = {0, 1};
        vt->sizeDelta = {200, 300};
        view->AddComponent<Image>();
        scroll = view->AddComponent<ScrollRect>();
        scroll->horizontal = false;
        auto c = engine::GameObject::Create("Content");
        content = RectTransform::Of(*c);
        content->SetParent(view, false);
        content->sizeDelta = {200, 300};
        scroll->content = content;
        item = MakeItem("Item", 100, 100);
        item->AddComponent<Image>();
        list = view->AddComponent<ScrollList>();
        list->onItemRender = [this](int i, engine::Handle<RectTransform>) { renders.push_back(i); };
    }
    // Items are anchored at the content's top-left, as the list expects.
    engine::Handle<engine::GameObject> MakeItem(const std::string& name, float w, float h) {
        // The template hangs under the canvas and not under the content, so the content's child
        // count covers the list's copies only.
        auto o = support::MakeRect(canvas, name, 0, 0, w, h);
        auto t = RectTransform::Of(*o);
        t->anchorMin = t->anchorMax = t->pivot = {0, 1};
        o->SetActive(false);
        return o;
    }
    // Uses the fixture's item, so a test that wants another template must assign it first. On the
    // first call the setters only store and the frame starts the list; on a list already started
    // they take effect at once.
    void Build(int count, int perLine = 1) {
        list->SetMaxPerLine(perLine);
        list->SetItem(item);
        list->SetChildCount(count, false);
        engine.StepFrames(1);  // starts the list
    }
    // Relies on the list naming each copy after its index. Hidden copies are found too, so a
    // caller that cares must check activeSelf; the result is null when no copy has the index.
    RectTransform* ItemNamed(int index) {
        for (auto& t : list->items)
            if (t->gameObject().name() == std::to_string(index)) return t.get();
        return nullptr;
    }
    int ActiveItems() {
        int n = 0;
        for (auto& t : list->items) n += t->gameObject().activeSelf();
        return n;
    }
    // Sets the offset directly, without a drag. A larger y moves the content up and shows later
    // lines.
    void ScrollTo(float y) {
        content->anchoredPosition.y = y;
        engine.StepFrames(1);  // the scroll view reports in its LateUpdate
    }
};

TEST_F(ScrollListTest, KeepsTheVisibleLinesPlusOneAlive) {
    Build(50);
    // 300 / 100 = 3 lines fill the view, and one more covers a line that is partly scrolled in.
    EXPECT_EQ(list->totalCount, 4);
    EXPECT_EQ(list->items.size(), 4u);
    EXPECT_EQ(content->gameObject().children().size(), 4u);
    // Laying out renders the shown items once for the count and once more
    // for the jump to the top.
    EXPECT_EQ(renders, (std::vector<int>{0, 1, 2, 3, 0, 1, 2, 3}));
    EXPECT_FLOAT_EQ(content->sizeDelta.y, 5000);
    EXPECT_EQ(content->anchorMin, (Vector2{0, 1}));
    EXPECT_EQ(content->pivot, (Vector2{0, 1}));
    EXPECT_EQ(list->viewPort, (Vector2{200, 300}));
}

TEST_F(ScrollListTest, ItemsSitWhereTheFormulaSays) {
    list->rowSpace = 10;
    list->columuSpace = 5;
    list->marginTop = 7;
    list->marginLeft = 3;
    item = MakeItem("Small", 60, 100);
    Build(50, 3);
    // Index 7: line 2, position 1.
    RectTransform* seven = ItemNamed(7);
    ASSERT_NE(seven, nullptr);
    EXPECT_FLOAT_EQ(seven->localPosition().x, 3 + 60 + 5);
    EXPECT_FLOAT_EQ(seven->localPosition().y, -7 - 2 * 100 - 2 * 10);
    // totalCount counts lines, not items, hence the factor of three per line.
    EXPECT_LE(list->items.size(), static_cast<std::size_t>(list->totalCount * 3));
}

TEST_F(ScrollListTest, AlignmentsPlaceTheBlockAcrossTheView) {
    item = MakeItem("Small", 40, 100);
    list->columuSpace = 10;
    list->marginRight = 6;
    list->horizontalAlign = ScrollList::HorizontalAlign::Middle;
    Build(10, 2);
    // The block is 40 * 2 + 10 = 90 wide, so it starts at 100 - 45 = 55. The right margin has no
    // part in this alignment.
    EXPECT_FLOAT_EQ(list->startPos.x, 200 * 0.5f - (40 * 2 + 10) * 0.5f);
    // The setter alone moves nothing; ReBuild applies it. The right edge then counts: 200 - 6 - 90
    // = 104.
    list->SetHorizontal(2);
    list->ReBuild();
    EXPECT_FLOAT_EQ(list->startPos.x, 200 - 6 - 80 - 10);
}

TEST_F(ScrollListTest, ScrollingOneLineRendersOnlyWhatEnters) {
    Build(50);
    // Kept to prove by identity that the copy is reused and not replaced by a new one.
    RectTransform* first = ItemNamed(0);
    renders.clear();
    ScrollTo(50);  // within line 0
    EXPECT_TRUE(renders.empty());
    ScrollTo(100);
    EXPECT_EQ(renders, (std::vector<int>{4}));
    EXPECT_EQ(ItemNamed(4), first) << "the item that left at the top";
    EXPECT_FLOAT_EQ(first->localPosition().y, -400);
    EXPECT_EQ(list->scrollLineIndex, 1);
    ScrollTo(1000);  // a jump: every entering line
    EXPECT_EQ(renders, (std::vector<int>{4, 10, 11, 12, 13}));
    EXPECT_EQ(list->items.size(), 4u);
}

TEST_F(ScrollListTest, ACountOfZeroHidesEverythingAndShrinksTheContent) {
    list->rowSpace = 4;
    list->marginTop = 10;
    list->marginBottom = 20;
    Build(50);
    list->SetChildCount(0, false);
    EXPECT_EQ(ActiveItems(), 0);
    // The height is the margins plus n items plus n - 1 gaps, so at n = 0 the gap term is -4 and
    // the result is 26.
    EXPECT_FLOAT_EQ(content->sizeDelta.y, 10 + 20 - 4);
    list->SetChildCount(-5, false);
    EXPECT_EQ(list->ChildCount(), 0);
}

TEST_F(ScrollListTest, ShrinkingNearTheEndPullsTheContentBack) {
    Build(50);
    ScrollTo(4700);  // the bottom
    list->SetChildCount(20, false);
    EXPECT_FLOAT_EQ(content->anchoredPosition.y, 2000 - 300);
    EXPECT_EQ(list->scrollLineIndex, 17);
}

TEST_F(ScrollListTest, ContentPulledAboveItsTopIsLineZero) {
    list->marginTop = 20;
    Build(50);
    // Read without stepping a frame, which would let the scroll view start to bring the content
    // back.
    content->anchoredPosition.y = -50;
    EXPECT_EQ(list->GetCurLineIndex(), 0);
    list->marginTop = 150;  // 0.1 + marginTop now exceeds a line
    EXPECT_EQ(list->GetCurLineIndex(), 1);
}

TEST_F(ScrollListTest, BackBottomOnAShortListRendersNothingNew) {
    Build(2);
    renders.clear();
    list->BackBottom();  // ceil(2/1) + 1 - 4 < 0
    EXPECT_TRUE(renders.empty());
    Build(50);
    renders.clear();
    list->BackBottom();
    EXPECT_FLOAT_EQ(content->localPosition().y, 5000 - 300);
    EXPECT_EQ(renders, (std::vector<int>{47, 48, 49}));
    list->BackTop();
    EXPECT_EQ(renders.back(), 3);
    EXPECT_EQ(list->scrollLineIndex, 0);
}

TEST_F(ScrollListTest, AListMovedOutOfItsBoundsByItsOwnCodeComesBackAndShowsItsRows) {
    // A grid scrolled to its bottom, then cut to four entries: one line of
    // content far above the view.
    Build(60, 2);
    // 60 entries at two per line are 30 lines, 3000 high.
    ScrollTo(3000 - 300);
    // Four entries make 200 of content, less than the view's 300. Unlike the cut to 20 entries in
    // the test above, the setter leaves the offset alone here.
    list->SetChildCount(4, false);
    EXPECT_EQ(ActiveItems(), 0) << "nothing shown where the content was left";
    // Gives the scroll view time to bring the content back into its bounds; the list follows these
    // moves and shows its rows again.
    engine.StepFrames(60);
    EXPECT_NEAR(content->anchoredPosition.y, 0, 1e-3);
    EXPECT_EQ(ActiveItems(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(ItemNamed(i) && ItemNamed(i)->gameObject().activeSelf()) << i;

    // The jump to the bottom of a list shorter than its view ends at its top.
    Build(2);
    list->BackBottom();
    // The bottom offset of content shorter than the view is negative: 200 - 300 = -100.
    EXPECT_LT(content->anchoredPosition.y, 0);
    engine.StepFrames(60);
    EXPECT_NEAR(content->anchoredPosition.y, 0, 1e-3);
}

TEST_F(ScrollListTest, SettersRebuildOnlyWhenTheyMust) {
    Build(10);
    renders.clear();
    list->SetViewPort({200, 300});
    EXPECT_TRUE(renders.empty()) << "the same viewport";
    list->SetViewPort({200, 500});
    // 500 / 100 + 1 = 6 lines, and two passes over them make the 12 renders below.
    EXPECT_EQ(list->totalCount, 6);
    EXPECT_EQ(renders.size(), 12u) << "a rebuild renders every shown item (twice: count, then top)";
    renders.clear();
    list->SetArrangement(0);
    list->SetVerticle(1);
    EXPECT_TRUE(renders.empty()) << "stored for the next rebuild";
    list->SetArrangement(1);
    // Valid indices are 0 to 9, so 10 is ignored, as is -1 for AddChild.
    list->RemoveChild(10);  // == childCount
    EXPECT_EQ(list->ChildCount(), 10);
    list->AddChild(-1);
    EXPECT_EQ(list->ChildCount(), 10);
    list->AddChild(3);
    EXPECT_EQ(list->ChildCount(), 11);
    list->RemoveChild(0);
    EXPECT_EQ(list->ChildCount(), 10);
}

TEST_F(ScrollListTest, SettersBeforeTheStartOnlyStore) {
    list->SetItem(item);
    list->SetChildCount(30, false);
    EXPECT_EQ(list->totalCount, 0);
    EXPECT_TRUE(list->items.empty());
    engine.StepFrames(1);
    EXPECT_EQ(list->items.size(), 4u);
}

TEST_F(ScrollListTest, AHorizontalListRunsSideways) {
    item = MakeItem("Wide", 50, 100);
    list->arrangement = ScrollList::Arrangement::Horizontal;
    list->columuSpace = 10;
    Build(20, 2);
    // Lines are columns here, so the view's width and the item's width decide the count.
    EXPECT_EQ(list->totalCount, 5);  // ceil(200 / 50) + 1
    // 20 entries at two per column make 10 columns with 9 gaps: 500 + 90 = 590.
    EXPECT_FLOAT_EQ(content->sizeDelta.x, 10 * 50 + 9 * 10);
    RectTransform* three = ItemNamed(3);
    ASSERT_NE(three, nullptr);
    // Index 3 is column 1, position 1: one column and its gap to the right, 50 + 10, and one item
    // of 100 down.
    EXPECT_FLOAT_EQ(three->localPosition().x, 60);
    EXPECT_FLOAT_EQ(three->localPosition().y, -100);
    // Scrolling sideways moves the content to negative x: 120 / (50 + 10) = 2 columns are past the
    // edge.
    content->anchoredPosition.x = -120;
    EXPECT_EQ(list->GetCurLineIndex(), 2);
}

TEST_F(ScrollListTest, AScrollViewWithoutContentLogsOnceAndStaysInert) {
    // Cleared before Build, because the list first looks for its content when it starts.
    scroll->content = {};
    Build(10);
    EXPECT_TRUE(engine.log().Has(engine::LogLevel::Info, "ScrollRect List Has No Content, Please Check And Retry."));
    EXPECT_TRUE(list->items.empty());
    list->ReBuild();
    list->BackBottom();
    EXPECT_TRUE(renders.empty());
}

TEST_F(ScrollListTest, ReplacingTheTemplateWhileScrolledRebuildsFromTheTop) {
    Build(50);
    ScrollTo(1000);
    auto other = MakeItem("Other", 100, 50);
    renders.clear();
    list->SetItem(other);
    EXPECT_EQ(list->totalCount, 7);  // ceil(300 / 50) + 1
    EXPECT_FLOAT_EQ(content->anchoredPosition.y, 0);
    // Rendered where it was scrolled to, then again at the top.
    EXPECT_EQ(renders, (std::vector<int>{20, 21, 22, 23, 24, 25, 26, 0, 1, 2, 3, 4, 5, 6}));
    // The old copies are reused first, then new ones are made.
    EXPECT_EQ(content->gameObject().children().size(), 7u);
    EXPECT_EQ(list->items.size(), 7u);
}

TEST_F(ScrollListTest, PerLineBelowOneIsOne) {
    Build(10, 2);
    list->SetMaxPerLine(0);
    EXPECT_EQ(list->MaxPerLine(), 1);
    list->SetMaxPerLine(-3);
    EXPECT_EQ(list->MaxPerLine(), 1);
    EXPECT_EQ(list->items.size(), 4u);
    // The change from two per line to one lays the list out again at once: ten lines instead of
    // five.
    EXPECT_FLOAT_EQ(content->sizeDelta.y, 1000);
}

TEST_F(ScrollListTest, AnItemWithoutHeightShowsNothingAndSaysSo) {
    // With a height of 0 no number of lines fills the view, so the list must settle on none and
    // still answer GetCurLineIndex.
    item = MakeItem("Flat", 100, 0);
    Build(10);
    EXPECT_EQ(list->totalCount, 0);
    EXPECT_TRUE(list->items.empty());
    EXPECT_EQ(list->GetCurLineIndex(), 0);
    EXPECT_TRUE(engine.log().Contains(engine::LogLevel::Warning, "ScrollList List: the item has no size"));
    // A usable template brings the list back with its count.
    list->SetItem(MakeItem("Tall", 100, 100));
    // SetItem rebuilds by itself, from the count stored earlier, without another Build or frame.
    EXPECT_EQ(list->items.size(), 4u);
    EXPECT_EQ(list->ChildCount(), 10);
}

TEST_F(ScrollListTest, AnItemRenamedByOtherCodeIsReusedNotFatal) {
    Build(50);
    // Names are how copies are matched to entries, so one that is no number and one that is taken
    // twice both have to be survived.
    ItemNamed(1)->gameObject().SetName("banner");
    ItemNamed(2)->gameObject().SetName("3");  // two items claim index 3
    renders.clear();
    list->RefreshViewItem();
    EXPECT_EQ(ActiveItems(), 4);
    std::vector<std::string> names;
    for (auto& t : list->items) names.push_back(t->gameObject().name());
    // Sorted because which copy takes which index is not part of what is tested.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"0", "1", "2", "3"}));
    list->RefreshView();
}

// The scroll view outlives a destroyed list: moving it must not reach the
// list any more.
TEST_F(ScrollListTest, AScrollViewOutlivingItsListMovesSafely) {
    Build(50);
    engine::Object::Destroy(list);
    engine.StepFrames(1);
    renders.clear();
    ScrollTo(500);
    EXPECT_TRUE(renders.empty());
    // One listener is still registered after the destroy, so the scroll view goes on calling it
    // with each move.
    EXPECT_EQ(scroll->onValueChanged.listenerCount(), 1u);
}

}  // namespace
