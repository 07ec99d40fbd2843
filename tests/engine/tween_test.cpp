// Tweens on the game clock: sequences, callbacks, completing by target, the
// shortest way round, and targets that go away.
#include "engine/tween/tween.h"
#include "engine/ui/rect_transform.h"
#include "support/engine_steps.h"
#include "support/ui_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace engine;
using namespace engine::tween;
using engine::ui::RectTransform;

namespace {

// Plays scale, move and rotation tweens on one 50 by 50 box and moves the game clock with
// StepFrames, so the values expected at each step can be worked out by hand. Tweens run alone or
// are appended to a Sequence, which plays them and its callbacks in turn; the tests then look at
// the transform, at the callbacks that fired and at isActive. The last test needs no scene and
// checks the easing functions themselves.
class Tweens : public ::testing::Test {
protected:
    // Must stay the first member: members are built in the order of declaration, and the canvas
    // and the box are created inside a running engine.
    support::TestEngine engine;
    Handle<GameObject> canvas = support::MakeCanvas(1000, 1000);
    Handle<RectTransform> rect = support::MakeRect(canvas, "Box", 100, 100, 50, 50)->GetComponent<RectTransform>();
};

TEST_F(Tweens, AppendedStepsPlayInTurnWithTheDefaultEaseAndCallbacksAtTheirPlace) {
    std::vector<std::string> calls;
    Sequence s = NewSequence();
    s.Append(LocalScale(rect, {3, 3, 3}, 0.2f));
    s.AppendCallback([&] { calls.push_back("middle " + std::to_string(rect->localScale.x)); });
    s.Append(LocalScale(rect, {1, 5, 1}, 0.2f));
    s.AppendCallback([&] { calls.push_back("end"); });
    // Two steps of 0.2 s; the callbacks take no time.
    EXPECT_FLOAT_EQ(s.duration(), 0.4f);

    engine.StepFrames(1, 0.1);  // half of the first step: OutQuad gives 0.75
    EXPECT_NEAR(rect->localScale.x, 1 + 2 * 0.75f, 1e-5);
    EXPECT_EQ(kDefaultEase, Ease::OutQuad);
    engine.StepFrames(1, 0.1);
    // The callback already sees the exact end value of the step before it; std::to_string prints
    // six decimals.
    EXPECT_EQ(calls, (std::vector<std::string>{"middle 3.000000"}));
    engine.StepFrames(1, 0.1);  // the second step starts from where the first ended
    // Halfway at 0.75 eased, y has gone from 3 towards 5 and stands at 4.5, while x has gone from
    // 3 towards 1 and stands at 1.5.
    EXPECT_NEAR(rect->localScale.y, 3 + 2 * 0.75f, 1e-5);
    EXPECT_NEAR(rect->localScale.x, 3 - 2 * 0.75f, 1e-5);
    engine.StepFrames(1, 0.1);
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_FALSE(s.isActive());
    EXPECT_EQ(PlayingCount(), 0u);
}

TEST_F(Tweens, ALongFrameRunsEveryStepItCrossesInOrder) {
    std::vector<int> order;
    Sequence s = NewSequence();
    s.Append(LocalMoveY(rect, 10, 0.05f).OnComplete([&] { order.push_back(1); }));
    s.AppendCallback([&] { order.push_back(2); });
    s.Append(LocalMoveY(rect, 20, 0.05f).OnComplete([&] { order.push_back(3); }));
    // One frame of 0.3 s covers both steps of 0.05 s, and nothing in between may be skipped or
    // reordered.
    engine.StepFrames(1, 0.3);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_FLOAT_EQ(rect->localPosition().y, 20);
}

TEST_F(Tweens, RotationTakesTheShortestWayAndEndsOnTheTarget) {
    rect->SetLocalEulerAngles({0, 0, 350});
    Tween t = LocalRotate(rect, {0, 0, 10}, 0.2f).SetEase(Ease::Linear);
    // The short way from 350 to 10 is +20 degrees, so half of it gives 360. std::remainder maps 0
    // and 360 alike to 0.
    engine.StepFrames(1, 0.1);
    // Halfway from 350 to 10 the short way is 0 (mod 360), not 180.
    EXPECT_NEAR(std::remainder(rect->localRotation, 360.0f), 0, 1e-3);
    engine.StepFrames(1, 0.1);
    EXPECT_FLOAT_EQ(rect->localRotation, 10);
    EXPECT_FALSE(t.isActive());
}

TEST_F(Tweens, CompletingByTargetTouchesOnlyTopLevelTweensAndChoosesTheCallbacks) {
    int fired = 0;
    Tween own = LocalScale(rect, {2, 2, 2}, 1).OnComplete([&] { ++fired; });
    Sequence s = NewSequence();
    s.Append(LocalMoveY(rect, 50, 1));
    // The move tween has the same target but belongs to the sequence, so a lookup by target does
    // not list it.
    ASSERT_EQ(TweensByTarget(*rect), std::vector<Tween>{own});

    // The result is the number of tweens completed. With false the tween jumps to its end value
    // but its OnComplete stays silent; with true, below, the callback fires.
    EXPECT_EQ(Complete(*rect, false), 1);
    EXPECT_EQ(rect->localScale, (ui::Vector3{2, 2, 2}));
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(s.isActive());

    LocalScale(rect, {4, 4, 4}, 1).OnComplete([&] { ++fired; });
    EXPECT_EQ(Complete(*rect, true), 1);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(rect->localScale.x, 4);
    EXPECT_TRUE(TweensByTarget(*rect).empty());
}

TEST_F(Tweens, ADestroyedTargetStopsItsTweensAndTheirSequence) {
    int calls = 0;
    Tween own = LocalScale(rect, {2, 2, 2}, 0.5f).OnComplete([&] { ++calls; });
    Sequence s = NewSequence();
    s.Append(LocalMoveY(rect, 50, 0.5f));
    s.AppendCallback([&] { ++calls; });
    engine.StepFrames(1, 0.1);
    Object::Destroy(rect->gameObject());  // gone at the end of the next frame
    // Together with the frame before, 0.7 s pass, more than the 0.5 s of both tweens. A tween that
    // was still alive would have finished and raised the count.
    engine.StepFrames(6, 0.1);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(own.isActive());
    EXPECT_FALSE(s.isActive());
    EXPECT_TRUE(engine.log().texts(LogLevel::Error).empty());
}

TEST_F(Tweens, ATweenMadeDuringAFrameWaitsForTheNext) {
    struct Starter final : Behaviour {
        Handle<RectTransform> rect;
        // Without this flag every Update would start another tween.
        bool made = false;
        void Update() override {
            if (!made) LocalScale(rect, {3, 3, 3}, 0.1f);
            made = true;
        }
    };
    auto starter = canvas->AddComponent<Starter>();
    starter->rect = rect;
    engine.StepFrames(1, 0.05);  // Starter makes the tween
    // The frame that made the tween does not advance it; the two frames after it supply the whole
    // 0.1 s.
    EXPECT_EQ(rect->localScale.x, 1);
    engine.StepFrames(2, 0.05);
    EXPECT_EQ(rect->localScale.x, 3);
}

TEST_F(Tweens, ZeroDurationsAndAppendingTwice) {
    Tween t = LocalMoveY(rect, 7, 0);
    Sequence a = NewSequence();
    a.Append(t);
    // A tween belongs to one sequence, so a second append throws and does not move it.
    EXPECT_THROW(NewSequence().Append(t), std::logic_error);
    engine.StepFrames(1, 0);  // even a zero step reaches a zero-length tween's end
    EXPECT_FLOAT_EQ(rect->localPosition().y, 7);
    EXPECT_FALSE(a.isActive());
    // An empty handle is refused when the tween is made, not at its first step.
    EXPECT_THROW(LocalMoveY(Handle<RectTransform>(), 1, 1), std::invalid_argument);
}

TEST(Ease, EveryNamedEaseStartsAtZeroAndEndsAtOne) {
    // Walks the enum by value from 0 to InOutBack; an ease placed after InOutBack would not be
    // covered until this bound moves.
    for (int i = 0; i <= static_cast<int>(Ease::InOutBack); ++i) {
        const auto ease = static_cast<Ease>(i);
        const std::string name(EaseName(ease));
        SCOPED_TRACE(name);
        EXPECT_EQ(EaseFromName(name), ease);
        EXPECT_NEAR(Evaluate(ease, 0), 0, 1e-6);
        EXPECT_NEAR(Evaluate(ease, 1), 1, 1e-6);
        EXPECT_NEAR(Evaluate(ease, 2), 1, 1e-6);  // clamped
    }
    // An unknown name gives no value, not a default ease.
    EXPECT_EQ(EaseFromName("Bouncy"), std::nullopt);
    EXPECT_FLOAT_EQ(Evaluate(Ease::InQuad, 0.5f), 0.25f);
    EXPECT_FLOAT_EQ(Evaluate(Ease::InOutCubic, 0.5f), 0.5f);
}

}  // namespace
