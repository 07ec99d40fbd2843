// The small UI components: the polygon button, the quiet slider, the drag
// relay, the event listener and the movie player.
#include "engine/ui/camera.h"
#include "engine/ui/canvas.h"
#include "engine/ui/event_system.h"
#include "engine/ui/polygon_collider.h"
#include "support/engine_steps.h"
#include "support/ui_scene.h"
#include "game_ui/drag_drop_events.h"
#include "game_ui/non_rectangular_button.h"
#include "game_ui/play_video.h"
#include "game_ui/slider_ex.h"
#include "game_ui/ui_event_listener.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

using namespace engine::ui;

namespace {

class SmallComponents : public ::testing::Test {
protected:
    support::TestEngine engine;
    engine::Handle<engine::GameObject> canvas = support::MakeCanvas(1000, 1000);
    void Click(float x, float y) {
        EventSystem::current().InjectPointer({PointerInput::Kind::Down, 0, {x, y}});
        EventSystem::current().InjectPointer({PointerInput::Kind::Up, 0, {x, y}});
        engine.StepFrames(1);
    }
};

TEST_F(SmallComponents, APolygonButtonTakesClicksInsideItsTriangleOnly) {
    auto back = support::MakeImage(canvas, "Back", 0, 0, 200, 200);
    std::vector<std::string> clicks;
    Util::UIEventListener::Get(&back->gameObject())->onClick = [&](auto o) { clicks.push_back(o->name()); };
    auto buttonObject = support::MakeRect(canvas, "Button", 0, 0, 200, 200);
    auto poly = buttonObject->AddComponent<PolygonCollider2D>();
    poly->points = {{0, 0}, {200, 0}, {0, 200}};
    auto button = buttonObject->AddComponent<NonRectangularButton>();
    Util::UIEventListener::Get(buttonObject.get())->onClick = [&](auto o) { clicks.push_back(o->name()); };
    EXPECT_TRUE(button->useLegacyMeshGeneration);
    EXPECT_TRUE(button->mesh().vertices.empty()) << "it draws nothing";

    Click(20, 20);
    Click(180, 180);  // in its rectangle, outside the triangle
    Click(100, 100);  // on the hypotenuse
    EXPECT_EQ(clicks, (std::vector<std::string>{"Button", "Back", "Button"}));
    EXPECT_EQ(button->Polygon().get(), poly.get());

    // The same under a canvas seen through a camera: the pointer becomes a
    // world point in the camera's units, and the polygon test takes it back.
    auto cameraObject = engine::GameObject::Create("Camera");
    auto camera = cameraObject->AddComponent<Camera>();
    camera->position = {3, -2, 0};
    camera->orthographicSize = 5;  // 100 pixels to the unit on this screen
    canvas->GetComponent<Canvas>()->worldCamera = camera;
    clicks.clear();
    Click(20, 20);
    Click(180, 180);
    EXPECT_EQ(clicks, (std::vector<std::string>{"Button", "Back"}));
    canvas->GetComponent<Canvas>()->worldCamera = {};

    // Without a polygon it takes nothing.
    auto bare = support::MakeRect(canvas, "Bare", 0, 0, 200, 200)->AddComponent<NonRectangularButton>();
    Click(20, 20);
    EXPECT_EQ(clicks.back(), "Button");
}

TEST_F(SmallComponents, ImmediateValueMovesTheSliderQuietly) {
    auto o = support::MakeImage(canvas, "Slider", 0, 0, 100, 20);
    auto slider = o->gameObject().AddComponent<SliderEx>();
    slider->maxValue = 10;
    slider->wholeNumbers = true;
    int events = 0;
    slider->onValueChanged.AddListener([&](float) { ++events; });
    slider->SetImmediateValue(4.6f);
    EXPECT_EQ(slider->immediateValue(), 5);
    slider->SetImmediateValue(99);
    EXPECT_EQ(slider->immediateValue(), 10);
    EXPECT_EQ(events, 0);
    Click(25, 10);  // by hand
    EXPECT_EQ(slider->value(), 3);
    EXPECT_EQ(events, 1);
}

TEST_F(SmallComponents, DragDropEventsRelaysOnlyWhatIsSet) {
    auto source = support::MakeImage(canvas, "Source", 0, 0, 100, 100);
    auto target = support::MakeImage(canvas, "Target", 500, 0, 100, 100);
    auto relay = target->gameObject().AddComponent<DragDropEvents>();
    auto sourceRelay = source->gameObject().AddComponent<DragDropEvents>();
    std::vector<std::string> heard;
    relay->OnDropAction = [&](DragDropEvents::Data d) {
        heard.push_back("drop at " + std::to_string(int(d->position.x)));
    };
    auto& es = EventSystem::current();
    es.InjectPointer({PointerInput::Kind::Down, 0, {50, 50}});
    es.InjectPointer({PointerInput::Kind::Move, 0, {300, 50}});
    es.InjectPointer({PointerInput::Kind::Up, 0, {550, 50}});
    engine.StepFrames(1);
    EXPECT_EQ(heard, (std::vector<std::string>{"drop at 550"}));
    Click(550, 50);  // clicks on the target: no callback set, no error
    EXPECT_EQ(heard.size(), 1u);
    sourceRelay->OnBeginDragAction = [&](DragDropEvents::Data) { heard.push_back("begin"); };

    auto watch = std::make_shared<int>(0);
    relay->OnPointerClickAction = [watch](DragDropEvents::Data) {};
    EXPECT_EQ(watch.use_count(), 2);

    // A callback gets the event data itself: what it changes, the caller sees.
    relay->OnDragAction = [](DragDropEvents::Data d) { d->useDragThreshold = false; };
    auto data = std::make_shared<PointerEventData>();
    relay->OnDrag(*data);
    EXPECT_FALSE(data->useDragThreshold);
    PointerEventData own;  // not held by a shared_ptr: changes are copied back
    relay->OnDrag(own);
    EXPECT_FALSE(own.useDragThreshold);
    std::shared_ptr<PointerEventData> kept;
    relay->OnDropAction = [&](DragDropEvents::Data d) { kept = d; };
    es.InjectPointer({PointerInput::Kind::Down, 0, {50, 50}});
    es.InjectPointer({PointerInput::Kind::Move, 0, {300, 50}});
    es.InjectPointer({PointerInput::Kind::Up, 0, {550, 50}});
    engine.StepFrames(1);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->position.x, 550) << "the event system's own data, which a script may keep";
    engine::Object::Destroy(relay);
    engine.StepFrames(1);
    EXPECT_EQ(watch.use_count(), 1) << "the destroyed relay let go of its callbacks";
}

TEST_F(SmallComponents, UIEventListenerIsOnePerObjectAndPassesTheObject) {
    auto image = support::MakeImage(canvas, "Btn", 0, 0, 100, 100);
    auto first = Util::UIEventListener::Get(&image->gameObject());
    auto second = Util::UIEventListener::Get(&image->gameObject());
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(image->gameObject().GetComponents<Util::UIEventListener>().size(), 1u);
    std::vector<std::string> seen;
    auto record = [&](const char* what) {
        return [&seen, what](engine::Handle<engine::GameObject> o) {
            seen.push_back(std::string(what) + ":" + o->name());
        };
    };
    first->onClick = record("click");
    first->onDown = record("down");
    first->onUp = record("up");
    first->onEnter = record("enter");
    first->onExit = record("exit");
    first->onSelect = record("select");
    first->onUpdateSelect = record("update");
    first->onMove = record("move");
    Click(50, 50);
    EventSystem::current().InjectMove(MoveDirection::Up);
    engine.StepFrames(1);
    EXPECT_EQ(seen, (std::vector<std::string>{"enter:Btn", "select:Btn", "down:Btn", "up:Btn", "click:Btn", "exit:Btn",
                                              "update:Btn", "move:Btn", "update:Btn"}));
    EXPECT_THROW(Util::UIEventListener::Get(nullptr), std::invalid_argument);
}

TEST_F(SmallComponents, PlayVideoLogsBothTimesAndEndsWithoutACallback) {
    auto video = PlayVideo::Play("intro.mp4", nullptr);
    EXPECT_EQ(video->videoName, "intro.mp4");
    EXPECT_EQ(video->gameObject().name(), "New Game Object");
    engine.StepFrames(3);
    const auto lines = engine.log().texts(engine::LogLevel::Info);
    const std::regex start("PlayMovie\\.Start : \\d\\d:\\d\\d:\\d\\d"), end("PlayMovie\\.End : \\d\\d:\\d\\d:\\d\\d");
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](auto& l) { return std::regex_match(l, start); }));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](auto& l) { return std::regex_match(l, end); }));
    EXPECT_TRUE(engine.log().Contains(
        engine::LogLevel::Info,
        "movie: intro.mp4 (length unknown) background (0, 0, 0, 1) controls Hidden scaling AspectFit"));

    int ended = 0;
    PlayVideo::Play("again.mp4", [&] { ++ended; });
    engine.StepFrames(3);
    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(video->gameObject().activeSelf()) << "the object stays";
}

}  // namespace
