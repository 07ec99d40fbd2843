// The engine's few thread-safe entry points, used from other threads.
#include "engine/clipboard.h"
#include "engine/clock.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/time.h"
#include "support/engine_steps.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

namespace {

// At one frame a second, five frames would take about four seconds of waiting. Finishing in under
// two shows that the wakes cut the waits short.
TEST(EngineThreads, WakeEndsAPacingWaitFromAnotherThread) {
    support::TestEngine t([](engine::EngineOptions& o) {
        o.clockMode = engine::ClockMode::RealTime;
        o.targetFrameRate = 1;  // one frame a second unless woken
    });
    std::atomic<bool> stop{false};
    engine::Engine* e = &t.engine();
    std::thread waker([&] {
        // Wakes are repeated because each ends one wait at most, and the run has several.
        while (!stop) {
            e->Wake();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    auto start = std::chrono::steady_clock::now();
    t->Run({.frames = 5});
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Must be set before the join, or the waker would loop forever and the join would not return.
    stop = true;
    waker.join();
    EXPECT_LT(elapsed, 2.0);
}

TEST(EngineThreads, SteadySleepKeepsItsDeadlineAndEndsOnceForEachWake) {
    engine::SteadyTimeSource clock;
    // Sleeps for the given time and returns how long it really took, measured on the same clock
    // that did the sleeping.
    auto sleep = [&](double seconds) {
        const double from = clock.Seconds();
        clock.SleepUntil(from + seconds);
        return clock.Seconds() - from;
    };
    EXPECT_GE(sleep(0.03), 0.03) << "no early return without a wake";
    // A wake with nobody asleep is remembered: it ends the next sleep and is used up by it, so the
    // sleep after that runs its full 30 ms.
    clock.Wake();
    EXPECT_LT(sleep(5.0), 1.0) << "a wake before the sleep ends it at once";
    EXPECT_GE(sleep(0.03), 0.03) << "and only that one sleep";
    // Timed from before the waker starts: it wakes 20 ms after that at the
    // earliest, however late the sleep begins.
    const double before = clock.Seconds();
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        clock.Wake();
    });
    const double waited = sleep(10.0);
    // Read before the join, so that waiting for the thread to finish isn't counted as sleep.
    const double woke = clock.Seconds();
    waker.join();
    EXPECT_GE(woke - before, 0.02) << "the sleep ended before the wake";
    EXPECT_LT(waited, 2.0) << "a wake from another thread ends a sleep in progress";
}

TEST(EngineThreads, LogEntriesFromManyThreadsArriveWholeAndOnceEach) {
    support::TempDir dir;
    std::string file = dir.Path("log.txt");
    // Collects entries in memory while the log file receives them too, so both destinations can be
    // checked against the same 4000 messages.
    engine::LogCapture capture;
    ASSERT_TRUE(engine::SetLogFile(file));
    constexpr int kThreads = 8, kEach = 500;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([i] {
            for (int j = 0; j < kEach; ++j) engine::LogFormat(engine::LogLevel::Warning, "t{0} n{1}", i, j);
        });
    // All writers must have finished before the log file is changed and the totals are read; an
    // entry still on its way would make the counts fall short.
    for (auto& th : threads) th.join();
    engine::SetLogFile("");
    auto texts = capture.texts(engine::LogLevel::Warning);
    ASSERT_EQ(texts.size(), static_cast<std::size_t>(kThreads * kEach));
    // Every pair of thread and message number gives a different text, so a set as large as the
    // list means no entry came twice, and with the count above, none was lost.
    EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()).size(), texts.size());
    auto content = support::ReadFile(file).value_or("");
    std::size_t lines = 0;
    // Counts the line prefix wherever it occurs. The ++pos moves past the start of the last match;
    // without it, find would return the same place forever.
    for (std::size_t pos = 0; (pos = content.find("[warning] t", pos)) != std::string::npos; ++pos) ++lines;
    EXPECT_EQ(lines, static_cast<std::size_t>(kThreads * kEach));
}

TEST(EngineThreads, ClipboardAndRealTimeAreSafeFromAnyThread) {
    support::TestEngine t;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([i] {
            for (int j = 0; j < 200; ++j) {
                engine::Clipboard::SetText("text " + std::to_string(i));
                // Another thread may have replaced the text since the call above, so the thread
                // number can't be checked. What must hold is that some whole text is read,
                // starting with "text ".
                EXPECT_EQ(engine::Clipboard::GetText().rfind("text ", 0), 0u);
                (void)engine::Time::realtimeSinceStartupAsDouble();
            }
        });
    for (auto& th : threads) th.join();
}

}  // namespace
