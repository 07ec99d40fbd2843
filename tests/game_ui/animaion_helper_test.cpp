// The shake and the button jump, sampled at known times of fixed-delta runs.
#include "engine/tween/tween.h"
#include "engine/ui/rect_transform.h"
#include "support/engine_steps.h"
#include "support/ui_scene.h"
#include "game_ui/animaion_helper.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace engine;
using engine::ui::RectTransform;
using engine::ui::Vector3;

namespace {

// Starts the button jump or the shake on one 80 by 40 rect, advances the engine by frames of fixed
// delta and compares position, scale and rotation with the values due at that time. The fixture
// builds canvas and rect in declaration order, since the rect is made on the canvas. Callback
// counts, log lines and the number of playing tweens show how a run ended. Other tweens on the
// rect show what a new run does to work already in progress.
class AnimaionHelperTest : public ::testing::Test {
protected:
    support::TestEngine engine;
    Handle<GameObject> canvas = support::MakeCanvas(1000, 1000);
    Handle<RectTransform> rect = support::MakeRect(canvas, "Button", 100, 100, 80, 40)->GetComponent<RectTransform>();
    // Local Y relative to the parent's pivot-based space.
    float y() const { return rect->localPosition().y; }
    void ExpectScale(Vector3 s) {
        EXPECT_NEAR(rect->localScale.x, s.x, 1e-4);
        EXPECT_NEAR(rect->localScale.y, s.y, 1e-4);
        EXPECT_NEAR(rect->localScale.z, s.z, 1e-4);
    }
};

TEST_F(AnimaionHelperTest, ButtonJumpHitsEachStepTargetOnTimeWhateverTheStartAndDelta) {
    struct Sample {
        int frame;  // of 0.05 s
        float y;
        Vector3 scale;
    };
    // Times count from the start of the jump, so frame 7 is 7 * 0.05 = 0.35 s, its end. The Y and
    // scale values are absolute: they hold though each run starts at Y 123 and scale 2.
    const Sample samples[] = {{1, -14, {1, 0.66f, 1}},
                              {2, 10, {0.85f, 1.14f, 1}},
                              {3, 19, {0.8f, 1.3f, 1}},
                              {5, -6, {1.3f, 0.88f, 1}},
                              {7, 0, {1, 1, 1}}};
    for (const double delta : {0.05, 0.01}) {
        SCOPED_TRACE(delta);
        auto p = rect->localPosition();
        p.y = 123;  // a rest Y that is not 0
        rect->SetLocalPosition(p);
        rect->localScale = {2, 2, 2};
        int completed = 0;
        AnimaionHelper::buttonJump(rect, [&] { ++completed; });
        int frame = 0;
        // Engine frames per 0.05 s: 1 at delta 0.05, 5 at 0.01. Rounding guards against a quotient
        // just under the whole number, which the cast alone would cut down.
        const int per = static_cast<int>(std::lround(0.05 / delta));
        for (const Sample& s : samples) {
            // Steps only the distance from the last sample: from frame 3 to 5 at delta 0.01 that
            // is 2 * 5 = 10 frames.
            engine.StepFrames((s.frame - frame) * per, delta);
            frame = s.frame;
            SCOPED_TRACE(s.frame);
            EXPECT_NEAR(y(), s.y, 1e-3);
            ExpectScale(s.scale);
            EXPECT_EQ(completed, s.frame == 7 ? 1 : 0);
        }
        engine.StepFrames(3, delta);
        EXPECT_EQ(completed, 1);
        EXPECT_EQ(tween::PlayingCount(), 0u);
    }
}

TEST_F(AnimaionHelperTest, ButtonJumpWithoutACallbackRunsCleanAndCompletesOwnTweensQuietly) {
    int fired = 0;
    // No frame runs before the jump starts, so this one second tween can reach 5 only by being
    // completed by buttonJump.
    tween::LocalScale(rect, {5, 5, 5}, 1).OnComplete([&] { ++fired; });
    AnimaionHelper::buttonJump(rect, nullptr);
    EXPECT_EQ(fired, 0);               // completed without its callback
    EXPECT_EQ(rect->localScale.x, 5);  // but brought to its end
    EXPECT_TRUE(tween::TweensByTarget(*rect).empty());
    engine.StepFrames(10, 0.05);
    EXPECT_NEAR(y(), 0, 1e-4);
    ExpectScale({1, 1, 1});
    EXPECT_TRUE(engine.log().texts(LogLevel::Error).empty());
}

TEST_F(AnimaionHelperTest, ShakeStepsThroughItsAnglesAndEndsAtZeroWithItsLogLine) {
    rect->SetLocalEulerAngles({5, 6, 30});
    AnimaionHelper::shake(rect);
    engine.StepFrames(1, 0.04);
    EXPECT_NEAR(rect->localRotation, -11.246f, 1e-3);
    EXPECT_NEAR(rect->localTiltX, 0, 1e-4);
    engine.StepFrames(1, 0.04);
    EXPECT_NEAR(rect->localRotation, 4.213f, 1e-3);
    EXPECT_NEAR(rect->localTiltX, -0.294f, 1e-4);
    EXPECT_NEAR(rect->localTiltY, -0.12f, 1e-4);
    EXPECT_FALSE(engine.log().Has(LogLevel::Info, "shake Func"));
    engine.StepFrames(11, 0.02);  // 0.30 s in all
    EXPECT_EQ(rect->localEulerAngles(), (Vector3{0, 0, 0}));
    EXPECT_TRUE(engine.log().Has(LogLevel::Info, "shake Func"));
}

TEST_F(AnimaionHelperTest, TwoShakesOverlapAndOnlyOwnTweensAreCompleted) {
    int fired = 0;
    // Unlike the jump, the shake lets the tween it completes fire its callback.
    tween::LocalScale(rect, {3, 3, 3}, 1).OnComplete([&] { ++fired; });
    AnimaionHelper::shake(rect);
    EXPECT_EQ(fired, 1);  // completed with its callback
    EXPECT_EQ(rect->localScale.x, 3);
    engine.StepFrames(10, 0.01);
    AnimaionHelper::shake(rect);  // 0.10 s later
    auto shakes = [&] {
        int n = 0;
        for (const auto& t : engine.log().texts(LogLevel::Info)) n += t == "shake Func";
        return n;
    };
    engine.StepFrames(20, 0.01);  // 0.30 s: the first ends, not stopped by the second
    EXPECT_EQ(shakes(), 1);
    // The second shake began 0.10 s after the first, so it needs these 10 frames more to reach its
    // own 0.30 s.
    engine.StepFrames(10, 0.01);
    EXPECT_EQ(shakes(), 2);
    EXPECT_EQ(rect->localEulerAngles(), (Vector3{0, 0, 0}));
}

TEST_F(AnimaionHelperTest, DestroyingTheButtonMidJumpStopsWithoutTheCallback) {
    int completed = 0;
    AnimaionHelper::buttonJump(rect, [&] { ++completed; });
    engine.StepFrames(2, 0.05);
    Object::Destroy(rect->gameObject());
    // Another 0.5 s, well past the 0.25 s the jump had left, so a surviving tween would have
    // called back by now.
    engine.StepFrames(10, 0.05);
    EXPECT_EQ(completed, 0);
    EXPECT_EQ(tween::PlayingCount(), 0u);
    EXPECT_TRUE(engine.log().texts(LogLevel::Error).empty());
}

}  // namespace
