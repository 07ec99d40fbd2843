// The order of a frame, life-cycle events and the graceful end.
#include "recorder.h"

#include "engine/application.h"
#include "engine/engine.h"
#include "engine/input.h"
#include "engine/time.h"
#include "support/engine_steps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using enginetest::Recorder;
using enginetest::Trace;
using testing::ElementsAre;

namespace {

// Records the frame's stages from the inside: hooks plus tasks waiting for
// the next frame and for the end of the frame.
class StageProbe : public engine::Behaviour {
public:
    explicit StageProbe(Trace& t) : trace(t) {}
    // Each task runs to its first co_await and records only after being resumed, so starting them
    // here adds nothing to the trace at once.
    void Start() override {
        trace.push_back("Start");
        StartTask(Frames());
        StartTask(Ends());
    }
    void FixedUpdate() override { trace.push_back("FixedUpdate"); }
    void Update() override { trace.push_back("Update"); }
    void LateUpdate() override { trace.push_back("LateUpdate"); }
    void OnDestroy() override { trace.push_back("OnDestroy"); }
    // Has no end of its own; the loop stops because the task is dropped together with the object
    // that started it.
    engine::Task Frames() {
        for (;;) {
            co_await engine::NextFrame();
            trace.push_back("NextFrame");
        }
    }
    engine::Task Ends() {
        for (;;) {
            co_await engine::EndOfFrame();
            trace.push_back("EndOfFrame");
        }
    }
    Trace& trace;
};

TEST(PlayerLoop, FrameRunsItsStagesInTheDocumentedOrder) {
    Trace trace;  // outlives the engine, whose teardown still calls hooks
    support::TestEngine t;
    auto go = engine::GameObject::Create("probe");
    go->AddComponent<StageProbe>(trace);
    // Equal to the step length used below, so each frame runs exactly one FixedUpdate.
    t->SetFixedDeltaTime(0.02);

    t->Step(0.02);
    // NextFrame is missing because its task only began waiting in this frame. EndOfFrame is
    // present because the end of this same frame was still to come.
    EXPECT_THAT(trace, ElementsAre("Start", "FixedUpdate", "Update", "LateUpdate", "EndOfFrame"));

    trace.clear();
    engine::Object::Destroy(go);
    EXPECT_TRUE(go.alive()) << "destruction waits for the end of the frame";
    t->Step(0.02);
    // Tasks waiting for the next frame resume between Update and LateUpdate. OnDestroy comes last,
    // so the object queued before the step still gets a complete frame, end-of-frame tasks
    // included.
    EXPECT_THAT(trace, ElementsAre("FixedUpdate", "Update", "NextFrame", "LateUpdate", "EndOfFrame", "OnDestroy"));
    EXPECT_FALSE(go.alive());

    trace.clear();
    t->Step(0.02);
    EXPECT_TRUE(trace.empty()) << "the tasks died with their object";
}

TEST(PlayerLoop, AwakeAndEnableAtOnceStartAtTheNextFrame) {
    Trace trace;  // outlives the engine, whose teardown still calls hooks
    support::TestEngine t;
    auto go = engine::GameObject::Create("a");
    go->AddComponent<Recorder>(trace, "a");
    EXPECT_THAT(trace, ElementsAre("a.Awake", "a.OnEnable"));
    t->Step(0.02);
    EXPECT_THAT(trace, ElementsAre("a.Awake", "a.OnEnable", "a.Start", "a.FixedUpdate", "a.Update", "a.LateUpdate"));
}

TEST(PlayerLoop, BehaviourAddedDuringUpdateWaitsForTheNextFrame) {
    Trace trace;  // outlives the engine, whose teardown still calls hooks
    support::TestEngine t;
    struct Spawner : engine::Behaviour {
        Trace* trace;
        explicit Spawner(Trace* tr) : trace(tr) {}
        void Update() override {
            // The frame check limits this to a single newcomer; without it each Update would add
            // another recorder.
            if (engine::Time::frameCount() == 1) gameObject().AddComponent<Recorder>(*trace, "late", true);
        }
    };
    auto go = engine::GameObject::Create("s");
    go->AddComponent<Spawner>(&trace);
    t->Step();
    // AddComponent itself runs Awake and OnEnable, even in the middle of Update. The newcomer gets
    // neither Update nor LateUpdate in this frame, since it has not had its Start.
    EXPECT_THAT(trace, ElementsAre("late.Awake", "late.OnEnable"));
    trace.clear();
    t->Step(0.02);
    EXPECT_THAT(trace, ElementsAre("late.Start", "late.FixedUpdate", "late.Update", "late.LateUpdate"));
}

TEST(PlayerLoop, DisabledBehaviourStartsOnlyOnceEnabled) {
    Trace trace;  // outlives the engine, whose teardown still calls hooks
    support::TestEngine t;
    auto go = engine::GameObject::Create("d");
    auto r = go->AddComponent<Recorder>(trace, "d", false);
    // The component was enabled when it was added, so switching it off now yields OnDisable after
    // the OnEnable already recorded.
    r->SetEnabled(false);
    t.StepFrames(5);
    EXPECT_THAT(trace, ElementsAre("d.Awake", "d.OnEnable", "d.OnDisable"));
    trace.clear();
    r->SetEnabled(true);
    t->Step();
    // OnEnable comes from SetEnabled directly, Start only from the step. The five frames spent
    // disabled have not used up the Start.
    EXPECT_THAT(trace, ElementsAre("d.OnEnable", "d.Start"));
}

TEST(PlayerLoop, InactiveObjectWakesWhenActivated) {
    Trace trace;  // outlives the engine, whose teardown still calls hooks
    support::TestEngine t;
    auto parent = engine::GameObject::Create("p");
    auto child = engine::GameObject::Create("c");
    child->SetParent(parent);
    // Done before the component is added, so the child is inactive only through its parent. That
    // is enough to hold back even Awake.
    parent->SetActive(false);
    child->AddComponent<Recorder>(trace, "c", false);
    t.StepFrames(2);
    EXPECT_TRUE(trace.empty());
    EXPECT_FALSE(child->activeInHierarchy());
    parent->SetActive(true);
    // No step lies in between: activating the parent wakes the components below it within the
    // call.
    EXPECT_THAT(trace, ElementsAre("c.Awake", "c.OnEnable"));
    t->Step();
    parent->SetActive(false);
    EXPECT_THAT(trace, ElementsAre("c.Awake", "c.OnEnable", "c.Start", "c.OnDisable"));
}

TEST(PlayerLoop, PhysicsStepsFollowAccumulatedGameTime) {
    support::TestEngine t;
    struct Counter : engine::Behaviour {
        int fixed = 0, updates = 0;
        void FixedUpdate() override { ++fixed; }
        void Update() override { ++updates; }
    };
    // Only the component's handle is kept. The object lives on without one, because handles do not
    // own their target.
    auto c = engine::GameObject::Create("c")->AddComponent<Counter>();
    t->SetFixedDeltaTime(0.02);
    t.StepFrames(1, 0.05);  // 2 steps, 0.01 left over
    EXPECT_EQ(c->fixed, 2);
    t.StepFrames(1, 0.01);  // 0.02 accumulated: one more
    EXPECT_EQ(c->fixed, 3);
    // The step before used up the accumulated 0.02, so 0.005 alone is too little for another
    // physics step.
    t.StepFrames(1, 0.005);
    EXPECT_EQ(c->fixed, 3);
    // A huge frame is capped by maximumDeltaTime (1/3 s: 17 steps of 0.02).
    t.StepFrames(1, 10.0);
    EXPECT_EQ(c->fixed, 3 + 17);
    // Four frames give four updates, however many physics steps each of them held.
    EXPECT_EQ(c->updates, 4);
}

TEST(PlayerLoop, ScheduledEventsReachBehavioursAtTheirFrame) {
    Trace trace;  // outlives the engine, whose teardown still calls hooks
    support::TestEngine t;
    struct KeyWatcher : engine::Behaviour {
        Trace* trace;
        explicit KeyWatcher(Trace* tr) : trace(tr) {}
        void Update() override {
            // A Back event reaches behaviours as the Escape key: pressed in its own frame,
            // released in the one after. Scheduled for frame 2, it reads as down in 2 and up in 3.
            if (engine::Input::GetKeyDown(engine::KeyCode::Escape))
                trace->push_back("back@" + std::to_string(engine::Time::frameCount()));
            if (engine::Input::GetKeyUp(engine::KeyCode::Escape))
                trace->push_back("up@" + std::to_string(engine::Time::frameCount()));
        }
        void OnApplicationPause(bool p) override {
            // The hook runs before the frame counter moves on, so one is added to name the frame
            // about to begin: the pause scheduled for frame 3 still reads a count of 2.
            trace->push_back(std::string(p ? "pause@" : "resume@") + std::to_string(engine::Time::frameCount() + 1));
        }
    };
    engine::GameObject::Create("k")->AddComponent<KeyWatcher>(&trace);
    t->ScheduleEvent(2, engine::EngineEvent::Back);
    t->ScheduleEvent(3, engine::EngineEvent::Pause);
    t->ScheduleEvent(4, engine::EngineEvent::Resume);
    t->ScheduleEvent(4, engine::EngineEvent::Resume);  // no change: no second event
    t.StepFrames(5);
    // In frame 3 the pause comes before the key release, since events are handled ahead of Update.
    // The release is recorded at all because Update keeps running while paused.
    EXPECT_THAT(trace, ElementsAre("back@2", "pause@3", "up@3", "resume@4"));
}

TEST(PlayerLoop, QuitDeliversQuitThenDestroysEverythingAndEndsTheRun) {
    Trace trace;  // outlives the engine, whose teardown still calls hooks
    support::TestEngine t;
    auto a = engine::GameObject::Create("a");
    a->AddComponent<Recorder>(trace, "a", false);
    auto b = engine::GameObject::Create("b");
    b->AddComponent<Recorder>(trace, "b", false);
    // Makes creation order and teardown order differ: the hooks of a still come first for Start
    // and Quit, but b, now its child, is destroyed before it.
    b->SetParent(a);
    auto survivor = engine::GameObject::Create("s");
    engine::Object::DontDestroyOnLoad(*survivor);
    survivor->AddComponent<Recorder>(trace, "s", false);
    // Frame 4 is given up when the event is handled at its beginning, which leaves the 3 frames
    // that Run returns.
    t->ScheduleEvent(4, engine::EngineEvent::Quit);
    trace.clear();
    std::int64_t frames = t->Run();
    EXPECT_EQ(frames, 3) << "the quit frame does not run";
    // Every behaviour hears about the quit before the first one is destroyed, so a quit hook can
    // still rely on the others. Surviving a scene load does not protect an object here; it only
    // goes last.
    EXPECT_THAT(trace, ElementsAre("a.Start", "b.Start", "s.Start", "a.Quit", "b.Quit", "s.Quit", "b.OnDisable",
                                   "b.OnDestroy", "a.OnDisable", "a.OnDestroy", "s.OnDisable", "s.OnDestroy"));
    EXPECT_EQ(t->objectCount(), 0u);
    EXPECT_FALSE(a.alive());
    EXPECT_FALSE(engine::Application::isPlaying());
    // After the shutdown Step runs no frame and says so by returning false, which is how a
    // hand-written loop would know to stop.
    EXPECT_FALSE(t->Step());
}

TEST(PlayerLoop, QuitAskedDuringAFrameEndsAfterThatFrame) {
    support::TestEngine t;
    struct Quitter : engine::Behaviour {
        int updates = 0, lates = 0, quits = 0;
        void Update() override {
            // Asks in the second frame only. Its LateUpdate must still run, so both counters have
            // to end at 2.
            if (++updates == 2) engine::Application::Quit();
        }
        void LateUpdate() override { ++lates; }
        void OnApplicationQuit() override { ++quits; }
    };
    auto q = engine::GameObject::Create("q")->AddComponent<Quitter>();
    Quitter* raw = q.get();
    int updates = 0, lates = 0, quits = 0;
    // Run destroys the scene before it returns, so the counters cannot be read through the handle
    // afterwards. This component copies them into the test's own variables during the teardown.
    struct Spy : engine::Behaviour {
        Quitter* q;
        int *u, *l, *qu;
        Spy(Quitter* q, int* u, int* l, int* qu) : q(q), u(u), l(l), qu(qu) {}
        void OnDestroy() override {
            *u = q->updates;
            *l = q->lates;
            *qu = q->quits;
        }
    };
    q->gameObject().AddComponent<Spy>(raw, &updates, &lates, &quits);
    EXPECT_EQ(t->Run(), 2);
    EXPECT_EQ(updates, 2);
    EXPECT_EQ(lates, 2) << "the frame that asked finishes";
    EXPECT_EQ(quits, 1);
}

// A quit or pause hook that adds a behaviour of its own kind used to hand the
// event on to the newcomer, and so on without end: the shutdown never ended.
TEST(PlayerLoop, BehavioursAddedByAnEventHookGetTheNextEventOnly) {
    support::TestEngine t;
    struct Spawner : engine::Behaviour {
        int* count;
        explicit Spawner(int* c) : count(c) {}
        void Spawn() {
            ++*count;
            // The limit turns endless spawning into a wrong count, so a failure ends the test
            // instead of hanging it.
            if (*count < 1000) engine::GameObject::Create("spawned")->AddComponent<Spawner>(count);
        }
        void OnApplicationPause(bool) override { Spawn(); }
        void OnApplicationQuit() override { Spawn(); }
    };
    int pauses = 0;
    engine::GameObject::Create("first")->AddComponent<Spawner>(&pauses);
    t->SetPaused(true);
    EXPECT_EQ(pauses, 1);
    t->SetPaused(false);
    // Resuming calls the hook on the two that exist, 1 + 2 = 3. Each of them makes another in
    // turn, and those newcomers do not hear of this resume.
    EXPECT_EQ(pauses, 3) << "the first and the one it made on pause";
    int quits = 0;
    // Uses a counter of its own, because the four spawners left from the pause checks also get the
    // quit and go on counting in the other one.
    engine::GameObject::Create("quitter")->AddComponent<Spawner>(&quits);
    t.StepFrames();
    t->Shutdown();
    EXPECT_EQ(quits, 1);
}

TEST(PlayerLoop, RunStopsAtItsLimitsAndShutsDown) {
    support::TestEngine t;
    EXPECT_EQ(t->Run({.frames = 7}), 7);
    EXPECT_TRUE(t->isShutDown());
    // Run has shut the engine down at its limit, so a second run needs a fresh one.
    t.Restart();
    EXPECT_EQ(t->Run({.seconds = 1.0}), 60);  // 1/60 per frame
    // The time is a sum of 60 fractions that have no exact binary form, hence a tolerance instead
    // of equality.
    EXPECT_NEAR(t->time(), 1.0, 1e-9);
}

TEST(PlayerLoop, ExceptionInAHookIsLoggedAndTheFrameGoesOn) {
    support::TestEngine t;
    struct Thrower : engine::Behaviour {
        void Update() override { throw std::runtime_error("boom"); }
    };
    struct After : engine::Behaviour {
        int updates = 0;
        void Update() override { ++updates; }
    };
    // Created before the good object, so the exception is thrown ahead of the other Update in each
    // frame. Its count of 2 shows that neither the frame nor the run was cut short.
    engine::GameObject::Create("bad")->AddComponent<Thrower>();
    auto after = engine::GameObject::Create("good")->AddComponent<After>();
    t.StepFrames(2);
    EXPECT_EQ(after->updates, 2);
    EXPECT_TRUE(t.log().Has(engine::LogLevel::Error, "Exception in Update of \"bad\": boom"));
}

TEST(PlayerLoop, ResetEventCallsResetOnAwakeBehaviours) {
    Trace trace;  // outlives the engine, whose teardown still calls hooks
    support::TestEngine t;
    engine::GameObject::Create("r")->AddComponent<Recorder>(trace, "r", false);
    t->ScheduleEvent(1, engine::EngineEvent::Reset);
    t->Step();
    // Awake ran when the component was added, which is enough to receive Reset. The event is
    // handled before the frame's Start hooks, so Reset can reach a behaviour that has not started
    // yet.
    EXPECT_THAT(trace, ElementsAre("r.Awake", "r.OnEnable", "r.Reset", "r.Start"));
}

TEST(PlayerLoop, EventNamesParseAsTheCommandLineSpellsThem) {
    EXPECT_EQ(engine::ParseEngineEvent("back"), engine::EngineEvent::Back);
    EXPECT_EQ(engine::ParseEngineEvent("pause"), engine::EngineEvent::Pause);
    EXPECT_EQ(engine::ParseEngineEvent("resume"), engine::EngineEvent::Resume);
    EXPECT_EQ(engine::ParseEngineEvent("quit"), engine::EngineEvent::Quit);
    // Matching is case-sensitive, and a name that is not known gives an empty optional.
    EXPECT_EQ(engine::ParseEngineEvent("Quit"), std::nullopt);
}

}  // namespace

namespace {

// The loop calls only the per-frame hooks a type overrides; how it tells must
// not miss an override, however the class declares it.
struct Plain : engine::Behaviour {};
struct PublicUpdate : engine::Behaviour {
    int calls = 0;
    void Update() override { ++calls; }
};
// Overrides nothing itself: the hook comes from the class in between and must still be found.
struct Inherited : PublicUpdate {};
// A private override cannot be named from outside the class, so detection that relies on access
// would miss it.
class PrivateLate : public engine::Behaviour {
public:
    int calls = 0;

private:
    void LateUpdate() override { ++calls; }
};
class ProtectedFixed : public engine::Behaviour {
public:
    int calls = 0;

protected:
    void FixedUpdate() override { ++calls; }
};
// Compared for equality and not by testing a single bit, so a hook reported without an override
// fails the build just as a missed one does.
static_assert(engine::detail::HookMaskOf<Plain>() == 0);
static_assert(engine::detail::HookMaskOf<PublicUpdate>() == engine::detail::kHookUpdate);
static_assert(engine::detail::HookMaskOf<Inherited>() == engine::detail::kHookUpdate);
static_assert(engine::detail::HookMaskOf<PrivateLate>() == engine::detail::kHookLateUpdate);
static_assert(engine::detail::HookMaskOf<ProtectedFixed>() == engine::detail::kHookFixedUpdate);

// The assertions above check the masks at compile time; this checks that the loop acts on them.
TEST(PlayerLoop, EveryOverriddenHookIsCalledHoweverItIsDeclared) {
    support::TestEngine t;
    auto go = engine::GameObject::Create("o");
    auto a = go->AddComponent<Inherited>();
    auto b = go->AddComponent<PrivateLate>();
    auto c = go->AddComponent<ProtectedFixed>();
    go->AddComponent<Plain>();
    // Steps of 0.02 give one physics step per frame, so the FixedUpdate counter can be held to the
    // same 3 as the others.
    t.StepFrames(3, 0.02);
    EXPECT_EQ(a->calls, 3);
    EXPECT_EQ(b->calls, 3);
    EXPECT_EQ(c->calls, 3);
}

}  // namespace
