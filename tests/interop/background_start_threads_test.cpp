// The early start's hand-over, without a VM (so ThreadSanitizer can watch
// it): work begun once, on a thread of its own, which every waiter sees
// finished, and which is joined before its owner goes.
#include "interop/detail/background_start.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using interop::detail::BackgroundStart;
using namespace std::chrono_literals;

TEST(BackgroundStart, RacingBeginsRunTheWorkOnceAndEveryWaiterSeesItDone) {
    for (int round = 0; round < 20; ++round) {
        BackgroundStart start;
        std::atomic<int> runs{0}, begun{0};
        int result = 0;  // written by the work, read by the waiters without a lock of their own
        std::vector<std::thread> threads;
        std::vector<int> seen(8, -1);
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&, t] {
                if (start.Begin([&] {
                        std::this_thread::sleep_for(1ms);
                        result = 42;
                        ++runs;
                    }))
                    ++begun;
                start.Wait();
                seen[t] = result;
            });
        for (auto& t : threads) t.join();
        EXPECT_EQ(runs.load(), 1);
        EXPECT_EQ(begun.load(), 1);
        for (int v : seen) EXPECT_EQ(v, 42);
    }
}

TEST(BackgroundStart, WaitReturnsAtOnceWithoutWorkAndOnTheWorksOwnThread) {
    BackgroundStart start;
    start.Wait();  // nothing begun: no wait
    std::atomic<bool> waitedInside{false};
    ASSERT_TRUE(start.Begin([&] {
        start.Wait();  // would deadlock if it waited for itself
        waitedInside = true;
    }));
    start.Wait();
    EXPECT_TRUE(waitedInside);
    EXPECT_FALSE(start.Begin([] { ADD_FAILURE() << "a second start ran"; }));
}

TEST(BackgroundStart, TheOwnerGoesOnlyOnceTheWorkHasFinishedEvenIfItThrew) {
    std::atomic<bool> finished{false};
    {
        BackgroundStart start;
        start.Begin([&] {
            std::this_thread::sleep_for(20ms);
            finished = true;
            throw std::runtime_error("the work reports its own failures");
        });
    }
    EXPECT_TRUE(finished);
}

}  // namespace
