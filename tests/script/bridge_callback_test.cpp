// Script functions as host callbacks, host callbacks as script functions,
// and the safety rule: a callback whose environment is gone does nothing and logs
// one warning.
#include "engine/log.h"
#include "script/bridge/lua_env.h"
#include "script/bridge/registration.h"
#include "base/action.h"
#include "support/bare_lua_env.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using script::LuaEnv;
using script::LuaError;

// GetGlobal with an Action or Func type wraps the Lua function in a host object that converts each
// argument on the way in and, for a Func, the result on the way out.
TEST(BridgeCallback, ScriptFunctionsBecomeHostCallbacks) {
    LuaEnv env(support::BareLuaEnv());
    env.DoString("got = {} function record(s, n) got[#got + 1] = s .. n end function twice(n) return n * 2 end");
    auto record = env.GetGlobal<Action<std::string, int>>("record");
    auto twice = env.GetGlobal<Func<int, int>>("twice");
    // Lua's .. writes the integer 1 as "1", so the entry is "a1"; had the int crossed as a float
    // it would read "a1.0".
    record("a", 1);
    record("b", 2);
    EXPECT_EQ(twice(21), 42);
    EXPECT_EQ(env.Eval<std::string>("return table.concat(got, ',')"), "a1,b2");
    // nil gives an empty callback, which the layer never invokes.
    EXPECT_FALSE(env.GetGlobal<Action<>>("nothing"));
    // A callable table is a function too.
    env.DoString("callable = setmetatable({}, { __call = function(self, x) got[#got + 1] = x end })");
    // The two record calls left got with two entries, so the table's __call writes "c" to got[3].
    // Its first parameter is the table itself, and the host's argument arrives as x.
    env.GetGlobal<Action<std::string>>("callable")("c");
    EXPECT_EQ(env.Eval<std::string>("return got[3]"), "c");
    // got is a plain table without __call, so the conversion itself throws; the callback is not
    // called here.
    EXPECT_THROW(env.GetGlobal<Action<>>("got"), script::ConversionError);
}

TEST(BridgeCallback, AScriptErrorInACallbackReachesTheHostWithTheScriptsMessage) {
    LuaEnv env(support::BareLuaEnv());
    // The second argument names the chunk, and error() puts that name and the line in front of its
    // text, which gives the prefix expected below.
    env.DoString("function bad() error('callback failed') end", "cb");
    auto bad = env.GetGlobal<Action<>>("bad");
    try {
        bad();
        FAIL();
    } catch (const LuaError& e) {
        EXPECT_STREQ(e.what(), "[string \"cb\"]:1: callback failed");
        EXPECT_NE(e.traceback().find("stack traceback:"), std::string::npos);
    }
    EXPECT_EQ(env.Eval<int>("return 1"), 1);
    // A stack top of 0 shows that the failed call left neither the function nor the error value
    // behind.
    EXPECT_EQ(lua_gettop(env.state()), 0);
}

// Both callbacks are declared outside the inner block so that they outlive first the Lua state and
// then the LuaEnv object.
TEST(BridgeCallback, ACallbackAfterDisposeDoesNothingAndWarnsOnce) {
    engine::LogCapture log;
    Action<std::string> onDone;
    Func<int> answer;
    {
        LuaEnv env(support::BareLuaEnv("hotfix"));
        env.DoString("calls = 0 function onDone(s) calls = calls + 1 end function answer() return 42 end");
        onDone = env.GetGlobal<Action<std::string>>("onDone");
        answer = env.GetGlobal<Func<int>>("answer");
        onDone("while alive");
        EXPECT_EQ(env.Eval<int>("return calls"), 1);
        EXPECT_EQ(answer(), 42);
        env.Dispose();
        // Disposed but the object still exists: the core knows its name.
        onDone("late");
        onDone("later");
        EXPECT_EQ(answer(), 0);  // the result type's default
    }
    onDone("after the environment object is gone");
    auto warnings = log.texts(engine::LogLevel::Warning);
    int onDoneWarnings = 0;
    for (const auto& w : warnings)
        if (w.find("disposed script environment") != std::string::npos) ++onDoneWarnings;
    // The three late onDone calls give one warning and the late answer() call gives the other, so
    // the total is 2.
    EXPECT_EQ(onDoneWarnings, 2);  // one per callback, however often it is called
    EXPECT_TRUE(log.Has(engine::LogLevel::Warning,
                        "Ignored a call to a script function of a disposed script environment 'hotfix'"));
}

TEST(BridgeCallback, HostCallbacksBecomeScriptFunctions) {
    LuaEnv env(support::BareLuaEnv());
    std::string seen;
    // The middle byte is zero, so the length of 3 checked below shows that the bytes cross by
    // count and are not cut at the first NUL.
    env.SetGlobal("GetProtoFile", Func<script::Bytes>([] { return script::Bytes{'p', 0, 'b'}; }));
    env.SetGlobal("note", Action<std::string, int>([&seen](std::string s, int n) { seen = s + std::to_string(n); }));
    env.SetGlobal("explode", Action<>([] { throw std::runtime_error("host side failed"); }));
    EXPECT_EQ(env.Eval<std::string>("return type(GetProtoFile)"), "function");
    EXPECT_TRUE(env.Eval<bool>("local a, b = GetProtoFile(), GetProtoFile() return a == b and #a == 3"));
    env.DoString("note('x', 5)");
    EXPECT_EQ(seen, "x5");
    // pcall calls explode directly and has no script line of its own, so the exception's text
    // arrives without a position.
    EXPECT_EQ(env.Eval<std::string>("local ok, e = pcall(explode) return e"), "host side failed");
    EXPECT_EQ(env.Eval<std::string>("local ok, e = pcall(note, {}, 1) return e"),
              "bad argument #1 to host callback (string expected, got table)");
    EXPECT_EQ(env.Eval<std::string>("return type(nil_cb)"), "nil");
    // An empty callback is written as nil, so a script can test for it; a wrapper would make
    // type() say "function".
    env.SetGlobal("nil_cb", Action<>());
    EXPECT_EQ(env.Eval<std::string>("return type(nil_cb)"), "nil");
}

TEST(BridgeCallback, HostCallbacksCanCallBackIntoTheScript) {
    // script -> host -> script -> host error: each boundary keeps its message.
    LuaEnv env(support::BareLuaEnv());
    env.SetGlobal("withCallback", Action<Action<int>>([](const Action<int>& cb) { cb(7); }));
    env.SetGlobal("explode", Action<>([] { throw std::runtime_error("inner host failure"); }));
    env.DoString("seen = 0 withCallback(function(n) seen = n end)");
    EXPECT_EQ(env.Eval<int>("return seen"), 7);
    // The exception from explode becomes a Lua error, crosses the host's cb(7) call as a host
    // error and ends as a Lua error in pcall. The position appears once, because explode was
    // called from a script line.
    EXPECT_EQ(env.Eval<std::string>("local ok, e = pcall(withCallback, function() explode() end) return e"),
              "[string \"chunk\"]:1: inner host failure");
}

}  // namespace
