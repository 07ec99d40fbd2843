// The dispatcher's queues on their own: order, the pass rules, and many
// producer threads against one consumer (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <stdexcept>
#include <thread>

#include "network/loom_queue.h"

namespace {

TEST(LoomQueue, ImmediateItemsRunInOrderBeforeDueDelayedItems) {
    LoomQueue q;
    std::vector<std::string> ran;
    auto note = [&](std::string what) { return [&ran, what](std::any) { ran.push_back(what); }; };
    q.QueueDelayed(0.5f, note("late"), {});
    q.QueueDelayed(0.2f, note("delayed B"), {});
    q.QueueDelayed(0.1f, note("delayed A"), {});
    q.QueueNow(note("A"), {});
    q.QueueNow(note("B"), {});
    q.RunPass([] { return 0.3f; });
    // Delayed items run in queueing order among those due, not by due time.
    EXPECT_EQ(ran, (std::vector<std::string>{"A", "B", "delayed B", "delayed A"}));
    EXPECT_EQ(q.DelayedCount(), 1u);
    q.RunPass([] { return 0.5f; });  // due exactly at its time
    EXPECT_EQ(ran.back(), "late");
    EXPECT_EQ(q.DelayedCount(), 0u);
}

TEST(LoomQueue, WorkQueuedDuringAPass) {
    LoomQueue q;
    std::vector<std::string> ran;
    q.QueueNow(
        [&](std::any) {
            ran.push_back("first");
            q.QueueNow([&](std::any) { ran.push_back("queued by first"); }, {});
            q.QueueDelayed(-1.0f, [&](std::any) { ran.push_back("delayed, already due"); }, {});
        },
        {});
    q.RunPass([] { return 0.0f; });
    // The immediate one waits for the next pass; the due delayed one runs in this one.
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "delayed, already due"}));
    q.RunPass([] { return 0.0f; });
    EXPECT_EQ(ran.back(), "queued by first");
}

TEST(LoomQueue, ArgumentIsPassedAndNullActionsAreSkipped) {
    LoomQueue q;
    int got = 0;
    q.QueueNow(nullptr, {});
    q.QueueNow([&](std::any v) { got = std::any_cast<int>(v); }, 42);
    q.RunPass([] { return 0.0f; });
    EXPECT_EQ(got, 42);
}

// A throwing action leaves the pass, but the items after it in its batch are
// not lost: they run first in the next pass. The delayed part waits too.
TEST(LoomQueue, ThrowingActionKeepsTheRestOfItsBatchForTheNextPass) {
    LoomQueue q;
    std::vector<int> ran;
    q.QueueNow([&](std::any) { ran.push_back(1); }, {});
    q.QueueNow([&](std::any) { throw std::runtime_error("script error"); }, {});
    q.QueueNow([&](std::any) { ran.push_back(3); }, {});
    q.QueueDelayed(-1.0f, [&](std::any) { ran.push_back(100); }, {});
    EXPECT_THROW(q.RunPass([] { return 0.0f; }), std::runtime_error);
    EXPECT_EQ(ran, (std::vector<int>{1}));
    q.QueueNow([&](std::any) { ran.push_back(4); }, {});
    q.RunPass([] { return 0.0f; });
    EXPECT_EQ(ran, (std::vector<int>{1, 3, 4, 100}));
}

// 10,000 items from each of 8 threads, drained while they are queued: every
// item arrives exactly once, and each thread's items in the order it queued.
TEST(LoomQueue, ItemsFromEightThreadsArriveOnceEachInPerThreadOrder) {
    constexpr int kThreads = 8, kItems = 10000;
    LoomQueue q;
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<int> finished{0};
    std::barrier start(kThreads + 1);
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < kItems; ++i) {
                // Half with an argument, half capturing, as callers do.
                if (i % 2) q.QueueNow([&seen, t](std::any v) { seen[t].push_back(std::any_cast<int>(v)); }, i);
                else q.QueueNow([&seen, t, i](std::any) { seen[t].push_back(i); }, {});
            }
            ++finished;
        });
    }
    start.arrive_and_wait();
    size_t total = 0;
    auto count = [&] {
        total = 0;
        for (auto& s : seen) total += s.size();
        return total;
    };
    while (finished.load() < kThreads || count() < size_t(kThreads) * kItems) q.RunPass([] { return 0.0f; });
    for (auto& p : producers) p.join();
    q.RunPass([] { return 0.0f; });
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), size_t(kItems)) << "thread " << t;
        for (int i = 0; i < kItems; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
    }
    EXPECT_EQ(q.ImmediateCount(), 0u);
}

TEST(LoomQueue, DelayedItemsFromManyThreadsRunOnceWhenDue) {
    LoomQueue q;
    std::atomic<int> ran{0};
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t)
        producers.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) q.QueueDelayed(float(t + 1), [&](std::any) { ++ran; }, {});
        });
    for (auto& p : producers) p.join();
    q.RunPass([] { return 2.0f; });
    EXPECT_EQ(ran.load(), 1000);
    q.RunPass([] { return 4.0f; });
    EXPECT_EQ(ran.load(), 2000);
    EXPECT_EQ(q.DelayedCount(), 0u);
}

}  // namespace
