// The game's touch camera: drags, the capped glide, the damping on real
// time, the move history and the boundaries; and a drag through the event
// system over a ground plane.
#include "engine/clock.h"
#include "engine/engine.h"
#include "engine/space/space.h"
#include "engine/time.h"
#include "engine/ui/event_system.h"
#include "support/engine_steps.h"
#include "support/ui_scene.h"
#include "game_ui/mobile_touch_camera_3d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace engine;
using engine::ui::Vector2;
using engine::ui::Vector3;

namespace {

class TouchCamera3D : public ::testing::Test {
protected:
    std::shared_ptr<ManualTimeSource> clock = std::make_shared<ManualTimeSource>();
    support::TestEngine engine{[this](EngineOptions& o) { o.realTime = clock; }};
    Handle<GameObject> object = GameObject::Create("Camera");
    Handle<MobileTouchCamera3D> cam = object->AddComponent<MobileTouchCamera3D>();

    void SetUp() override {
        auto t = space::Transform3D::Of(*object);
        t->position = {0, 10, 0};
        t->eulerAngles = {90, 0, 0};  // looking straight down
        cam->enableSmoothing = false;
        cam->boundaryMin = {-50, -50};
        cam->boundaryMax = {50, 50};
    }
    Vector3 pos() const { return cam->position(); }
};

TEST_F(TouchCamera3D, DefaultsAndGestureFlags) {
    EXPECT_EQ(cam->maxAutoScrollSpeed, 15);
    EXPECT_EQ(touch::TouchCamera().maxAutoScrollSpeed, 60);
    cam->OnDragStart({0, 0});
    EXPECT_TRUE(cam->isDragging);
    EXPECT_EQ(cam->targetPosition, pos());
    EXPECT_EQ(cam->dragStartCamPos, pos());
    cam->OnDragStop({0, 0}, {0, 0});
    EXPECT_FALSE(cam->isDragging);
}

TEST_F(TouchCamera3D, AFastReleaseGlidesAtExactlyTheCapInTheSameDirection) {
    clock->Set(4);
    cam->OnDragStart({0, 0});
    // Samples averaging (-30, 40) on X and Z: 50 units per second.
    cam->moveHistory = {{-20, 0, 30}, {-40, 7, 50}};
    cam->OnDragStop({0, 0}, {0, 0});
    EXPECT_NEAR(cam->scrollVelocity.x, -9, 1e-5);
    EXPECT_NEAR(cam->scrollVelocity.y, 12, 1e-5);
    EXPECT_EQ(cam->scrollVelocity.z, 0);
    EXPECT_NEAR(space::Magnitude(cam->scrollVelocity), 15, 1e-5);
    EXPECT_NEAR(cam->lastDragStopTime, engine::Time::realtimeSinceStartup(), 1e-6);
    EXPECT_TRUE(cam->moveHistory.empty());
    // The glide moves against the velocity along world X and Z only.
    const Vector3 before = pos();
    cam->UpdatePosition(0.1f);
    EXPECT_NEAR(pos().x, before.x + 0.9f, 1e-5);
    EXPECT_NEAR(pos().z, before.z - 1.2f, 1e-5);
    EXPECT_EQ(pos().y, before.y);
}

TEST_F(TouchCamera3D, AReleaseWithoutMovementDoesNotGlide) {
    cam->OnDragStart({0, 0});
    for (int i = 0; i < 4; ++i) cam->UpdatePosition(1.0f / 60);
    EXPECT_EQ(cam->moveHistory.size(), 4u);
    cam->OnDragStop({0, 0}, {0, 0});
    EXPECT_EQ(cam->scrollVelocity, (Vector3{0, 0, 0}));
    const Vector3 before = pos();
    cam->UpdatePosition(0.5f);
    EXPECT_EQ(pos(), before);
}

TEST_F(TouchCamera3D, TheHistoryKeepsTheLatestFiveSamplesAndAZeroStepAddsNone) {
    cam->OnDragStart({0, 0});
    for (int i = 1; i <= 8; ++i) {
        cam->targetPosition = {static_cast<float>(i), 10, 0};
        cam->UpdatePosition(0.5f);  // each frame moves one unit: sample -2 on x
        EXPECT_LE(cam->moveHistory.size(), 5u);
    }
    ASSERT_EQ(cam->moveHistory.size(), 5u);
    EXPECT_FLOAT_EQ(cam->moveHistory.back().x, -2);
    cam->targetPosition = {20, 10, 0};
    cam->UpdatePosition(0);
    EXPECT_EQ(cam->moveHistory.size(), 5u);
    EXPECT_EQ(pos().x, 20);  // it still follows the finger
    cam->OnDragStop({0, 0}, {0, 0});
    EXPECT_TRUE(std::isfinite(cam->scrollVelocity.x));
    EXPECT_FLOAT_EQ(cam->scrollVelocity.x, -2);
}

TEST_F(TouchCamera3D, SmoothingFollowsByTheClampedFactor) {
    cam->enableSmoothing = true;
    cam->camFollowFactor = 10;
    cam->OnDragStart({0, 0});
    cam->targetPosition = {8, 10, 4};
    cam->UpdatePosition(0.05f);  // t = 0.5
    EXPECT_NEAR(pos().x, 4, 1e-5);
    EXPECT_NEAR(pos().z, 2, 1e-5);
    cam->UpdatePosition(1.0f);  // t clamped to 1
    EXPECT_NEAR(pos().x, 8, 1e-5);
}

TEST_F(TouchCamera3D, AFingerDownStopsAGlideAndSceneObjectDragsAreIgnored) {
    cam->scrollVelocity = {5, 5, 0};
    cam->OnFingerDown({1, 1});
    EXPECT_EQ(cam->scrollVelocity, (Vector3{0, 0, 0}));

    cam->scrollVelocity = {5, 5, 0};
    cam->targetPosition = {1, 2, 3};
    cam->OnDragSceneObject();
    cam->OnDragStart({0, 0});
    cam->OnDragUpdate({0, 0}, {300, 300}, {0, 0});
    cam->OnDragStop({300, 300}, {0, 0});
    EXPECT_FALSE(cam->isDragging);
    EXPECT_EQ(cam->targetPosition, (Vector3{1, 2, 3}));
    EXPECT_EQ(cam->scrollVelocity, (Vector3{5, 5, 0}));
    cam->OnFingerUp();
    EXPECT_FALSE(cam->isDraggingSceneObject);
}

TEST_F(TouchCamera3D, APinchZoomsWithinTheLimitsAndHoldsThePosition) {
    cam->camera().fieldOfView = 50;
    cam->OnPinchStart(100);
    EXPECT_TRUE(cam->isPinching);
    cam->OnPinchUpdate(200);  // fingers twice as far apart: half the view
    engine.StepFrames(1);
    EXPECT_FLOAT_EQ(cam->zoom(), 25);
    cam->OnPinchUpdate(10);
    engine.StepFrames(1);
    EXPECT_FLOAT_EQ(cam->zoom(), cam->camZoomMax);
    EXPECT_EQ(pos(), (Vector3{0, 10, 0}));
    cam->OnPinchStop();
    EXPECT_FALSE(cam->isPinching);
}

TEST_F(TouchCamera3D, TheGlideIsClampedEveryFrame) {
    cam->boundaryMax = {3, 50};
    cam->scrollVelocity = {-15, 0, 0};  // moves towards +x
    for (int i = 0; i < 30; ++i) {
        cam->UpdatePosition(0.1f);
        EXPECT_LE(pos().x, 3);
    }
    EXPECT_EQ(pos().x, 3);
}

TEST_F(TouchCamera3D, DampingBringsTheGlideToRestInNineteenPhysicsSteps) {
    // Released at real time 0 at 1 unit per second; a physics step every
    // 0.02 s. At step n, e = 0.02n and k = 0.04n, so |d| = 0.0008 n² and the
    // speed drops by 0.0004 n²: after 18 steps 1 - 0.0004 * 2109 = 0.1564,
    // and at step 19 |d| = 0.2888 exceeds it, so the speed becomes zero.
    cam->scrollVelocity = {1, 0, 0};
    cam->lastDragStopTime = 0;
    clock->Set(0);
    const double origin = engine::Time::realtimeSinceStartupAsDouble();
    int steps = 0;
    while (space::SqrMagnitude(cam->scrollVelocity) > 0 && steps < 100) {
        ++steps;
        clock->Set(0.02 * steps - origin);
        cam->DampVelocity();
        if (steps == 18) {
            EXPECT_NEAR(cam->scrollVelocity.x, 0.1564f, 1e-4);
        }
    }
    EXPECT_EQ(steps, 19);
    cam->DampVelocity();  // at rest it stays there
    EXPECT_EQ(cam->scrollVelocity, (Vector3{0, 0, 0}));
}

TEST_F(TouchCamera3D, ADragThroughTheEventSystemPansTheGroundAndTheReleaseGlidesToAStop) {
    auto canvas = support::MakeCanvas(1000, 1000);
    auto surface = support::MakeImage(canvas, "Surface", 0, 0, 1000, 1000, {0, 0, 0, 0});
    auto input = surface->gameObject().AddComponent<touch::TouchInputController>();
    input->camera = cam;
    auto& camera = cam->camera();
    camera.orthographic = true;
    camera.orthographicSize = 5;  // 10 units over 1000 pixels: 0.01 per pixel
    cam->camZoomMin = 2;          // the zoom limits hold for the orthographic size too
    cam->camZoomMax = 8;
    auto& events = ui::EventSystem::current();
    using K = ui::PointerInput::Kind;
    events.InjectPointer({K::Down, 0, {500, 500}});
    engine.StepFrames(1, 0.02);
    // Past the drag threshold first; the correction keeps the camera from
    // jumping by it, so only the 100 pixels after count.
    events.InjectPointer({K::Move, 0, {520, 500}});
    engine.StepFrames(1, 0.02);
    ASSERT_TRUE(cam->isDragging);
    for (int i = 1; i <= 5; ++i) {
        events.InjectPointer({K::Move, 0, {520.0f + 20 * i, 500}});
        engine.StepFrames(1, 0.02);
    }
    // Finger right by 1 unit of ground: the camera goes left by 1 (looking
    // down, screen right is world +x).
    EXPECT_NEAR(pos().x, -1, 1e-4);
    events.InjectPointer({K::Up, 0, {620, 500}});
    engine.StepFrames(1, 0.02);
    EXPECT_FALSE(cam->isDragging);
    // 0.2 units per 0.02 s frame: 10 units per second, under the cap.
    EXPECT_NEAR(cam->scrollVelocity.x, 10, 1e-3);
    float last = pos().x;
    int frames = 0;
    while (space::SqrMagnitude(cam->scrollVelocity) > 0 && frames < 1000) {
        clock->Advance(0.02);
        engine.StepFrames(1, 0.02);
        EXPECT_LE(pos().x, last);
        last = pos().x;
        ++frames;
    }
    EXPECT_LT(frames, 1000);
    EXPECT_LT(pos().x, -1.5f);
    const float rest = pos().x;
    engine.StepFrames(10, 0.02);
    EXPECT_EQ(pos().x, rest);
}

}  // namespace
