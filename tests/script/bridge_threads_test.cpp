// References released on other threads (a socket callback dropped on a pool
// thread) never touch the state there: the release waits for the owner's
// next Tick. A call from another thread is refused, not run.
#include "engine/log.h"
#include "script/bridge/lua_env.h"
#include "script/bridge/registration.h"
#include "base/action.h"
#include "support/bare_lua_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using script::LuaEnv;

// Each callback closes over a table whose finalizer counts, so a released
// callback shows as a collected table.
constexpr const char* kMaker = R"(
collected = 0
local mt = { __gc = function() collected = collected + 1 end }
function make()
    local token = setmetatable({}, mt)
    return function() return token end
end
)";

TEST(BridgeThreads, CallbacksDroppedOnOtherThreadsAreReleasedByTheOwner) {
    LuaEnv env(support::BareLuaEnv());
    env.DoString(kMaker);
    constexpr int kThreads = 8, kPerThread = 250;
    std::vector<std::vector<Action<>>> batches(kThreads);
    for (auto& batch : batches)
        for (int i = 0; i < kPerThread; ++i) {
            env.DoString("pending = make()");
            batch.push_back(env.GetGlobal<Action<>>("pending"));
        }
    env.DoString("pending = nil");

    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (auto& batch : batches)
        threads.emplace_back([&go, &batch] {
            while (!go.load()) std::this_thread::yield();
            // Copies die here too: every copy shares one registry slot.
            for (auto& cb : batch) {
                Action<> copy = cb;
                cb = nullptr;
            }
        });
    go = true;
    // Meanwhile the owner keeps running scripts and housekeeping.
    for (int i = 0; i < 200; ++i) {
        env.DoString("local t = {} for i = 1, 10 do t[i] = i end");
        env.Tick();
    }
    for (auto& t : threads) t.join();
    env.Tick();
    env.DoString("collectgarbage() collectgarbage()");
    EXPECT_EQ(env.Eval<int>("return collected"), kThreads * kPerThread);
}

TEST(BridgeThreads, ACallFromAnotherThreadIsRefusedAndLogged) {
    engine::LogCapture log;
    LuaEnv env(support::BareLuaEnv());
    env.DoString("called = 0 function cb() called = called + 1 end");
    auto cb = env.GetGlobal<Action<>>("cb");
    std::thread([&cb] { cb(); }).join();
    EXPECT_EQ(env.Eval<int>("return called"), 0);
    EXPECT_TRUE(log.Contains(engine::LogLevel::Error, "from another thread"));
    cb();
    EXPECT_EQ(env.Eval<int>("return called"), 1);
}

TEST(BridgeThreads, HandlesAskedFromOtherThreadsSeeTheDisposal) {
    auto env = std::make_unique<LuaEnv>(support::BareLuaEnv());
    script::EnvHandle handle = env->handle();
    std::atomic<bool> stop{false};
    std::atomic<int> sawDisposed{0};
    std::vector<std::thread> watchers;
    for (int i = 0; i < 4; ++i)
        watchers.emplace_back([&] {
            while (!stop.load()) {
                if (!handle.alive()) {
                    ++sawDisposed;
                    return;
                }
                std::this_thread::yield();
            }
        });
    env->DoString("return 1");
    env->Dispose();
    for (auto& w : watchers) w.join();
    stop = true;
    EXPECT_EQ(sawDisposed.load(), 4);
    env.reset();
    EXPECT_FALSE(handle.alive());
}

}  // namespace
