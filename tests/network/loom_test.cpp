// The dispatcher as a behaviour: created once, driven by the frame loop,
// fed from worker threads, and what happens around its end.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <latch>
#include <thread>

#include "engine/engine.h"
#include "engine/game_object.h"
#include "engine/time.h"
#include "network/loom.h"
#include "support/engine_steps.h"

namespace {

using engine::LogLevel;

// Queues callbacks on the dispatcher, steps frames by hand and compares what ran, when and in what
// order. The engine member is constructed before SetUp installs a dispatcher in it, so fixture
// tests start with one running. Queued callbacks run inside StepFrames on the thread that calls
// it, which is why they write to plain locals without a lock. Actions given to RunAsync run in the
// background instead, so those tests share atomics and a latch, and poll with a deadline so that a
// lost count fails rather than hangs.
class LoomTest : public ::testing::Test {
protected:
    void SetUp() override { Loom::Initialize(); }
    support::TestEngine engine;
};

TEST_F(LoomTest, InitializeTwiceMakesOneDispatcherThatSurvivesSceneLoads) {
    // SetUp has already initialized once, so this is the second call; the root object count below
    // shows whether it added another dispatcher.
    Loom::Initialize();
    Loom* loom = Loom::Current();
    ASSERT_NE(loom, nullptr);
    EXPECT_EQ(loom->gameObject().name(), "Loom");
    EXPECT_TRUE(loom->gameObject().survivesSceneLoad());
    size_t looms = 0;
    for (auto& o : engine->rootObjects())
        if (o->name() == "Loom") ++looms;
    EXPECT_EQ(looms, 1u);
    engine->LoadScene("Next");
    engine.StepFrames();
    EXPECT_EQ(Loom::Current(), loom);
}

TEST_F(LoomTest, WorkerItemsRunInTheNextFrameInQueueingOrder) {
    std::vector<std::string> ran;
    Loom::QueueOnMainThread([&](std::any) { ran.push_back("earlier"); }, {});
    std::thread worker([&] {
        Loom::QueueOnMainThread([&](std::any) { ran.push_back("A"); }, {});
        Loom::QueueOnMainThread([&](std::any v) { ran.push_back(std::any_cast<std::string>(v)); }, std::string("B"));
    });
    // Joining first puts all three items in the queue before any frame, so the expected order is
    // fixed and the empty check proves that queueing itself runs nothing.
    worker.join();
    EXPECT_TRUE(ran.empty());
    engine.StepFrames();
    EXPECT_EQ(ran, (std::vector<std::string>{"earlier", "A", "B"}));
}

TEST_F(LoomTest, ActionQueueingAnotherSeesItRunInTheFollowingFrame) {
    std::vector<int64_t> frames;
    Loom::QueueOnMainThread(
        [&](std::any) {
            frames.push_back(engine::Time::frameCount());
            Loom::QueueOnMainThread([&](std::any) { frames.push_back(engine::Time::frameCount()); }, {});
        },
        {});
    // The outer action runs in frame N and the one it queues in frame N + 1, so two frames are
    // needed. A dispatcher that also drained items added during its pass would record N twice.
    engine.StepFrames(2);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1], frames[0] + 1);
}

TEST_F(LoomTest, DelayedItemsRunInTheFirstFrameAtOrPastTheirTime) {
    float ranAt = -1, negativeRanAt = -1;
    Loom::QueueOnMainThread([&](std::any) { ranAt = engine::Time::time(); }, {}, 0.5f);
    Loom::QueueOnMainThread([&](std::any) { negativeRanAt = engine::Time::time(); }, {}, -2.0f);
    // The clock goes to 0.25, where the item delayed by -2 is already due and the one for 0.5 is
    // not. The second step lands exactly on 0.5, which covers the "at" side of the boundary.
    engine.StepFrames(1, 0.25);
    EXPECT_FLOAT_EQ(negativeRanAt, 0.25f);
    EXPECT_LT(ranAt, 0);
    engine.StepFrames(1, 0.25);
    EXPECT_FLOAT_EQ(ranAt, 0.5f);
}

TEST_F(LoomTest, DelayedItemQueuedFromAWorkerCountsFromTheGameClock) {
    // Moves the clock off zero so that the due time, 1.0 + 1.0 = 2.0, differs from the bare delay.
    // An item counted from zero would already run in the frame at 1.5.
    engine.StepFrames(1, 1.0);
    float ranAt = -1;
    std::thread([&] { Loom::QueueOnMainThread([&](std::any) { ranAt = engine::Time::time(); }, {}, 1.0f); }).join();
    engine.StepFrames(1, 0.5);
    EXPECT_LT(ranAt, 0);
    engine.StepFrames(1, 0.5);
    EXPECT_FLOAT_EQ(ranAt, 2.0f);
}

// The engine logs what a hook throws; the rest of that batch is not lost.
TEST_F(LoomTest, ThrowingActionIsLoggedAndTheRestRunNextFrame) {
    std::vector<int> ran;
    Loom::QueueOnMainThread([&](std::any) { throw std::runtime_error("boom in an action"); }, {});
    Loom::QueueOnMainThread([&](std::any) { ran.push_back(2); }, {});
    engine.StepFrames();
    EXPECT_TRUE(engine.log().Contains(LogLevel::Error, "boom in an action"));
    // The throw ended the pass, so the second item must still be waiting here and run in the next
    // frame.
    EXPECT_TRUE(ran.empty());
    engine.StepFrames();
    EXPECT_EQ(ran, std::vector<int>{2});
}

TEST_F(LoomTest, TenThousandItemsFromEightThreadsArriveOnceEachInPerThreadOrder) {
    constexpr int kThreads = 8, kItems = 10000;
    std::vector<std::vector<int>> seen(kThreads);
    // The extra party is the main thread, so stepping begins together with all eight producers.
    std::barrier start(kThreads + 1);
    std::atomic<int> done{0};
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t)
        producers.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < kItems; ++i)
                Loom::QueueOnMainThread([&seen, t, i](std::any) { seen[t].push_back(i); }, {});
            ++done;
        });
    start.arrive_and_wait();
    auto total = [&] {
        size_t n = 0;
        for (auto& s : seen) n += s.size();
        return n;
    };
    // Frames run while the producers are still queueing.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Finished producers are not enough, since their last items may still be queued; the loop also
    // waits for all 8 * 10000 = 80000 arrivals.
    while ((done.load() < kThreads || total() < size_t(kThreads) * kItems) &&
           std::chrono::steady_clock::now() < deadline)
        engine.StepFrames();
    for (auto& p : producers) p.join();
    for (int t = 0; t < kThreads; ++t) {
        // The size check comes first to keep the indexing below in range. Together with the value
        // check it catches lost, repeated and reordered items.
        ASSERT_EQ(seen[t].size(), size_t(kItems)) << "thread " << t;
        for (int i = 0; i < kItems; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
    }
}

TEST_F(LoomTest, DisabledDispatcherIsNotReplacedAndDropsItemsWithOneWarning) {
    Loom* loom = Loom::Current();
    loom->SetEnabled(false);
    EXPECT_EQ(Loom::Current(), nullptr);
    bool ran = false;
    // Two items are queued so that the warning count of 1 below shows it is not repeated for each
    // dropped item.
    Loom::QueueOnMainThread([&](std::any) { ran = true; }, {});
    Loom::QueueOnMainThread([&](std::any) { ran = true; }, {});
    engine.StepFrames(2);
    EXPECT_FALSE(ran);
    auto warnings = engine.log().texts(LogLevel::Warning);
    EXPECT_EQ(
        std::count(warnings.begin(), warnings.end(), "Loom: no dispatcher is running; queued actions are dropped"), 1);
    size_t looms = 0;
    for (auto& o : engine->rootObjects())
        if (o->name() == "Loom") ++looms;
    EXPECT_EQ(looms, 1u);
}

// Eight background actions hold the limit; a ninth caller waits until one ends.
TEST_F(LoomTest, RunAsyncBlocksTheNinthCallerUntilOneEnds) {
    std::latch running(Loom::maxThreads);
    std::atomic<bool> release{false};
    std::atomic<int> extraRan{0};
    for (int i = 0; i < Loom::maxThreads; ++i) {
        EXPECT_EQ(Loom::RunAsync([&] {
                      running.count_down();
                      while (!release.load()) std::this_thread::yield();
                  }),
                  nullptr);
    }
    // Each action counts down once it is running, so after this wait every place is taken and the
    // ninth call has to block.
    running.wait();
    EXPECT_EQ(Loom::numThreads(), Loom::maxThreads);
    std::atomic<bool> returned{false};
    std::thread ninth([&] {
        Loom::RunAsync([&] { ++extraRan; });
        returned = true;
    });
    // Longer than one 100 ms poll: the caller is still held.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_FALSE(returned.load());
    release = true;
    ninth.join();
    EXPECT_TRUE(returned.load());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The action raises extraRan before it has ended, so the thread count may drop a little later;
    // both are awaited.
    while ((extraRan.load() < 1 || Loom::numThreads() > 0) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(extraRan.load(), 1);
    EXPECT_EQ(Loom::numThreads(), 0);
}

TEST_F(LoomTest, RunActionSwallowsExceptionsAndCountsDown) {
    Loom::RunAsync([] { throw std::runtime_error("background failure"); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Loom::numThreads() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    // A failed action that kept its place would permanently lower the number of actions that can
    // run at once.
    EXPECT_EQ(Loom::numThreads(), 0);
    EXPECT_FALSE(engine.log().Contains(LogLevel::Error, "background failure"));
}

TEST(LoomLifetime, EachEngineGetsItsOwnDispatcher) {
    // The second round shows that nothing is left over from the first engine, which is destroyed
    // at the end of its iteration.
    for (int run = 0; run < 2; ++run) {
        support::TestEngine engine;
        Loom::Initialize();
        ASSERT_NE(Loom::Current(), nullptr) << "run " << run;
        bool ran = false;
        Loom::QueueOnMainThread([&](std::any) { ran = true; }, {});
        engine.StepFrames();
        EXPECT_TRUE(ran) << "run " << run;
    }
    // No engine: nothing is created, nothing runs.
    Loom::Initialize();
    EXPECT_EQ(Loom::Current(), nullptr);
}

}  // namespace
