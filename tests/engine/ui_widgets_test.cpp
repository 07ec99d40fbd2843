// The scroll view, the slider, the polygon collider, the camera and the
// headless movie player.
#include "engine/task.h"
#include "engine/ui/camera.h"
#include "engine/ui/event_system.h"
#include "engine/ui/movie.h"
#include "engine/ui/polygon_collider.h"
#include "engine/ui/scroll_rect.h"
#include "engine/ui/slider.h"
#include "support/engine_steps.h"
#include "support/ui_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

using namespace engine::ui;

namespace {

// Drives widgets with injected pointer input and simulated frames, then checks where things end
// up. A test queues presses, moves and releases and steps the engine for them to take effect;
// events queued before one step are handled together in it. The scroll tests share MakeScroll,
// where dragging up raises the content's y and the range is the content's height less the view's
// 300, so 1000 gives 0 to 700. The event list, collider and camera are called directly, and the
// movie test steps in half seconds of game time.
class UiWidgets : public ::testing::Test {
protected:
    support::TestEngine engine;
    engine::Handle<engine::GameObject> canvas = support::MakeCanvas(1000, 1000);

    void Pointer(PointerInput::Kind kind, float x, float y) { EventSystem::current().InjectPointer({kind, 0, {x, y}}); }
};

// A 300-high view at the screen's bottom-left holding 1000-high content,
// both anchored and pivoted at the top-left.
struct ScrollSetup {
    engine::Handle<ScrollRect> scroll;
    engine::Handle<RectTransform> content;
};
ScrollSetup MakeScroll(const engine::Handle<engine::GameObject>& canvas) {
    auto view = support::MakeImage(canvas, "View", 0, 0, 200, 300);
    auto scroll = view->gameObject().AddComponent<ScrollRect>();
    scroll->horizontal = false;
    auto content = engine::GameObject::Create("Content");
    auto ct = RectTransform::Of(*content);
    ct->SetParent(view->gameObject().handle(), false);
    // With anchors and pivot all at the top-left, anchoredPosition.y is simply the distance
    // scrolled: 0 at the top, 700 when the bottom of 1000-high content meets the bottom of the
    // view.
    ct->anchorMin = ct->anchorMax = ct->pivot = {0, 1};
    ct->sizeDelta = {200, 1000};
    // The view's own pivot is its bottom-left; put the content's top-left on
    // the view's top-left.
    ct->anchoredPosition = {0, 0};
    scroll->content = ct;
    return {scroll, ct};
}

TEST_F(UiWidgets, AClampedDragScrollsTheContentWithinItsBoundsAndReportsTheNormalisedPosition) {
    auto s = MakeScroll(canvas);
    s.scroll->movementType = ScrollRect::MovementType::Clamped;
    s.scroll->inertia = false;
    std::vector<Vector2> values;
    s.scroll->onValueChanged.AddListener([&](Vector2 v) { values.push_back(v); });
    engine.StepFrames();
    EXPECT_FLOAT_EQ(s.scroll->verticalNormalizedPosition(), 1) << "at the top";
    Pointer(PointerInput::Kind::Down, 100, 100);
    Pointer(PointerInput::Kind::Move, 100, 150);
    // Both moves fall in one frame: the first starts the drag at 150, the second carries it 450 -
    // 150 = 300 further, and the listener hears a single change.
    Pointer(PointerInput::Kind::Move, 100, 450);
    engine.StepFrames();
    // The drag starts where it passed the threshold (150).
    EXPECT_FLOAT_EQ(s.content->anchoredPosition.y, 300) << "the drag carried the content up";
    ASSERT_EQ(values.size(), 1u) << "once per frame in which it moved";
    // 1 is the top and 0 the bottom, so 300 of the 700 scrolled reads 1 - 300 / 700, about 0.571.
    EXPECT_NEAR(values[0].y, 1 - 300.0 / 700.0, 1e-5);
    Pointer(PointerInput::Kind::Move, 100, 5000);
    Pointer(PointerInput::Kind::Up, 100, 5000);
    engine.StepFrames();
    EXPECT_FLOAT_EQ(s.content->anchoredPosition.y, 700) << "clamped at the bottom";
    EXPECT_FLOAT_EQ(s.scroll->verticalNormalizedPosition(), 0);
    engine.StepFrames();
    EXPECT_EQ(values.size(), 2u) << "no change, no event";

    EventSystem::current().InjectPointer({PointerInput::Kind::Scroll, 0, {100, 100}, {0, 100}});
    engine.StepFrames();
    EXPECT_FLOAT_EQ(s.content->anchoredPosition.y, 600) << "the wheel up shows what is above";
}

TEST_F(UiWidgets, AnElasticOverScrollGivesWayLessAndLessThenSpringsBack) {
    auto s = MakeScroll(canvas);  // elastic, with inertia: the engine's defaults
    ASSERT_EQ(s.scroll->movementType, ScrollRect::MovementType::Elastic);
    engine.StepFrames();
    Pointer(PointerInput::Kind::Down, 100, 100);
    Pointer(PointerInput::Kind::Move, 100, 120);   // the drag starts here
    Pointer(PointerInput::Kind::Move, 100, 1120);  // 300 past the bottom
    engine.StepFrames();
    // The finger is 1000 past the drag's start while the range is 700, so 300 is excess, and less
    // than half of it may show.
    const float pulled = s.content->anchoredPosition.y;
    EXPECT_GT(pulled, 700);
    EXPECT_LT(pulled, 700 + 300 * 0.5f) << "the over-scroll shows less than the finger moved";
    // Another 1000 makes the excess 1300, so a plain proportion of it, such as a half, would break
    // the limit of 300 checked next.
    Pointer(PointerInput::Kind::Move, 100, 2120);
    engine.StepFrames();
    EXPECT_GT(s.content->anchoredPosition.y, pulled);
    EXPECT_LT(s.content->anchoredPosition.y, 700 + 300) << "never more than the view's size";

    std::vector<float> back;
    Pointer(PointerInput::Kind::Up, 100, 2120);
    for (int i = 0; i < 40; ++i) {
        engine.StepFrames();
        back.push_back(s.content->anchoredPosition.y);
    }
    // The drag's speed carries it on a little, then it comes straight back.
    const auto peak = std::max_element(back.begin(), back.end());
    EXPECT_LT(peak - back.begin(), 3);
    // Read from the last frame back to the peak, the positions must not fall, which means that
    // forward in time they do not rise again.
    EXPECT_TRUE(std::is_sorted(back.rbegin(), std::make_reverse_iterator(peak))) << "without bouncing";
    // Nine frames after the release, 0.15 seconds at 60 frames a second, the content is still out;
    // all 40 frames give it two thirds of a second to settle.
    EXPECT_GT(back[8], 700.5f) << "a spring, not a jump";
    EXPECT_FLOAT_EQ(back.back(), 700) << "at rest on the bound within elasticity's few tenths of a second";
    EXPECT_EQ(s.scroll->velocity, (Vector2{0, 0}));
}

TEST_F(UiWidgets, AReleasedDragGlidesSlowingByTheDecelerationRateAndAPressCatchesIt) {
    auto s = MakeScroll(canvas);
    // A range of 99700 keeps the glide clear of the bottom, where the elastic pull would upset the
    // speeds measured here.
    s.content->sizeDelta = {200, 100000};
    engine.StepFrames();
    // 20 pixels a frame at 60 frames a second: 1200 pixels per second.
    Pointer(PointerInput::Kind::Down, 100, 100);
    for (int i = 1; i <= 30; ++i) {
        Pointer(PointerInput::Kind::Move, 100, 100 + 20.0f * i);
        engine.StepFrames();
    }
    Pointer(PointerInput::Kind::Up, 100, 700);
    engine.StepFrames();
    const float released = s.content->anchoredPosition.y, speed = s.scroll->velocity.y;
    EXPECT_NEAR(speed, 1200, 60) << "the drag's speed, smoothed";
    engine.StepFrames(60);  // one second
    EXPECT_NEAR(s.scroll->velocity.y, speed * 0.135f, speed * 0.01f) << "decelerationRate per second";
    EXPECT_GT(s.content->anchoredPosition.y, released + 400);
    // Ten seconds are ample: a speed of 1200 takes about ln(1200) / ln(1 / 0.135) = 3.5 seconds to
    // fall to 1.
    engine.StepFrames(600);
    EXPECT_EQ(s.scroll->velocity.y, 0) << "stops below a pixel per second";
    // For a speed of 1200 the formula below gives 1200 / 2.002, about 599 pixels; the tolerance
    // leaves room for movement in frame-sized steps and the cut-off at the end.
    const float rest = s.content->anchoredPosition.y;
    // The whole glide: v / ln(1 / rate) pixels.
    EXPECT_NEAR(rest - released, speed / std::log(1 / 0.135f), 40);

    // Another glide, caught by a press.
    Pointer(PointerInput::Kind::Down, 100, 100);
    for (int i = 1; i <= 10; ++i) {
        Pointer(PointerInput::Kind::Move, 100, 100 + 20.0f * i);
        engine.StepFrames();
    }
    Pointer(PointerInput::Kind::Up, 100, 300);
    engine.StepFrames(5);
    ASSERT_GT(s.scroll->velocity.y, 100);
    Pointer(PointerInput::Kind::Down, 100, 100);
    engine.StepFrames();
    // Taken after the frame that handles the press. From then on the content must not move at all,
    // hence the exact comparison.
    const float caught = s.content->anchoredPosition.y;
    engine.StepFrames(10);
    EXPECT_EQ(s.content->anchoredPosition.y, caught);
    Pointer(PointerInput::Kind::Up, 100, 100);

    // Without inertia a release stops dead.
    s.scroll->inertia = false;
    Pointer(PointerInput::Kind::Down, 100, 100);
    for (int i = 1; i <= 10; ++i) {
        Pointer(PointerInput::Kind::Move, 100, 100 + 20.0f * i);
        engine.StepFrames();
    }
    Pointer(PointerInput::Kind::Up, 100, 300);
    engine.StepFrames();
    const float stopped = s.content->anchoredPosition.y;
    engine.StepFrames(10);
    EXPECT_EQ(s.content->anchoredPosition.y, stopped);
}

TEST_F(UiWidgets, ContentThatCodeMovesOrShrinksOutOfBoundsIsBroughtBackByItsMovementType) {
    const struct {
        ScrollRect::MovementType type;
        float afterOneFrame;  // content at 700 shrunk to 400 high: its bound is 100
        float atRest;
    } cases[] = {
        {ScrollRect::MovementType::Clamped, 100, 100},
        {ScrollRect::MovementType::Elastic, -1, 100},  // on its way, above 100
        {ScrollRect::MovementType::Unrestricted, 700, 700},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        auto s = MakeScroll(canvas);
        s.scroll->movementType = c.type;
        engine.StepFrames();
        std::vector<Vector2> heard;
        s.scroll->onValueChanged.AddListener([&](Vector2 v) { heard.push_back(v); });
        // Code, not the pointer, moves the content here. With 400-high content the range is 400 -
        // 300 = 100, so 700 is 600 too far.
        s.content->anchoredPosition = {0, 700};
        s.content->sizeDelta = {200, 400};
        engine.StepFrames();
        // A negative entry means that no exact value is expected after one frame: the elastic view
        // need only be still on its way back.
        if (c.afterOneFrame >= 0) EXPECT_FLOAT_EQ(s.content->anchoredPosition.y, c.afterOneFrame);
        else EXPECT_GT(s.content->anchoredPosition.y, 100.5f);
        engine.StepFrames(60);
        EXPECT_FLOAT_EQ(s.content->anchoredPosition.y, c.atRest);
        EXPECT_FALSE(heard.empty()) << "the move is reported, so a list shows its rows again";
        // Content smaller than the view sits at its top.
        if (c.type != ScrollRect::MovementType::Unrestricted) {
            // At 100 high the content fits in the view, so there is no range and the rest position
            // is 0. The unrestricted view is left out because it does not pull content back.
            s.content->sizeDelta = {200, 100};
            engine.StepFrames(60);
            EXPECT_NEAR(s.content->anchoredPosition.y, 0, 1e-3);
        }
        // The views of all cases would otherwise lie on the same spot, and the listener refers to
        // heard, which ends with this pass of the loop.
        engine::Object::Destroy(s.scroll->gameObject());
        engine.StepFrames();
    }
}

TEST_F(UiWidgets, ValueChangedListenersCanBeRemovedOneByOneOrAllAtOnce) {
    UIEvent<int> event;
    std::vector<int> heard;
    const auto a = event.AddListener([&](int v) { heard.push_back(v); });
    // Declared first because the listener captures it by reference: it holds the real id by the
    // time the event runs and the listener removes itself.
    std::uint64_t b = 0;
    b = event.AddListener([&](int v) {
        heard.push_back(v * 10);
        event.RemoveListener(b);  // removing itself while running
    });
    // The first call adds 1 and 10, and the second listener goes; the second call adds only 2.
    // Invoke must stand its list changing while it runs.
    event.Invoke(1);
    event.Invoke(2);
    EXPECT_EQ(heard, (std::vector<int>{1, 10, 2}));
    event.RemoveListener(a);
    event.Invoke(3);
    EXPECT_EQ(heard.size(), 3u);
    event.AddListener([&](int v) { heard.push_back(v); });
    event.AddListener([&](int v) { heard.push_back(v); });
    event.RemoveAllListeners();
    event.Invoke(4);
    EXPECT_EQ(event.listenerCount(), 0u);
    EXPECT_EQ(heard.size(), 3u);
}

TEST_F(UiWidgets, AScrollViewWithoutContentIsInert) {
    auto view = support::MakeImage(canvas, "View", 0, 0, 200, 300);
    auto scroll = view->gameObject().AddComponent<ScrollRect>();
    Pointer(PointerInput::Kind::Down, 100, 100);
    Pointer(PointerInput::Kind::Move, 100, 300);
    Pointer(PointerInput::Kind::Up, 100, 300);
    engine.StepFrames(2);
    EXPECT_EQ(scroll->normalizedPosition(), (Vector2{0, 0}));
    EXPECT_FALSE(engine.log().Contains(engine::LogLevel::Error, ""));
}

TEST_F(UiWidgets, SliderClampsRoundsAndNotifiesUnlessToldNotTo) {
    auto o = support::MakeImage(canvas, "Slider", 0, 0, 100, 20);
    auto slider = o->gameObject().AddComponent<Slider>();
    slider->minValue = 0;
    slider->maxValue = 10;
    std::vector<float> heard;
    slider->onValueChanged.AddListener([&](float v) { heard.push_back(v); });
    slider->SetValue(20);
    EXPECT_EQ(slider->value(), 10);
    slider->wholeNumbers = true;
    slider->SetValue(3.4f);
    EXPECT_EQ(slider->value(), 3);
    slider->SetValue(3.2f);  // rounds to the same: no event
    slider->SetValueWithoutNotify(7);
    EXPECT_EQ(slider->value(), 7);
    EXPECT_EQ(heard, (std::vector<float>{10, 3}));
    // A press at three quarters of its width.
    Pointer(PointerInput::Kind::Down, 75, 10);
    Pointer(PointerInput::Kind::Up, 75, 10);
    engine.StepFrames();
    // 75 of 100 pixels on a range of 0 to 10 is 7.5, which rounds to 8. The slider stood at 7, so
    // this is a change and the listener hears it.
    EXPECT_EQ(slider->value(), 8);
    EXPECT_EQ(heard.back(), 8);
}

TEST_F(UiWidgets, PolygonOverlapCountsEdgesAndCornersAsInside) {
    auto o = support::MakeRect(canvas, "Poly", 100, 100, 100, 100);
    auto poly = o->AddComponent<PolygonCollider2D>();
    // A right triangle in the rectangle's local space (pivot at its bottom-left).
    poly->points = {{0, 0}, {100, 0}, {0, 100}};
    // These points are on the screen, while the polygon starts at (100, 100): (150, 150) is (50,
    // 50) locally, where x + y = 100 is the hypotenuse, and (190, 190) is (90, 90), beyond it.
    const struct {
        Vector2 p;
        bool inside;
    } cases[] = {
        {{110, 110}, true},   // inside
        {{190, 190}, false},  // in the rectangle, beyond the hypotenuse
        {{150, 150}, true},   // exactly on the hypotenuse
        {{150, 100}, true},   // on the bottom edge
        {{100, 100}, true},   // a corner
        {{99, 150}, false},   // just left of the polygon
    };
    for (const auto& c : cases) EXPECT_EQ(poly->OverlapPoint(c.p), c.inside) << c.p.x << "," << c.p.y;
    poly->points = {{0, 0}, {100, 0}};
    EXPECT_FALSE(poly->OverlapPoint({50, 0})) << "two points enclose nothing";
    poly->points.clear();
    EXPECT_FALSE(poly->OverlapPoint({0, 0}));
}

TEST_F(UiWidgets, CameraConvertsScreenAndWorldBothWays) {
    auto cam = engine::GameObject::Create("Cam")->AddComponent<Camera>();
    cam->position = {10, 20, -10};
    cam->orthographicSize = 5;  // 1000 pixels high: 100 pixels a unit
    // The middle of the 1000 by 1000 screen is the camera's position. (600, 400) is 100 right of
    // it and 100 below, one unit each way, so the result is (10 + 1, 20 - 1).
    const Vector3 world = cam->ScreenToWorldPoint({600, 400, 0});
    EXPECT_NEAR(world.x, 11, 1e-4);
    EXPECT_NEAR(world.y, 19, 1e-4);
    const Vector3 back = cam->WorldToScreenPoint(world);
    EXPECT_NEAR(back.x, 600, 1e-3);
    EXPECT_NEAR(back.y, 400, 1e-3);
    EXPECT_EQ(Camera::main(), cam.get());
}

// The smallest QuickTime structure with a movie header: 2.5 seconds.
void WriteMovie(const std::string& path, std::uint32_t timescale, std::uint32_t duration) {
    // QuickTime numbers are big-endian: the highest byte goes first, so 2500 is written 00 00 09
    // C4.
    auto be32 = [](std::string& s, std::uint32_t v) {
        for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    std::string mvhd;
    be32(mvhd, 8 + 100);
    mvhd += "mvhd";
    be32(mvhd, 0);  // version 0, flags
    be32(mvhd, 0);  // created
    be32(mvhd, 0);  // modified
    be32(mvhd, timescale);
    be32(mvhd, duration);
    // 28 bytes are written so far; zeros fill the box up to the 108 it declares, a size that
    // includes its own 8 bytes of length and type.
    mvhd.resize(8 + 100, '\0');
    std::string file;
    be32(file, 16);
    file += "ftypisom";
    be32(file, 0);
    be32(file, static_cast<std::uint32_t>(8 + mvhd.size()));
    file += "moov";
    file += mvhd;
    // The temporary stream closes at the end of the statement, so the file is complete on return.
    // It creates no directories: the path's folder must exist already.
    std::ofstream(path, std::ios::binary) << file;
}

TEST_F(UiWidgets, TheMovieLogsWhatItPlaysAndWaitsItsLengthInGameTime) {
    WriteMovie(engine.dir().Path("packaged/intro.mp4"), 1000, 2500);
    EXPECT_DOUBLE_EQ(ReadMovieDuration(engine.dir().Path("packaged/intro.mp4")).value(), 2.5);
    EXPECT_FALSE(ReadMovieDuration(engine.dir().Path("packaged/none.mp4")));

    struct Player : engine::Behaviour {
        std::string name;
        double endedAt = -1;
        void Start() override { StartTask(Play()); }
        engine::Task Play() {
            co_await Handheld::PlayFullScreenMovie(name, {0, 0, 0, 1}, FullScreenMovieControlMode::Hidden,
                                                   FullScreenMovieScalingMode::AspectFit);
            endedAt = engine::Engine::Require().time();
        }
    };
    auto movie = engine::GameObject::Create("M")->AddComponent<Player>();
    // Set before the first step, since Start runs in that step and its task reads the name.
    movie->name = "intro.mp4";
    auto unreadable = engine::GameObject::Create("N")->AddComponent<Player>();
    unreadable->name = "missing.mp4";
    engine.StepFrames(1, 0.5);
    EXPECT_TRUE(
        engine.log().Has(engine::LogLevel::Info,
                         "movie: intro.mp4 (2.500 s) background (0, 0, 0, 1) controls Hidden scaling AspectFit"));
    EXPECT_TRUE(engine.log().Contains(engine::LogLevel::Info, "movie: missing.mp4 (length unknown)"));
    engine.StepFrames(1, 0.5);
    EXPECT_GE(unreadable->endedAt, 0) << "a movie of unknown length ends at once";
    // The steps so far bring the time to 1.0 and these three to 2.5, one step short of the end at
    // 0.5 + 2.5 = 3.0.
    engine.StepFrames(3, 0.5);
    EXPECT_LT(movie->endedAt, 0);
    engine.StepFrames(1, 0.5);
    EXPECT_DOUBLE_EQ(movie->endedAt, 3.0) << "started at 0.5, 2.5 seconds long";
}

}  // namespace
