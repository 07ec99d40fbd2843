// What the debugger installs in a script state: nothing with no client, and
// nothing with a client that sets no breakpoint; the call hook once a
// breakpoint is set, gone again when the client leaves; a pause that reaches
// a script which never returns to the frame loop; coroutines made before the
// client came, stopped in and stepped through across their yields.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <fmt/format.h>

#include "debugger/dap_client.h"
#include "debugger/debugger.h"
#include "engine/log.h"
#include "support/bare_lua_env.h"

#include <thread>

using debugtest::Await;
using debugtest::Client;
using debugtest::Request;
using debugtest::Send;

namespace {

// Follows the hook through a client's whole visit: absent before it, still absent after the
// handshake, set by the first breakpoint in open and new states alike, and removed from both
// states once the client is gone.
TEST(Debugger, InstallsNoHookWithoutAClientOrABreakpoint) {
    engine::LogCapture log;
    debugger::Debugger debugger({});
    script::LuaEnv env(support::BareLuaEnv("main"));
    lua_State* L = env.state();
    EXPECT_EQ(lua_gethook(L), nullptr) << "no client";

    Client client(debugger.port());
    debugger::DapReader reader;
    // The debugger handles requests on this thread, inside Poll, so Request has to run it between
    // its reads; otherwise no answer would come before its deadline.
    auto pump = [&] { debugger.Poll(); };
    ASSERT_TRUE(Request(client, reader, 1, "initialize", {{"adapterID", "test"}}, pump));
    ASSERT_TRUE(Request(client, reader, 2, "attach", nlohmann::json::object(), pump));
    // Asking to stop on uncaught errors must not cost a hook either; the check after the handshake
    // covers this filter too.
    ASSERT_TRUE(Request(client, reader, 3, "setExceptionBreakpoints", {{"filters", {"uncaught"}}}, pump));
    ASSERT_TRUE(Request(client, reader, 4, "configurationDone", nlohmann::json::object(), pump));
    EXPECT_EQ(lua_gethook(L), nullptr) << "a client without breakpoints";
    env.DoString("local function f() return 1 end for i = 1, 10 do f() end", "@Game/Loop.lua");

    auto set = Request(client, reader, 5, "setBreakpoints",
                       {{"source", {{"path", "Game/Loop.lua"}}}, {"breakpoints", {{{"line", 99}}}}}, pump);
    ASSERT_TRUE(set);
    EXPECT_TRUE((*set)["success"].get<bool>());
    EXPECT_NE(lua_gethook(L), nullptr);
    // The mask is compared for equality, so a line or count hook added beside the call hook would
    // fail here. Those fire far more often than calls and would slow down scripts with no
    // breakpoint in them.
    EXPECT_EQ(lua_gethookmask(L), LUA_MASKCALL) << "calls only, where no breakpoint lies";

    // A state opened now gets the hook from the start.
    script::LuaEnv later(support::BareLuaEnv("later"));
    EXPECT_NE(lua_gethook(later.state()), nullptr);

    client.Close();
    // The close has to cross the socket before a Poll can see it, so the test polls until the hook
    // is gone or 5 seconds have passed. The assertions after the loop decide the outcome.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (lua_gethook(L) != nullptr && std::chrono::steady_clock::now() < until) {
        debugger.Poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(lua_gethook(L), nullptr) << "the client left";
    EXPECT_EQ(lua_gethook(later.state()), nullptr);
}

// Watching every error means replacing pcall in the globals, here while _G refuses ordinary
// writes. The replacement has to get past __newindex, and taking it away must leave _G as empty as
// the script had made it.
TEST(Debugger, WatchesEveryErrorUnderReadOnlyGlobals) {
    engine::LogCapture log;
    debugger::Debugger debugger({});
    script::LuaEnv env(support::BareLuaEnv("main"));
    // Globals kept in a table of their own behind _G, which refuses writes
    // (read-only globals, as some scripts have them).
    env.DoString(R"(
        local G, pairs, rawset, setmetatable, error = _G, pairs, rawset, setmetatable, error
        local store = {}
        for k, v in pairs(G) do store[k] = v end
        for k in pairs(store) do rawset(G, k, nil) end
        store.store = store
        setmetatable(G, { __index = store, __newindex = function(_, k) error("read-only globals: " .. k) end })
    )");
    Client client(debugger.port());
    debugger::DapReader reader;
    auto pump = [&] { debugger.Poll(); };
    ASSERT_TRUE(Request(client, reader, 1, "initialize", {{"adapterID", "test"}}, pump));
    auto all = Request(client, reader, 2, "setExceptionBreakpoints", {{"filters", {"all"}}}, pump);
    ASSERT_TRUE(all);
    EXPECT_TRUE((*all)["success"].get<bool>());
    // rawget skips the __index fallback to store. Before the request it would give nil for pcall,
    // so a value here was written into _G itself, and its differing from store.pcall shows it is
    // not the original put back.
    EXPECT_TRUE(env.Eval<bool>("local p = rawget(_G, 'pcall') return p ~= nil and p ~= store.pcall"))
        << "pcall is watched";
    ASSERT_TRUE(Request(client, reader, 3, "setExceptionBreakpoints", {{"filters", nlohmann::json::array()}}, pump));
    // The raw entry must be nil again, not merely equal to the original, so that looking up pcall
    // falls through to store as before.
    EXPECT_TRUE(env.Eval<bool>("return rawget(_G, 'pcall') == nil and pcall == store.pcall")) << "and given back";
}

// Each request here has to fail with an answer rather than silence or a dropped connection. No
// script state is open and nothing is stopped, which is why evaluate, scopes and next have nothing
// to work on.
TEST(Debugger, AnswersRequestsThatCannotBeServedWithErrors) {
    engine::LogCapture log;
    debugger::Debugger debugger({});
    Client client(debugger.port());
    debugger::DapReader reader;
    auto pump = [&] { debugger.Poll(); };
    struct Case {
        std::string command;
        nlohmann::json arguments;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"fly", nlohmann::json::object(), "unknown command 'fly'"},
        {"scopes", {{"frameId", 1}}, "not stopped"},
        {"variables", {{"variablesReference", 7}}, "no such variables"},
        {"next", {{"threadId", 1}}, "not stopped"},
        {"setBreakpoints", {{"source", {{"path", "Game/Loop.lua"}}}, {"breakpoints", "many"}}, ""},
        {"evaluate", {{"expression", "1"}}, "no script environment"},
    };
    // Each request takes a fresh number, because Request recognises its answer by request_seq
    // alone; a reused number could match an earlier answer.
    int seq = 1;
    for (const auto& c : cases) {
        auto answer = Request(client, reader, seq++, c.command, c.arguments, pump);
        ASSERT_TRUE(answer) << c.command;
        EXPECT_FALSE((*answer)["success"].get<bool>()) << c.command;
        EXPECT_NE((*answer)["message"].get<std::string>().find(c.message), std::string::npos)
            << c.command << ": " << (*answer)["message"];
    }
    // The connection is still served.
    auto init = Request(client, reader, seq++, "initialize", {{"adapterID", "test"}}, pump);
    ASSERT_TRUE(init);
    EXPECT_TRUE((*init)["success"].get<bool>());
}

// The main thread spins in a loop that only a change of `done` ends, and
// never polls: the pause must reach it anyway, stop it at its line, and let
// it go on after `continue`, or after a disconnect.
TEST(Debugger, PausesAScriptThatNeverReturnsToTheFrameLoop) {
    engine::LogCapture log;
    debugger::Debugger debugger({});
    script::LuaEnv env(support::BareLuaEnv("main"));
    lua_State* L = env.state();
    Client client(debugger.port());
    debugger::DapReader reader;
    // Only the handshake uses this pump. Later the main thread is busy in the script, and the side
    // thread calls Await with its default pump, which does nothing, so the debugger is never
    // polled from a second thread.
    auto pump = [&] { debugger.Poll(); };
    ASSERT_TRUE(Request(client, reader, 1, "initialize", {{"adapterID", "test"}}, pump));
    ASSERT_TRUE(Request(client, reader, 2, "attach", nlohmann::json::object(), pump));
    ASSERT_TRUE(Request(client, reader, 3, "configurationDone", nlohmann::json::object(), pump));
    ASSERT_EQ(lua_gethook(L), nullptr) << "nothing installed before the pause";

    // Bounded, so that a failure ends the test instead of hanging it.
    const char* spin = "done = false\nlocal t = os.clock() + 10 while not done and os.clock() < t do end";
    // Only the side thread advances this, and each one is joined before the next starts, so the
    // counter needs no lock. Starting at 10 keeps clear of the handshake's 1 to 3.
    int seq = 10;
    for (const std::string ending : {"continue", "disconnect"}) {
        SCOPED_TRACE(ending);
        // Starts out as a failure, so that a side thread ending without a verdict cannot pass. The
        // main thread reads it only after join.
        std::string failure = "the client side did not finish";
        std::thread side([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // Sent without waiting for its answer: Request throws away the messages it does not
            // match, so a stopped event arriving ahead of the answer would be lost. Await skips
            // the answer instead.
            Send(client, seq++, "pause", {{"threadId", 1}});
            auto stopped = Await(client, reader, [](const nlohmann::json& m) {
                return m.value("type", "") == "event" && m.value("event", "") == "stopped";
            });
            // The cast to void lets one statement record the reason and leave a lambda that
            // returns nothing.
            if (!stopped) return void(failure = "no stop after the pause");
            if ((*stopped)["body"]["reason"] != "pause") return void(failure = "stopped for " + stopped->dump());
            // Kept in a constant of its own, since seq has already moved on when the lambda below
            // compares it with request_seq.
            const int trace = seq++;
            Send(client, trace, "stackTrace", {{"threadId", (*stopped)["body"]["threadId"]}});
            auto frames =
                Await(client, reader, [&](const nlohmann::json& m) { return m.value("request_seq", 0) == trace; });
            if (!frames || (*frames)["body"]["stackFrames"][0]["line"] != 2)
                return void(failure = "not stopped in the loop: " + (frames ? frames->dump() : "no answer"));
            const int set = seq++;
            // Sets the global while the script is stopped. The loop sees it only once the script
            // runs again, so the loop ending early also shows that continue or disconnect really
            // resumed it.
            Send(client, set, "evaluate", {{"expression", "done = true"}, {"frameId", 1}});
            auto evaluated =
                Await(client, reader, [&](const nlohmann::json& m) { return m.value("request_seq", 0) == set; });
            if (!evaluated || !(*evaluated)["success"].get<bool>()) return void(failure = "done was not set");
            const int go = seq++;
            Send(client, go, ending, nlohmann::json::object());
            auto answered =
                Await(client, reader, [&](const nlohmann::json& m) { return m.value("request_seq", 0) == go; });
            failure = answered && (*answered)["success"].get<bool>() ? "" : ending + " failed";
        });
        const auto started = std::chrono::steady_clock::now();
        // Blocks the main thread until the loop ends. The chunk's first line resets done, so the
        // second round does not inherit the true left by the first.
        env.DoString(spin, "@Game/Spin.lua");
        side.join();
        EXPECT_EQ(failure, "");
        EXPECT_TRUE(env.Eval<bool>("return done")) << "the loop ended because done was set";
        // The loop gives up by itself after 10 seconds of os.clock; the bound of 8 keeps a run
        // that merely timed out from passing.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
        // The test has not called Poll since the script was resumed, so the hook must come off
        // without waiting for the frame loop.
        EXPECT_EQ(lua_gethook(L), nullptr) << "no hook stays behind once the pause is over";
    }
    EXPECT_TRUE(
        log.Contains(engine::LogLevel::Info, "the client disconnected; the game goes on (resumed from its stop)"));
}

// Both coroutines are made, and left at a yield, before the client attaches.
// A breakpoint in each stops; stepping over a yield goes on in the coroutine
// when it is next resumed, and stepping past its end goes on in its resumer.
TEST(Debugger, StopsAndStepsInCoroutinesMadeBeforeTheClient) {
    engine::LogCapture log;
    debugger::Debugger debugger({});
    script::LuaEnv env(support::BareLuaEnv("main"));
    env.DoString(R"(co = coroutine.create(function()
    coroutine.yield()
    local a = 1
    coroutine.yield()
    local b = 2
    return a + b
end)
wrapped = coroutine.wrap(function()
    coroutine.yield()
    return "done"
end)
coroutine.resume(co)
wrapped())",
                 "@Game/Co.lua");
    Client client(debugger.port());
    debugger::DapReader reader;
    auto pump = [&] { debugger.Poll(); };
    ASSERT_TRUE(Request(client, reader, 1, "initialize", {{"adapterID", "test"}}, pump));
    ASSERT_TRUE(Request(client, reader, 2, "attach", nlohmann::json::object(), pump));
    ASSERT_TRUE(Request(client, reader, 3, "setBreakpoints",
                        {{"source", {{"path", "Game/Co.lua"}}}, {"breakpoints", {{{"line", 3}}, {{"line", 10}}}}},
                        pump));
    ASSERT_TRUE(Request(client, reader, 4, "configurationDone", nlohmann::json::object(), pump));

    // One expected stop, and in `then` the command that leads from it to the next. The rows form a
    // chain, so their order matters.
    struct Expected {
        std::string reason, file;
        int line;
        std::string then;
    };
    const std::vector<Expected> stops = {
        {"breakpoint", "Co.lua", 3, "next"},  // in co, resumed by the first run
        {"step", "Co.lua", 4, "next"},        // over the yield: the first run ends
        {"step", "Co.lua", 5, "next"},        // ... and the second resumes co
        {"step", "Co.lua", 6, "next"},        // past co's end
        {"step", "Run.lua", 2, "continue"},   // in its resumer
        {"breakpoint", "Co.lua", 10, "continue"},
    };
    std::string failure;
    // The client's side needs its own thread because the main thread is held inside DoString at
    // every stop and cannot send the command that frees it.
    std::thread side([&] {
        int seq = 10;
        for (const Expected& e : stops) {
            const std::string at = fmt::format("{} {}:{}: ", e.reason, e.file, e.line);
            auto stopped = Await(client, reader, [](const nlohmann::json& m) {
                return m.value("type", "") == "event" && m.value("event", "") == "stopped";
            });
            if (!stopped) return void(failure = at + "no stop");
            const int trace = seq++;
            Send(client, trace, "stackTrace", {{"threadId", (*stopped)["body"]["threadId"]}});
            auto frames =
                Await(client, reader, [&](const nlohmann::json& m) { return m.value("request_seq", 0) == trace; });
            if (!frames) return void(failure = at + "no stack");
            const nlohmann::json& top = (*frames)["body"]["stackFrames"][0];
            const std::string path = top["source"].value("path", "");
            // The path is compared by its ending, so directories in front of the file name do not
            // matter.
            if ((*stopped)["body"]["reason"] != e.reason || !path.ends_with(e.file) || top["line"] != e.line)
                return void(failure = at + "stopped instead for " + (*stopped)["body"]["reason"].dump() + " at " +
                                      top.dump());
            // The answer is not awaited; the next Await skips it while looking for a stopped
            // event.
            Send(client, seq++, e.then, {{"threadId", (*stopped)["body"]["threadId"]}});
        }
    });
    // The second line gives the step past co's end somewhere to stop in the resumer.
    env.DoString("coroutine.resume(co)\nafter = 1", "@Game/Run.lua");
    env.DoString("coroutine.resume(co)\nafter = 2", "@Game/Run.lua");
    // Shows that co ran through its return and was not left suspended at a yield.
    EXPECT_EQ(env.Eval<std::string>("return coroutine.status(co)"), "dead");
    env.DoString("wrapped()", "@Game/Run.lua");
    side.join();
    EXPECT_EQ(failure, "");
}

}  // namespace
