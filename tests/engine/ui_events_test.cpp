// Pointer events: hit-testing in drawing order with raycast filters, the
// event sequence of presses, clicks and drags, selection, and timed input
// from a file.
#include "engine/engine.h"
#include "engine/ui/event_system.h"
#include "engine/ui/input_file.h"
#include "engine/ui/rect_mask.h"
#include "engine/ui/ui_world.h"
#include "support/engine_steps.h"
#include "support/ui_scene.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace engine::ui;

namespace {

// Every event it hears, as "name:event".
struct Recorder : engine::Behaviour,
                  IPointerClickHandler,
                  IPointerDownHandler,
                  IPointerUpHandler,
                  IPointerEnterHandler,
                  IPointerExitHandler,
                  ISelectHandler,
                  IDeselectHandler,
                  IBeginDragHandler,
                  IDragHandler,
                  IEndDragHandler,
                  IDropHandler,
                  IScrollHandler,
                  IMoveHandler {
    // Add() uses this without a check, so it must be set before the first event arrives; the
    // fixture's Button() does that.
    std::vector<std::string>* log = nullptr;
    void Add(const char* e) { log->push_back(gameObject().name() + ":" + e); }
    void OnPointerClick(PointerEventData&) override { Add("click"); }
    void OnPointerDown(PointerEventData&) override { Add("down"); }
    void OnPointerUp(PointerEventData&) override { Add("up"); }
    void OnPointerEnter(PointerEventData&) override { Add("enter"); }
    void OnPointerExit(PointerEventData&) override { Add("exit"); }
    void OnSelect(BaseEventData&) override { Add("select"); }
    void OnDeselect(BaseEventData&) override { Add("deselect"); }
    void OnBeginDrag(PointerEventData&) override { Add("begindrag"); }
    void OnDrag(PointerEventData&) override { Add("drag"); }
    void OnEndDrag(PointerEventData&) override { Add("enddrag"); }
    void OnDrop(PointerEventData&) override { Add("drop"); }
    // Only the sign of y is kept, and a scroll with a y of zero would be written as "scroll-".
    void OnScroll(PointerEventData& d) override { Add(d.scrollDelta.y > 0 ? "scroll+" : "scroll-"); }
    // Left is the only direction told apart; the others are all written as "move".
    void OnMove(AxisEventData& d) override { Add(d.moveDir == MoveDirection::Left ? "move-left" : "move"); }
};

// Hears clicks and nothing else, so a log filled by it has no enter, down or up entries. With fail
// set it writes its entry first and throws afterwards, which lets a test see that it was called.
struct ClickOnly : engine::Behaviour, IPointerClickHandler {
    std::vector<std::string>* log = nullptr;
    bool fail = false;
    void OnPointerClick(PointerEventData&) override {
        log->push_back(gameObject().name() + ":click");
        if (fail) throw std::runtime_error("boom");
    }
};

// Lets pointers through its left half.
struct RightHalfOnly : engine::Component, ICanvasRaycastFilter {
    bool IsRaycastLocationValid(Vector2 p, Camera*) override {
        Vector2 c[4];
        RectTransform::Of(gameObject())->GetWorldCorners(c);
        // Corners 0 and 2 are opposite each other, so their mean x is the middle. For a button
        // from 0 to 400 the middle is 200: a pointer at 50 passes through, one at 350 is taken,
        // and one at exactly 200 is taken too.
        return p.x >= (c[0].x + c[2].x) / 2;
    }
};

class UiEvents : public ::testing::Test {
protected:
    // Must stay ahead of canvas: members are built in the order they are declared, and the canvas
    // is made of objects that need a running engine.
    support::TestEngine engine;
    engine::Handle<engine::GameObject> canvas = support::MakeCanvas(1000, 1000);
    std::vector<std::string> log;

    // Makes an image with a Recorder that writes to the fixture's log. An empty parent handle
    // means the canvas; with a parent given, x and y count from that parent's corner. Later
    // buttons are drawn over earlier ones.
    engine::Handle<Recorder> Button(const std::string& name, float x, float y, float w, float h,
                                    engine::Handle<engine::GameObject> parent = {}) {
        auto image = support::MakeImage(parent ? parent : canvas, name, x, y, w, h);
        auto r = image->gameObject().AddComponent<Recorder>();
        r->log = &log;
        return r;
    }
    // Hands one pointer event to the current event system; the tests then call Frame() before they
    // read the log. Here y counts up from the bottom of the screen, while positions in an input
    // file count down from the top.
    void Pointer(PointerInput::Kind kind, float x, float y, int finger = 0) {
        EventSystem::current().InjectPointer({kind, finger, {x, y}});
    }
    void Frame() { engine.StepFrames(); }
    // Who was clicked, in order.
    std::vector<std::string> Clicks() const {
        std::vector<std::string> out;
        for (const auto& e : log)
            if (e.ends_with(":click")) out.push_back(e);
        return out;
    }
};

TEST_F(UiEvents, APressAndReleaseOnAButtonClicksIt) {
    Button("A", 100, 100, 200, 200);
    Pointer(PointerInput::Kind::Down, 150, 150);
    Pointer(PointerInput::Kind::Up, 150, 150);
    Frame();
    // Both events are handled in one frame, in the order they were injected. The object is entered
    // and selected before it hears the press, and releasing the finger also takes the pointer off
    // it, hence the exit at the end.
    EXPECT_EQ(log, (std::vector<std::string>{"A:enter", "A:select", "A:down", "A:up", "A:click", "A:exit"}));
}

TEST_F(UiEvents, TheTopmostGraphicTakesThePointerAndFiltersLetItThrough) {
    Button("Back", 0, 0, 400, 400);
    auto front = Button("Front", 0, 0, 400, 400);
    Pointer(PointerInput::Kind::Down, 50, 50);
    Pointer(PointerInput::Kind::Up, 50, 50);
    Frame();
    EXPECT_EQ(Clicks(), std::vector<std::string>{"Front:click"}) << "drawn last, hit first";

    // The filter is added to a button that is already on screen, and the next press must respect
    // it.
    front->gameObject().AddComponent<RightHalfOnly>();
    log.clear();
    Pointer(PointerInput::Kind::Down, 50, 50);
    Pointer(PointerInput::Kind::Up, 50, 50);
    Frame();
    EXPECT_EQ(Clicks(), std::vector<std::string>{"Back:click"}) << "the filter let the left half through";
    log.clear();
    Pointer(PointerInput::Kind::Down, 350, 50);
    Pointer(PointerInput::Kind::Up, 350, 50);
    Frame();
    EXPECT_EQ(Clicks(), std::vector<std::string>{"Front:click"});

    // This takes the image out of hit-testing as a whole, so even the right half, which the filter
    // accepts, now lets the pointer through to Back.
    front->gameObject().GetComponent<Image>()->raycastTarget = false;
    log.clear();
    Pointer(PointerInput::Kind::Down, 350, 50);
    Pointer(PointerInput::Kind::Up, 350, 50);
    Frame();
    EXPECT_EQ(Clicks(), std::vector<std::string>{"Back:click"});
}

TEST_F(UiEvents, AMaskHidesWhatIsOutsideItFromThePointer) {
    Button("Behind", 0, 0, 1000, 1000);
    auto view = support::MakeRect(canvas, "View", 100, 100, 400, 400);
    auto mask = view->AddComponent<RectMask2D>();
    // Placed from the view's corner, the row covers x 100 to 900 on the screen, while the mask
    // ends at 500. So x 300 hits the row and x 600 falls through to Behind.
    Button("Row", 0, 0, 800, 100, view);  // half of it outside the view
    const auto hitAt = [](float x, float y) {
        auto hit = EventSystem::current().RaycastAll({x, y});
        return hit ? hit->name() : std::string("nothing");
    };
    EXPECT_EQ(hitAt(300, 150), "Row");
    EXPECT_EQ(hitAt(600, 150), "Behind") << "the row's part outside the mask is not there for pointers";
    EXPECT_EQ(hitAt(100, 100), "Row") << "the mask's edge is inside";

    // The checks above ask the raycast directly; this one shows that a real press and release
    // follow the same mask.
    Pointer(PointerInput::Kind::Down, 700, 150);
    Pointer(PointerInput::Kind::Up, 700, 150);
    Frame();
    EXPECT_EQ(Clicks(), std::vector<std::string>{"Behind:click"});

    mask->SetEnabled(false);
    EXPECT_EQ(hitAt(600, 150), "Row") << "a disabled mask masks nothing";
    mask->SetEnabled(true);
    // The row is a child of the view and goes inactive with it, which leaves Behind as the only
    // thing to hit.
    view->SetActive(false);
    EXPECT_EQ(hitAt(300, 150), "Behind");
}

TEST_F(UiEvents, EventsBubbleToTheNearestHandlerUpTheParents) {
    auto parent = support::MakeImage(canvas, "Parent", 0, 0, 500, 500);
    auto clicks = parent->gameObject().AddComponent<ClickOnly>();
    clicks->log = &log;
    // The child lies on top and takes the hit, but it has no handler of its own, so the click
    // climbs to the parent.
    support::MakeImage(parent->gameObject().handle(), "Child", 0, 0, 100, 100);
    Pointer(PointerInput::Kind::Down, 50, 50);
    Pointer(PointerInput::Kind::Up, 50, 50);
    Frame();
    EXPECT_EQ(log, (std::vector<std::string>{"Parent:click"}));
    // Released elsewhere: no click.
    log.clear();
    Pointer(PointerInput::Kind::Down, 50, 50);
    // The point lies outside both images, which end at 500, so press and release have no common
    // click target.
    Pointer(PointerInput::Kind::Up, 900, 900);
    Frame();
    EXPECT_TRUE(log.empty());
}

TEST_F(UiEvents, DraggingPastTheThresholdDragsDropsAndDoesNotClick) {
    auto source = Button("Source", 0, 0, 200, 200);
    Button("Target", 500, 0, 200, 200);
    Pointer(PointerInput::Kind::Down, 100, 100);
    Pointer(PointerInput::Kind::Move, 105, 100);  // within 10 pixels
    Frame();
    EXPECT_EQ(std::count(log.begin(), log.end(), "Source:begindrag"), 0);
    // Drops the enter, select and down entries from the press, so that the list below starts with
    // the drag.
    log.clear();
    // This point is in the gap between Source, which ends at 200, and Target, which starts at 500.
    // It is 200 pixels from the press, well past the threshold.
    Pointer(PointerInput::Kind::Move, 300, 100);
    Pointer(PointerInput::Kind::Move, 600, 100);
    Pointer(PointerInput::Kind::Up, 600, 100);
    Frame();
    // The first move leaves Source and begins the drag, and the second enters Target while Source
    // still gets the drag events. On release Source hears the up although the pointer is over
    // Target, then Target gets the drop before Source's drag ends. No click appears in the list.
    EXPECT_EQ(log,
              (std::vector<std::string>{"Source:exit", "Source:begindrag", "Source:drag", "Target:enter", "Source:drag",
                                        "Source:up", "Target:drop", "Source:enddrag", "Target:exit"}));
}

TEST_F(UiEvents, SelectionMovesWithPressesAndHearsNavigation) {
    Button("A", 0, 0, 100, 100);
    Button("B", 200, 0, 100, 100);
    Pointer(PointerInput::Kind::Down, 50, 50);
    Pointer(PointerInput::Kind::Up, 50, 50);
    Pointer(PointerInput::Kind::Down, 250, 50);
    Pointer(PointerInput::Kind::Up, 250, 50);
    EventSystem::current().InjectMove(MoveDirection::Left);
    Frame();
    EXPECT_NE(std::find(log.begin(), log.end(), "A:deselect"), log.end());
    // Navigation goes to the selected object, not to what is under a pointer: the finger has
    // already been lifted, yet B hears the move.
    EXPECT_EQ(log.back(), "B:move-left");
    EXPECT_EQ(EventSystem::current().currentSelectedGameObject()->name(), "B");
    // A press on nothing deselects.
    Pointer(PointerInput::Kind::Down, 900, 900);
    Frame();
    EXPECT_FALSE(EventSystem::current().currentSelectedGameObject());
}

TEST_F(UiEvents, ScrollGoesToTheObjectUnderThePointer) {
    Button("A", 0, 0, 100, 100);
    // The fields are the kind, the finger, the position and the scroll amount; a y of 120 is
    // positive and is logged as "scroll+".
    EventSystem::current().InjectPointer({PointerInput::Kind::Scroll, 0, {50, 50}, {0, 120}});
    Frame();
    EXPECT_EQ(log.back(), "A:scroll+");
}

TEST_F(UiEvents, AFailingHandlerIsLoggedAndTheOthersStillHear) {
    auto image = support::MakeImage(canvas, "A", 0, 0, 100, 100);
    auto bad = image->gameObject().AddComponent<ClickOnly>();
    bad->log = &log;
    // This handler sits on the same object as the next one and throws on its click, so the error
    // arises in the middle of delivering a single event.
    bad->fail = true;
    auto good = image->gameObject().AddComponent<ClickOnly>();
    good->log = &log;
    Pointer(PointerInput::Kind::Down, 50, 50);
    Pointer(PointerInput::Kind::Up, 50, 50);
    Frame();
    // One entry comes from the failing handler, which logs before it throws, and one from the good
    // handler, which must still be called.
    EXPECT_EQ(log.size(), 2u);
    EXPECT_TRUE(engine.log().Contains(engine::LogLevel::Error, "UI event handler on A failed: boom"));
}

TEST_F(UiEvents, InputFileEventsArriveInTheFrameOrAtTheTimeTheySay) {
    Button("A", 0, 0, 100, 100);  // bottom-left corner of a 1000x1000 screen
    // Positions are from the top-left: y 950 is 50 above the bottom.
    World().SetInput(ParseInput("3 down 0 50 950\n0.1s up 0 50 950\n", "in", 1000, 1000));
    // Two frames end at time 0.04, short of both frame 3 and 0.1 s, so neither input line is due
    // yet.
    engine.StepFrames(2, 0.02);
    EXPECT_TRUE(log.empty());
    engine.StepFrames(1, 0.02);  // frame 3
    EXPECT_EQ(log.back(), "A:down");
    engine.StepFrames(1, 0.02);  // time 0.08
    EXPECT_EQ(log.back(), "A:down");
    engine.StepFrames(1, 0.02);  // time 0.1
    // The fifth frame reaches 5 x 0.02 = 0.1 s and delivers the release. It brings up, click and
    // exit together, so exit is the last entry and the click has to be searched for.
    EXPECT_EQ(log.back(), "A:exit");
    EXPECT_NE(std::find(log.begin(), log.end(), "A:click"), log.end());
    // Events leave the queue as they are delivered, so nothing is left waiting after the release.
    EXPECT_EQ(World().pendingInput(), 0u);
}

TEST_F(UiEvents, InputFileKeysGoDownInTheirFrame) {
    World().SetInput(ParseInput("2 key Escape\n", "in", 1000, 1000));
    engine.StepFrames();
    EXPECT_FALSE(engine->GetKeyDown(engine::KeyCode::Escape));
    engine.StepFrames();
    // One key line is a whole keystroke: the key goes down in the frame it names and comes up in
    // the next, with no second line for the release.
    EXPECT_TRUE(engine->GetKeyDown(engine::KeyCode::Escape));
    engine.StepFrames();
    EXPECT_TRUE(engine->GetKeyUp(engine::KeyCode::Escape));
}

TEST(InputFile, ReadsEveryKindWithCommentsAndBlankLines) {
    const auto events = ParseInput(
        "# a test\n\n1 down 0 10 20\n1 move 0 11 21  # drag\n2 up 0 11 21\n0.5s scroll 5 6 0 -120\n3 key UpArrow\n",
        "in", 100, 100);
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].kind, InputEvent::Kind::Down);
    // Parsing keeps the position as written, counted from the top; turned over on this 100-pixel
    // screen, y would read 79 instead of 21.
    EXPECT_EQ(events[1].position, (Vector2{11, 21}));
    EXPECT_TRUE(events[3].byTime);
    EXPECT_DOUBLE_EQ(events[3].time, 0.5);
    EXPECT_EQ(events[3].scrollDelta, (Vector2{0, -120}));
    EXPECT_EQ(events[4].key, engine::KeyCode::UpArrow);
    EXPECT_EQ(events[4].line, 7);
}

TEST(InputFile, BadLinesNameTheFileTheLineAndTheProblem) {
    // Each message is searched for inside the error text, so an entry may hold only the part that
    // matters for its case.
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"5 down 0 1 1\n4 up 0 1 1\n", "in:2: events out of order: frame 4 comes after frame 5"},
        {"1s down 0 1 1\n0.5s up 0 1 1\n", "in:2: events out of order"},
        {"1 tap 0 1 1\n", "in:1: unknown event kind 'tap'"},
        {"1 down 0 nan 1\n", "in:1: the x must be a finite number, got 'nan'"},
        {"1 down 0 1 inf\n", "in:1: the y must be a finite number"},
        {"1 down 0 1e308 1\n", "in:1: the x must lie within +-1e7, got '1e308'"},
        {"1 down 0 1\n", "in:1: missing y"},
        {"1 down 12 1 1\n", "in:1: expected a finger from 0 to 9"},
        {"0 down 0 1 1\n", "in:1: expected a frame number from 1"},
        {"x down 0 1 1\n", "in:1: expected a frame number"},
        {"-1s down 0 1 1\n", "in:1: expected a time in seconds"},
        {"1 key Banana\n", "in:1: unknown key 'Banana'"},
        {"1 up 0 1 1 9\n", "in:1: unexpected '9'"},
    };
    for (const auto& c : cases) {
        try {
            ParseInput(c.text, "in", 100, 100);
            // Reached only if the parser accepts the bad text. It records a failure without
            // leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const InputFileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(InputFile, PositionsOffTheScreenAreKeptWithAWarning) {
    std::vector<std::string> warnings;
    // Only the first event is off the screen, with x at -5; the second lies inside it and must add
    // no warning.
    const auto events = ParseInput("1 down 0 -5 10\n2 up 0 50 50\n", "in", 100, 100, &warnings);
    EXPECT_EQ(events.size(), 2u);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "in:1: the position is off the 100x100 screen; it hits nothing");
}

}  // namespace
