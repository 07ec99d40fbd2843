// The three clock modes, with an injected real-time source.
#include "engine/clock.h"
#include "engine/engine.h"
#include "engine/time.h"
#include "support/engine_steps.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

// Checks how each clock mode turns real time into frame times, by driving a test engine and
// reading back Time, the engine's own clock and what small components record in their updates. The
// function given to TestEngine picks the mode, and several tests pass in a manual time source that
// they also keep, so they can move real time or see how far the pacing moved it. Frames run either
// one by one through Step() or as a batch through Run(), which also takes a hold. The last tests
// cover Time without an engine and inside a fixed update.
struct Sampler : engine::Behaviour {
    std::vector<double> deltas;
    void Update() override { deltas.push_back(engine::Time::deltaTime()); }
};

TEST(Clock, FixedDeltaAdvancesGameTimeExactly) {
    support::TestEngine t([](engine::EngineOptions& o) {
        o.clockMode = engine::ClockMode::FixedDelta;
        // A quarter has an exact binary form, so eight steps add up to exactly 2.0 and the
        // recorded deltas can be compared with plain equality.
        o.fixedDelta = 0.25;
    });
    auto s = engine::GameObject::Create("s")->AddComponent<Sampler>();
    for (int i = 0; i < 8; ++i) t->Step();
    EXPECT_DOUBLE_EQ(t->time(), 2.0);
    EXPECT_EQ(engine::Time::frameCount(), 8);
    EXPECT_EQ(s->deltas, std::vector<double>(8, 0.25));
}

TEST(Clock, UnthrottledMeasuresRealTimeAndClampsStalls) {
    auto clock = std::make_shared<engine::ManualTimeSource>();
    support::TestEngine t([&](engine::EngineOptions& o) {
        o.clockMode = engine::ClockMode::Unthrottled;
        o.realTime = clock;
    });
    auto s = engine::GameObject::Create("s")->AddComponent<Sampler>();
    // The clock moves before each step because a frame's delta is the real time gone by since the
    // frame before it.
    clock->Advance(0.010);
    t->Step();
    clock->Advance(0.030);
    t->Step();
    clock->Advance(5.0);  // a stall: the frame takes maximumDeltaTime
    t->Step();
    ASSERT_EQ(s->deltas.size(), 3u);
    EXPECT_NEAR(s->deltas[0], 0.010, 1e-6);
    EXPECT_NEAR(s->deltas[1], 0.030, 1e-6);
    EXPECT_NEAR(s->deltas[2], 1.0 / 3.0, 1e-6);
    // The cap shortens only the delta that the game sees. Real time still counts the whole stall:
    // 0.010 + 0.030 + 5.0 = 5.04.
    EXPECT_NEAR(engine::Time::realtimeSinceStartupAsDouble(), 5.04, 1e-9);
}

TEST(Clock, RealTimeModePacesToTheTargetFrameRate) {
    auto clock = std::make_shared<engine::ManualTimeSource>();
    support::TestEngine t([&](engine::EngineOptions& o) {
        o.clockMode = engine::ClockMode::RealTime;
        o.realTime = clock;
        o.targetFrameRate = 20;
    });
    std::int64_t frames = t->Run({.frames = 10});
    EXPECT_EQ(frames, 10);
    // The manual clock jumps to each pacing deadline: nine intervals of 50 ms.
    EXPECT_NEAR(clock->Seconds(), 0.45, 1e-9);
    // Frame 1 starts at time 0 and adds nothing, so ten frames add nine deltas of 0.05.
    EXPECT_NEAR(t->time(), 0.45, 1e-9);
}

TEST(Clock, PacedFixedDeltaKeepsExactGameTimeAtRealSpeed) {
    auto clock = std::make_shared<engine::ManualTimeSource>();
    support::TestEngine t([&](engine::EngineOptions& o) {
        o.clockMode = engine::ClockMode::FixedDelta;
        o.fixedDelta = 0.05;
        o.paceFixedDelta = true;
        o.realTime = clock;
    });
    EXPECT_EQ(t->Run({.frames = 10}), 10);
    EXPECT_NEAR(clock->Seconds(), 0.45, 1e-9) << "one frame every 50 ms of real time";
    // Here the first frame counts a full delta too, so game time is 10 x 0.05 = 0.5 while real
    // time has passed only nine intervals.
    EXPECT_DOUBLE_EQ(t->time(), 0.5);
}

// A hold keeps frames back while real time passes; the frame after it is an
// ordinary frame, not one as long as the hold, and nothing runs meanwhile.
TEST(Clock, AHoldKeepsFramesBackAndTheNextFrameTakesOneInterval) {
    auto clock = std::make_shared<engine::ManualTimeSource>();
    support::TestEngine t([&](engine::EngineOptions& o) {
        o.clockMode = engine::ClockMode::RealTime;
        o.realTime = clock;
        o.targetFrameRate = 20;
    });
    struct Recorder : engine::Behaviour {
        std::vector<double>* deltas = nullptr;
        void Update() override { deltas->push_back(engine::Time::deltaTime()); }
    };
    std::vector<double> deltas;  // kept here: Run() ends by destroying the scene
    engine::GameObject::Create("s")->AddComponent<Recorder>()->deltas = &deltas;
    int asked = 0;
    std::int64_t framesWhileHeld = -1;
    const std::int64_t frames = t->Run({.frames = 6, .hold = [&] {
                                            // The hold starts once three frames have run and gives
                                            // way after 40 refusals. This return comes before the
                                            // increment, so asked stays at 40 however often the
                                            // hold is called afterwards.
                                            if (engine::Time::frameCount() != 3 || asked == 40) return false;
                                            // The first refusal stores the frame count, 3, and the
                                            // later ones check that it has not moved.
                                            if (asked++ == 0) framesWhileHeld = engine::Time::frameCount();
                                            else EXPECT_EQ(engine::Time::frameCount(), framesWhileHeld);
                                            return true;
                                        }});
    EXPECT_EQ(frames, 6);
    EXPECT_EQ(asked, 40);
    // Six paced frames alone need about 5 x 0.05 = 0.25 s, so a reading above 1.5 can only come
    // from the hold.
    EXPECT_GT(clock->Seconds(), 1.5) << "the hold waited in real time";
    ASSERT_EQ(deltas.size(), 6u);
    // Index 3 is frame 4, the first one let through after the hold.
    EXPECT_NEAR(deltas[3], 0.05, 1e-6) << "the frame after the hold";
    EXPECT_NEAR(deltas[4], 0.05, 1e-6);
}

// While a hurry is held, frames follow each other without pacing; the first
// frame after it is due at once, and the pacing resumes from there.
TEST(Clock, AHurryRunsFramesBackToBackUntilItsLastHolderGoes) {
    auto clock = std::make_shared<engine::ManualTimeSource>();
    support::TestEngine t([&](engine::EngineOptions& o) {
        o.clockMode = engine::ClockMode::RealTime;
        o.realTime = clock;
        o.targetFrameRate = 20;
    });
    struct Hurrier : engine::Behaviour {
        // Both hurries begin when the component is built, which needs a live engine; that is why
        // the engine is already hurried before Run().
        engine::FrameHurry first = engine::FrameHurry::Begin(), second = engine::FrameHurry::Begin();
        std::vector<double>* starts = nullptr;
        engine::ManualTimeSource* clock = nullptr;
        void Update() override {
            starts->push_back(clock->Seconds());
            // Moving onto first gives up the hurry it held and takes over the one from second, so
            // the count of holders falls from two to one and the engine stays hurried.
            if (engine::Time::frameCount() == 2) first = std::move(second);  // one holder is left
            if (engine::Time::frameCount() == 4) first.End();
        }
    };
    std::vector<double> starts;  // kept here: Run() ends by destroying the scene
    auto h = engine::GameObject::Create("h")->AddComponent<Hurrier>();
    // Update() uses both pointers without a check, so they must be set before the first frame
    // runs.
    h->starts = &starts;
    h->clock = clock.get();
    EXPECT_TRUE(t->hurried());
    EXPECT_EQ(t->Run({.frames = 7}), 7);
    EXPECT_FALSE(t->hurried());
    // Frames 1 to 4 run under the hurry at time 0, and frame 5 is due at once, also at 0. Pacing
    // then resumes from frame 5, which puts frames 6 and 7 at 0.05 and 0.1.
    EXPECT_EQ(starts, (std::vector<double>{0, 0, 0, 0, 0, 0.05, 0.1}));
}

TEST(Clock, AHurryOutlivingItsEngineIsHarmless) {
    // Declared outside the block so that it is still there after the engine has been destroyed.
    engine::FrameHurry hurry;
    {
        support::TestEngine t;
        hurry = engine::FrameHurry::Begin();
        EXPECT_TRUE(hurry);
        EXPECT_TRUE(t->hurried());
    }
    // A hurry reads as false once its engine is gone, and ending it then does nothing.
    EXPECT_FALSE(hurry);
    hurry.End();
    EXPECT_FALSE(engine::FrameHurry::Begin()) << "no engine, no hurry";
}

TEST(Clock, RealTimeModeSleepsOnTheSteadyClock) {
    support::TestEngine t([](engine::EngineOptions& o) {
        o.clockMode = engine::ClockMode::RealTime;
        o.targetFrameRate = 100;
    });
    auto start = std::chrono::steady_clock::now();
    t->Run({.frames = 11});
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Eleven frames at 100 per second span ten intervals of 10 ms, about 0.1 s. The lower bound
    // leaves a little room for timer rounding and the upper one a lot for a busy machine.
    EXPECT_GE(elapsed, 0.095);
    EXPECT_LT(elapsed, 2.0);
    EXPECT_GT(engine::Time::realtimeSinceStartupAsDouble(), 0.09);
}

TEST(Clock, TimeReadsZeroWithoutAnEngine) {
    EXPECT_EQ(engine::Time::frameCount(), 0);
    EXPECT_EQ(engine::Time::time(), 0.0f);
    EXPECT_EQ(engine::Time::deltaTime(), 0.0f);
}

TEST(Clock, DeltaTimeInsideFixedUpdateIsTheFixedStep) {
    support::TestEngine t;
    struct Fixed : engine::Behaviour {
        // Stays at -1 if FixedUpdate() never runs, so the check below would fail instead of
        // passing by chance.
        double seen = -1;
        void FixedUpdate() override { seen = engine::Time::deltaTime(); }
    };
    auto f = engine::GameObject::Create("f")->AddComponent<Fixed>();
    engine::Time::SetFixedDeltaTime(0.01f);
    // The frame's 0.05 differs from the fixed step of 0.01, so the result shows which of the two
    // deltaTime() returned.
    t->Step(0.05);
    EXPECT_NEAR(f->seen, 0.01, 1e-6);
}

}  // namespace
