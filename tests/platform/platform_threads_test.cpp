// The hand-offs to the game thread on our side, without the Java VM (so
// ThreadSanitizer can watch them): RunOnGameThread from many threads, and
// the listeners Java would call, called here from threads of our own.
#include "platform/android/android_helper.h"
#include "platform/native_helper.h"

#include "support/engine_steps.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

class GameThreadHandOff : public ::testing::Test {
protected:
    void SetUp() override { Loom::Initialize(); }
    support::TestEngine engine_;
};

TEST_F(GameThreadHandOff, QueuedActionsRunLaterInOrderWithTheArgumentsOfTheirCall) {
    std::vector<std::string> ran;
    std::string text = "first";
    int number = 1;
    NativeHelper::RunOnGameThread(
        Action<std::string, int>([&](std::string s, int n) { ran.push_back(s + std::to_string(n)); }), text, number);
    text = "changed";
    number = 99;
    NativeHelper::RunOnGameThread([&] { ran.push_back("second"); });
    NativeHelper::RunOnGameThread(
        Action<int, int, int>([&](int a, int b, int c) { ran.push_back(std::to_string(a + b + c)); }), 1, 2, 3);
    NativeHelper::RunOnGameThread(Action<int, int, int, std::string>([&](int a, int b, int c, std::string d) {
                                      ran.push_back(d + std::to_string(a * b * c));
                                  }),
                                  2, 3, 4, std::string("x"));
    // Null actions queue nothing and say nothing.
    NativeHelper::RunOnGameThread(Action<>());
    NativeHelper::RunOnGameThread(Action<int>(), 5);
    NativeHelper::RunOnGameThread(Action<int, int, int, int>(), 1, 2, 3, 4);
    EXPECT_TRUE(ran.empty());  // never inline, also on the game thread
    engine_.StepFrames(1);
    EXPECT_EQ(ran, (std::vector<std::string>{"first1", "second", "6", "x24"}));
    EXPECT_TRUE(engine_.log().texts(engine::LogLevel::Warning).empty());
}

TEST_F(GameThreadHandOff, ManyThreadsHandOverAndTheGameThreadRunsEverything) {
    std::atomic<int> calls{0};
    std::thread::id game = std::this_thread::get_id();
    std::atomic<int> offThread{0};
    auto listener = std::make_shared<AndroidHelper::DialogInterfaceOnClickListenerListener>([&] {
        ++calls;
        if (std::this_thread::get_id() != game) ++offThread;
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                NativeHelper::RunOnGameThread(Action<int>([&](int) { ++calls; }), i);
                // As Java calls it on the UI thread; a null dialog has nothing to dismiss.
                const interop::JavaValue args[] = {nullptr, -1};
                listener->Invoke("onClick", args);
            }
        });
    for (auto& t : threads) t.join();
    engine_.StepFrames(1);
    EXPECT_EQ(calls.load(), 8 * 50 * 2);
    EXPECT_EQ(offThread.load(), 0);
}

TEST_F(GameThreadHandOff, TheTokenListenerRunsItsActionOnTheCallingThread) {
    std::atomic<int> refreshed{0};
    auto listener = std::make_shared<AndroidHelper::TokenRefreshListener>([&] { ++refreshed; });
    std::thread java([&] { listener->Invoke("Refresh", {}); });
    java.join();
    AndroidHelper::TokenRefreshListener empty{Action<>()};
    empty.Invoke("Refresh", {});
    EXPECT_EQ(refreshed.load(), 1);
}

}  // namespace
