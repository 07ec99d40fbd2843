// Reproducible host I/O: a frame waits for what is in flight, results from
// other threads arrive between frames in the order they were handed over,
// and a bound that is hit is logged once and stops holding frames back.
#include "engine/host_io.h"

#include "engine/engine.h"
#include "engine/log.h"
#include "engine/time.h"
#include "support/engine_steps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

TEST(HostIo, AFrameWaitsForIoInFlightAndGetsItsResultsBeforeItBegins) {
    support::TestEngine t([](engine::EngineOptions& o) { o.hostIoWait = 10; });
    t->Step();
    std::vector<std::string> seen;
    auto io = engine::HostIo::Begin("slow work");
    std::thread worker([io = std::move(io), &seen]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        engine::HostIo::Deliver([&seen] { seen.push_back("first at " + std::to_string(engine::Time::frameCount())); });
        engine::HostIo::Deliver([&seen] { seen.push_back("second"); });
        io.reset();
    });
    t->Step();  // frame 2 begins only once the worker is done
    worker.join();
    EXPECT_EQ(seen, (std::vector<std::string>{"first at 1", "second"}));
    EXPECT_EQ(engine::HostIo::InFlight(), 0u);
}

TEST(HostIo, ABoundHitIsLoggedNamingTheOperationAndHoldsBackNoLaterFrame) {
    engine::LogCapture log;
    support::TestEngine t([](engine::EngineOptions& o) { o.hostIoWait = 0.05; });
    auto stuck = engine::HostIo::Begin("connecting to nowhere:1");
    t->Step();
    EXPECT_TRUE(log.Contains(engine::LogLevel::Warning, "frame 1 begins with host I/O still in flight after 0.05 s"));
    EXPECT_TRUE(log.Contains(engine::LogLevel::Warning, "connecting to nowhere:1"));
    EXPECT_EQ(engine::HostIo::InFlight(), 0u);  // given up on, though still running
    for (int i = 0; i < 5; ++i) t->Step();
    EXPECT_EQ(log.texts(engine::LogLevel::Warning).size(), 1u);
    stuck.reset();
    EXPECT_EQ(engine::HostIo::InFlight(), 0u);
}

// Outside a reproducible run a result is delivered at once, on any thread.
TEST(HostIo, WithoutAReproducibleRunResultsAreDeliveredAtOnce) {
    support::TestEngine t;
    bool delivered = false;
    std::thread([&] { engine::HostIo::Deliver([&] { delivered = true; }); }).join();
    EXPECT_TRUE(delivered);
}

}  // namespace
