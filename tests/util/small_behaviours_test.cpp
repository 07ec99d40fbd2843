/*
 * Drives small behaviours and helpers through a test engine whose frames are stepped by hand, so
 * that an effect can be pinned to a frame. The fixture gives each test its own engine; a test sets
 * up objects, steps a number of frames, if need be with a chosen frame time, and reads back
 * liveness, active flags or counters. Checks placed before a step show the state that the step
 * must change. The last test needs no engine: it runs a list whose actions alter the list during
 * the pass.
 */
#include "util/action_list.h"
#include "util/delay.h"
#include "util/dont_destroy_object.h"
#include "util/helper_fix_update.h"
#include "util/helper_update.h"
#include "util/mono_manager.h"
#include "util/run_action_on_start.h"
#include "unity_helper/unity_helper.h"

#include "engine/engine.h"
#include "engine/game_object.h"
#include "support/engine_steps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace game {
class Singleton : public MonoManager<Singleton> {
public:
    int uses = 0;
};
}  // namespace game

class SmallBehaviours : public ::testing::Test {
protected:
    support::TestEngine engine;
};

TEST_F(SmallBehaviours, MonoManagerKeepsOneInstanceUntilItIsDestroyed) {
    game::Singleton& first = game::Singleton::Instance();
    EXPECT_EQ(&game::Singleton::Instance(), &first);
    // The object is named after the type, with a dot between namespace and class.
    EXPECT_EQ(first.gameObject().name(), "game.Singleton");
    EXPECT_TRUE(first.gameObject().survivesSceneLoad());

    engine->LoadScene("Other");
    engine.StepFrames();
    EXPECT_EQ(&game::Singleton::Instance(), &first) << "it survives a scene change";

    // The handle is taken before the destroy because it can still be asked about the object
    // afterwards, which the reference `first` cannot.
    auto object = first.gameObject().handle();
    engine::Object::Destroy(object);
    engine.StepFrames();
    EXPECT_FALSE(object.alive());
    // A new instance could land at the old address, so the test checks that its object is alive
    // instead of comparing pointers.
    game::Singleton& second = game::Singleton::Instance();
    EXPECT_TRUE(second.gameObject().handle().alive());
    EXPECT_EQ(second.uses, 0);

    // One placed by other means is not registered.
    auto placed = engine::GameObject::Create("placed");
    placed->AddComponent<game::Singleton>();
    EXPECT_EQ(&game::Singleton::Instance(), &second);
}

TEST_F(SmallBehaviours, RunActionOnStartRunsOnceThenGoesAway) {
    int runs = 0;
    RunActionOnStart::Run([&] { ++runs; });
    // The object made by Run carries this name, which is how the test gets hold of it.
    auto object = engine::GameObject::Find("New Game Object");
    ASSERT_TRUE(object);
    EXPECT_EQ(runs, 0) << "not before the behaviour starts";
    engine.StepFrames();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(object.alive()) << "gone after its first update";
    engine.StepFrames(3);
    EXPECT_EQ(runs, 1);

    // A null action still makes an object, and that object must go away just the same.
    RunActionOnStart::Run(nullptr);
    auto empty = engine::GameObject::Find("New Game Object");
    ASSERT_TRUE(empty);
    engine.StepFrames();
    EXPECT_FALSE(empty.alive());
}

TEST_F(SmallBehaviours, RunActionOnEndOfFrameAndOnNextStart) {
    std::vector<std::string> order;
    struct Probe : engine::Behaviour {
        // Update dereferences this unchecked, so it has to be set before the first step.
        std::vector<std::string>* order = nullptr;
        void Update() override { order->push_back("update " + std::to_string(engine::Engine::Require().frameCount())); }
    };
    auto probe = engine::GameObject::Create("probe")->AddComponent<Probe>();
    probe->order = &order;
    engine.StepFrames();  // the probe starts

    UnityHelper::RunActionOnEndOfFrame([&] { order.push_back("end " + std::to_string(engine->frameCount())); });
    UnityHelper::RunActionOnNextStart([&] { order.push_back("start " + std::to_string(engine->frameCount())); });
    UnityHelper::RunActionOnEndOfFrame(nullptr);  // does nothing at the end of the frame
    engine.StepFrames(3);
    // Frame 2 updates the probe and then runs the end action. The start action, registered at the
    // same point, waits for frame 3 and runs there ahead of the probe's update.
    EXPECT_EQ(order, (std::vector<std::string>{"update 1", "update 2", "end 2", "start 3", "update 3", "update 4"}));
}

TEST_F(SmallBehaviours, DelayRevealsTheTreeAfterItsTime) {
    auto root = engine::GameObject::Create("root");
    auto child = engine::GameObject::Create("child");
    auto grandchild = engine::GameObject::Create("grandchild");
    child->SetParent(root);
    grandchild->SetParent(child);
    auto delay = root->AddComponent<Delay>();
    EXPECT_FLOAT_EQ(delay->delayTime, 1.0f);
    delay->delayTime = 0.5f;

    engine.StepFrames(1, 0.1);  // starts: everything hidden
    EXPECT_FALSE(root->activeSelf());
    EXPECT_FALSE(child->activeSelf());
    EXPECT_FALSE(grandchild->activeSelf());
    // The delay counts from the start: these steps bring it to 0.3 s, short of 0.5 s, and the next
    // three to 0.6 s.
    engine.StepFrames(3, 0.1);
    EXPECT_FALSE(root->activeSelf()) << "still hidden before the delay is over";
    engine.StepFrames(3, 0.1);
    EXPECT_TRUE(root->activeSelf());
    EXPECT_TRUE(child->activeSelf());
    EXPECT_TRUE(grandchild->activeInHierarchy());
}

TEST_F(SmallBehaviours, DontDestroyObjectSurvivesSceneLoads) {
    auto kept = engine::GameObject::Create("kept");
    kept->AddComponent<DontDestroyObject>();
    auto dropped = engine::GameObject::Create("dropped");
    engine->LoadScene("Next");
    engine.StepFrames();
    EXPECT_TRUE(kept.alive());
    EXPECT_FALSE(dropped.alive());
}

TEST_F(SmallBehaviours, HelperUpdateAndFixUpdateForwardTheirTicks) {
    auto object = engine::GameObject::Create("ticks");
    auto update = object->AddComponent<HelperUpdate>();
    auto fixed = object->AddComponent<HelperFixUpdate>();
    int frames = 0, steps = 0;
    update->act = [&] { ++frames; };
    fixed->act = [&] { ++steps; };
    engine->SetFixedDeltaTime(0.02);
    engine.StepFrames(5, 0.1);
    EXPECT_EQ(frames, 5);
    // Five frames of 0.1 s make 0.5 s, or 25 steps of 0.02 s; the tolerance allows for rounding in
    // the summed time.
    EXPECT_NEAR(steps, 25, 1) << "five physics steps per 0.1 s frame";
    update->act = nullptr;
    fixed->act = nullptr;
    engine.StepFrames(2, 0.1);  // null actions are skipped
    EXPECT_EQ(frames, 5);
}

// The per-frame list changes under its own pass (a relay added or removed by
// an action that runs in it): an entry added waits for the next pass, one
// removed before its turn is skipped, one may remove itself.
TEST(ActionList, ChangesDuringAPassKeepThePassWhole) {
    Util::ActionList list;
    std::string seen;
    // The lambdas capture these by reference, so they see the ids assigned after Add returns,
    // before RunAll starts.
    Util::ActionList::Id skipped = 0, self = 0;
    list.Add([&] {
        seen += 'a';
        list.Remove(skipped);
        list.Add([&] { seen += 'n'; });
    });
    skipped = list.Add([&] { seen += 'b'; });
    self = list.Add([&] {
        seen += 's';
        EXPECT_TRUE(list.Remove(self));
    });
    list.RunAll();
    // 'a' removes 'b' before its turn and adds an 'n' that waits; 's' removes itself. That leaves
    // 'a' and one 'n'.
    EXPECT_EQ(seen, "as");
    EXPECT_EQ(list.Count(), 2u);
    seen.clear();
    list.RunAll();
    // 'a' runs again and adds a second 'n', which waits in turn, so just the first one is seen.
    EXPECT_EQ(seen, "an");
    EXPECT_FALSE(list.Remove(skipped));
}
