// The touch camera package itself, on either plane: the boundaries, the
// glide taken from the move history (capped), and pinch zoom within its
// limits.
#include "engine/space/space.h"
#include "support/engine_steps.h"
#include "touch/touch_camera.h"

#include <gtest/gtest.h>

namespace {

using touch::CameraPlane;
using touch::Vector3;

// Members are built in the order declared, so the engine exists before the camera object and its
// component are made.
class TouchCameraTest : public ::testing::Test {
protected:
    support::TestEngine engine;
    engine::Handle<engine::GameObject> object = engine::GameObject::Create("Camera");
    engine::Handle<touch::TouchCamera> cam = object->AddComponent<touch::TouchCamera>();

    void SetUp() override {
        cam->boundaryMin = {-10, -20};
        cam->boundaryMax = {10, 20};
        // The pinch test expects the exact zoom after a single frame, so smoothing stays off.
        cam->enableSmoothing = false;
    }
};

TEST_F(TouchCameraTest, BoundariesHoldThePlanesTwoAxesAndLeaveTheThird) {
    struct Case {
        CameraPlane plane;
        Vector3 in, out;
    };
    // The second number of a boundary limits z on XZ and y on XY: (50, 99, -50) on XZ becomes (10,
    // 99, -20).
    const Case cases[] = {
        {CameraPlane::XZ, {50, 99, -50}, {10, 99, -20}},
        {CameraPlane::XZ, {-3, -99, 4}, {-3, -99, 4}},
        {CameraPlane::XY, {-50, 50, 99}, {-10, 20, 99}},
        {CameraPlane::XY, {3, -4, -99}, {3, -4, -99}},
    };
    for (const Case& c : cases) {
        cam->cameraPlane = c.plane;
        EXPECT_EQ(cam->ClampToBoundaries(c.in), c.out) << c.in.x << "," << c.in.y << "," << c.in.z;
    }
}

TEST_F(TouchCameraTest, TheGlideIsTheHistorysAverageOnThePlaneCappedAtTheMaximum) {
    EXPECT_EQ(cam->GetVelocityFromMoveHistory(), (Vector3{0, 0, 0}));
    // On XZ the average z lands in the result's y: (2 + 4) / 2 = 3 and (4 + 8) / 2 = 6. On XY the
    // y values 100 and -100 average to 0.
    cam->moveHistory = {{2, 100, 4}, {4, -100, 8}};
    EXPECT_EQ(cam->GetVelocityFromMoveHistory(), (Vector3{3, 6, 0}));
    cam->cameraPlane = CameraPlane::XY;
    EXPECT_EQ(cam->GetVelocityFromMoveHistory(), (Vector3{3, 0, 0}));

    // A release faster than the cap glides at the cap, in the same direction.
    cam->cameraPlane = CameraPlane::XZ;
    cam->OnDragStart({0, 0});
    // This speed is 500, and a cap that scales both axes together keeps 300 / 400 = 0.75.
    cam->moveHistory = {{300, 0, 400}};
    cam->OnDragStop({0, 0}, {0, 0});
    EXPECT_NEAR(engine::space::Magnitude(cam->scrollVelocity), cam->maxAutoScrollSpeed, 1e-3);
    EXPECT_NEAR(cam->scrollVelocity.x / cam->scrollVelocity.y, 0.75f, 1e-5);
    EXPECT_TRUE(cam->moveHistory.empty());
    EXPECT_FALSE(cam->isDragging);
}

TEST_F(TouchCameraTest, APinchZoomsByTheFingersRatioWithinTheLimits) {
    cam->camZoomMin = 20;
    cam->camZoomMax = 60;
    cam->camera().fieldOfView = 40;
    cam->OnPinchStart(100);
    // The view narrows as the fingers part: 40 * 100 / 200 = 20, then 40 * 100 / 80 = 50. At
    // distance 10 it would be 400, which the limit holds at 60.
    cam->OnPinchUpdate(200);  // fingers apart: closer
    engine.StepFrames(1);
    EXPECT_FLOAT_EQ(cam->zoom(), 20);
    cam->OnPinchUpdate(80);
    engine.StepFrames(1);
    EXPECT_FLOAT_EQ(cam->zoom(), 50);
    cam->OnPinchUpdate(10);  // far beyond the widest view
    engine.StepFrames(1);
    EXPECT_FLOAT_EQ(cam->zoom(), 60);
    cam->OnPinchStop();
    EXPECT_FALSE(cam->isPinching);
}

}  // namespace
