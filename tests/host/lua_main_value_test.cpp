// The script-implemented interfaces LuaMainValue and ILuaHotfixManager.
#include "engine/log.h"
#include "script/bridge/lua_env.h"
#include "host/lua_main_value.h"
#include "script/bridge/registration.h"
#include "support/bare_lua_env.h"
#include "support/failing_allocator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

using script::LuaEnv;
using script::LuaError;

// A main value that records each call as "Name(args)" with a check that self
// is the table itself.
constexpr const char* kRecorder = R"(
calls = {}
local function rec(name)
    return function(self, ...)
        assert(self == MainValue, name .. " without self")
        local args = {}
        for i = 1, select('#', ...) do args[i] = tostring((select(i, ...))) end
        calls[#calls + 1] = name .. '(' .. table.concat(args, ',') .. ')'
    end
end
MainValue = {}
for _, n in ipairs({ 'Reset', 'Update', 'LateUpdate', 'OnDisable', 'OnKeyBack', 'OnApplicationPause',
                     'OnApplicationQuit', 'UnInit', 'KeyDown' }) do
    MainValue[n] = rec(n)
end
)";

TEST(BridgeInterface, EveryOperationCallsTheFunctionOfItsNameWithTheTableFirst) {
    LuaEnv env(support::BareLuaEnv());
    env.DoString(kRecorder);
    auto value = env.GetGlobal<std::shared_ptr<LuaMainValue>>("MainValue");
    ASSERT_TRUE(value);
    value->Reset();
    value->Update(0.25f);
    value->LateUpdate();
    value->OnDisable();
    value->OnKeyBack();
    value->OnApplicationPause(true);
    value->OnApplicationPause(false);
    value->OnApplicationQuit();
    value->UnInit();
    value->KeyDown("Escape");
    EXPECT_EQ(env.Eval<std::string>("return table.concat(calls, ' ')"),
              "Reset() Update(0.25) LateUpdate() OnDisable() OnKeyBack() OnApplicationPause(true) "
              "OnApplicationPause(false) OnApplicationQuit() UnInit() KeyDown(Escape)");
    EXPECT_EQ(lua_gettop(env.state()), 0);
}

TEST(BridgeInterface, AMissingFunctionFailsWithNoSuchFunction) {
    LuaEnv env(support::BareLuaEnv());
    env.DoString("MainValue = { Update = 'not a function' } hotfixManager = {}");
    auto value = env.GetGlobal<std::shared_ptr<LuaMainValue>>("MainValue");
    auto manager = env.GetGlobal<std::shared_ptr<ILuaHotfixManager>>("hotfixManager");
    struct Case {
        std::function<void()> call;
        const char* message;
    };
    const Case cases[] = {
        {[&] { value->Update(0.1f); }, "no such function Update"},
        {[&] { value->LateUpdate(); }, "no such function LateUpdate"},
        {[&] { value->OnApplicationPause(true); }, "no such function OnApplicationPause"},
        {[&] { manager->Update(); }, "no such function Update"},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.message;
        } catch (const LuaError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    EXPECT_EQ(lua_gettop(env.state()), 0);
}

TEST(BridgeInterface, AScriptErrorFailsTheCallWithTheScriptsMessageAndTheNextCallRuns) {
    LuaEnv env(support::BareLuaEnv());
    env.DoString(
        "n = 0 hotfixManager = { Update = function(self) n = n + 1 if n == 2 then error('bad frame') end end }",
        "LuaHotfixMain");
    auto manager = env.GetGlobal<std::shared_ptr<ILuaHotfixManager>>("hotfixManager");
    manager->Update();
    try {
        manager->Update();
        FAIL();
    } catch (const LuaError& e) {
        EXPECT_STREQ(e.what(), "[string \"LuaHotfixMain\"]:1: bad frame");
        EXPECT_FALSE(e.traceback().empty());
    }
    manager->Update();
    EXPECT_EQ(env.Eval<int>("return n"), 3);
}

TEST(BridgeInterface, ClassStyleTablesFindTheirFunctionsThroughIndex) {
    LuaEnv env(support::BareLuaEnv());
    env.DoString(R"(
        local Base = {} Base.__index = Base
        function Base:Update(dt) self.total = (self.total or 0) + dt end
        local App = setmetatable({}, Base) App.__index = App
        function App:LateUpdate() self.late = true end
        MainValue = setmetatable({}, App)
        -- An __index function works too.
        Dynamic = setmetatable({}, { __index = function(t, k)
            if k == 'Update' then return function(self, dt) self.seen = dt end end
        end })
    )");
    auto value = env.GetGlobal<std::shared_ptr<LuaMainValue>>("MainValue");
    value->Update(0.5f);
    value->Update(0.25f);
    value->LateUpdate();
    EXPECT_TRUE(env.Eval<bool>("return MainValue.total == 0.75 and MainValue.late"));
    auto dynamic = env.GetGlobal<std::shared_ptr<LuaMainValue>>("Dynamic");
    dynamic->Update(2.0f);
    EXPECT_EQ(env.Eval<double>("return Dynamic.seen"), 2.0);
    EXPECT_THROW(dynamic->Reset(), LuaError);
}

// The bridge remembers which way it found a function last time; what the
// script changes afterwards must still be what gets called.
TEST(BridgeInterface, FunctionsReplacedBetweenCallsAreTheOnesCalled) {
    LuaEnv env(support::BareLuaEnv());
    env.DoString(R"(
        log = {}
        App = {} App.__index = App
        function App:Update() log[#log + 1] = 'class' end
        MainValue = setmetatable({}, App)
    )");
    auto value = env.GetGlobal<std::shared_ptr<LuaMainValue>>("MainValue");
    value->Update(0);
    env.DoString("function App:Update() log[#log + 1] = 'class2' end");
    value->Update(0);
    env.DoString("MainValue.Update = function() log[#log + 1] = 'own' end");
    value->Update(0);
    env.DoString("MainValue.Update = nil App.Update = nil");
    try {
        value->Update(0);
        ADD_FAILURE() << "expected no such function";
    } catch (const LuaError& e) {
        EXPECT_STREQ(e.what(), "no such function Update");
    }
    env.DoString("setmetatable(MainValue, nil) MainValue.Update = function() log[#log + 1] = 'plain' end");
    value->Update(0);
    EXPECT_EQ(env.Eval<std::string>("return table.concat(log, ' ')"), "class class2 own plain");
    EXPECT_EQ(lua_gettop(env.state()), 0);
}

// A class-style object's function is found inside the call; what it finds
// there decides the outcome exactly as for a plain table, and an error of the
// script's own keeps its words even when it names the caller's level.
TEST(BridgeInterface, ClassStyleLookupsFailAndSucceedAsPlainOnesDo) {
    struct Case {
        const char* update;   // what App.Update is, in Lua
        const char* message;  // the LuaError's message, or null for success
    };
    const Case cases[] = {
        {"nil", "no such function Update"},
        {"'not a function'", "no such function Update"},
        {"{}", "no such function Update"},
        {"setmetatable({}, { __call = function(self, obj, dt) obj.seen = dt end })", nullptr},
        {"function(self, dt) error('own words', 2) end", "own words"},
        {"function(self, dt) self.seen = dt end", nullptr},
    };
    for (const Case& c : cases) {
        LuaEnv env(support::BareLuaEnv());
        env.DoString(std::string("App = {} App.__index = App App.Update = ") + c.update +
                     " MainValue = setmetatable({}, App)");
        auto value = env.GetGlobal<std::shared_ptr<LuaMainValue>>("MainValue");
        for (int call = 0; call < 2; ++call) {  // the first call finds the way, the second takes it
            try {
                value->Update(0.5f);
                EXPECT_EQ(c.message, nullptr) << c.update;
                EXPECT_EQ(env.Eval<double>("return MainValue.seen"), 0.5) << c.update;
            } catch (const LuaError& e) {
                ASSERT_NE(c.message, nullptr) << c.update << ": " << e.what();
                EXPECT_STREQ(e.what(), c.message) << c.update;
                EXPECT_FALSE(e.traceback().empty());
            }
            EXPECT_EQ(lua_gettop(env.state()), 0);
        }
    }
    // An __index function that fails reports its own error, not a missing function.
    LuaEnv env(support::BareLuaEnv());
    env.DoString("MainValue = setmetatable({}, { __index = function() error('lookup broke', 0) end })");
    auto value = env.GetGlobal<std::shared_ptr<LuaMainValue>>("MainValue");
    try {
        value->LateUpdate();
        ADD_FAILURE() << "no error";
    } catch (const LuaError& e) {
        EXPECT_STREQ(e.what(), "lookup broke");
    }
}

// The host may forward a frame while its own frame holds values on the
// stack (a bound function that calls into the interface): the call must
// find room and leave those values as they were.
TEST(BridgeInterface, ACallFromAFrameWithValuesOnTheStackLeavesThemInPlace) {
    LuaEnv env(support::BareLuaEnv());
    env.DoString(
        "App = {} App.__index = App function App:Update(dt) self.n = (self.n or 0) + 1 end "
        "MainValue = setmetatable({}, App)");
    auto value = env.GetGlobal<std::shared_ptr<LuaMainValue>>("MainValue");
    lua_State* L = env.state();
    for (int i = 0; i < 40; ++i) lua_pushinteger(L, i);  // past what Lua leaves free without asking
    value->Update(0.1f);
    value->Update(0.1f);
    ASSERT_EQ(lua_gettop(L), 40);
    EXPECT_EQ(lua_tointeger(L, 40), 39);
    lua_settop(L, 0);
    EXPECT_EQ(env.Eval<int>("return MainValue.n"), 2);
}

TEST(BridgeInterface, NilGivesNoObjectAndOtherValuesAreRefused) {
    LuaEnv env(support::BareLuaEnv());
    EXPECT_EQ(env.GetGlobal<std::shared_ptr<LuaMainValue>>("MainValue"), nullptr);
    env.DoString("MainValue = 12");
    EXPECT_THROW(env.GetGlobal<std::shared_ptr<LuaMainValue>>("MainValue"), script::ConversionError);
}

TEST(BridgeInterface, AfterDisposeOperationsDoNothingAndWarnOnce) {
    engine::LogCapture log;
    std::shared_ptr<LuaMainValue> value;
    {
        LuaEnv env(support::BareLuaEnv());
        env.DoString("MainValue = { Update = function() end }");
        value = env.GetGlobal<std::shared_ptr<LuaMainValue>>("MainValue");
        value->Update(0.1f);
    }
    value->Update(0.1f);
    value->UnInit();  // would be "no such function" while alive; gone now: nothing
    EXPECT_EQ(log.texts(engine::LogLevel::Warning).size(), 1u);
}

// Counts the state's allocations: the per-frame forward must not allocate.
struct Counting {
    long allocations = 0;
    static void* Alloc(void* ud, void* ptr, size_t, size_t nsize) {
        if (nsize == 0) {
            std::free(ptr);
            return nullptr;
        }
        ++static_cast<Counting*>(ud)->allocations;
        return std::realloc(ptr, nsize);
    }
};

TEST(BridgeInterface, UpdateAllocatesNothingInSteadyState) {
    Counting counter;
    script::LuaEnvOptions o = support::BareLuaEnv();
    o.alloc = &Counting::Alloc;
    o.allocData = &counter;
    LuaEnv env(o);
    env.DoString(
        "local App = {} App.__index = App function App:Update(dt) self.t = (self.t or 0) + dt end "
        "MainValue = setmetatable({}, App)");
    auto value = env.GetGlobal<std::shared_ptr<LuaMainValue>>("MainValue");
    for (int i = 0; i < 100; ++i) value->Update(0.016f);  // warm up
    lua_gc(env.state(), LUA_GCSTOP);
    long before = counter.allocations;
    for (int i = 0; i < 10000; ++i) value->Update(0.016f);
    EXPECT_EQ(counter.allocations - before, 0);
    lua_gc(env.state(), LUA_GCRESTART);
}

// A text handed to a script object from the host (KeyDown) is made before
// any protected call exists: running out of memory there used to end the
// process ("error outside any protected call").
TEST(BridgeMemory, ATextForAScriptObjectThatCannotBeMadeIsAnError) {
    support::FailingAllocator allocator;
    script::LuaEnvOptions options;
    options.registry = &support::NoClasses();
    options.alloc = &support::FailingAllocator::Alloc;
    options.allocData = &allocator;
    LuaEnv env(options);
    env.DoString("keys = 0 MainValue = {} function MainValue:KeyDown(k) keys = keys + #k end");
    auto value = env.GetGlobal<std::shared_ptr<LuaMainValue>>("MainValue");
    const std::string key(200, 'k');
    int failures = 0;
    for (long n = 1; n <= 3; ++n) {
        allocator.counted = 0;
        allocator.failAt = n;
        try {
            value->KeyDown(key);
        } catch (const LuaError& e) {
            ++failures;
            EXPECT_STREQ(e.what(), "not enough memory");
        }
        allocator.failAt = 0;
        EXPECT_EQ(lua_gettop(env.state()), 0) << "nothing is left on the stack";
    }
    EXPECT_GT(failures, 0);
    value->KeyDown(key);
    EXPECT_EQ(env.Eval<int>("return keys") % 200, 0);
}

}  // namespace

struct Probe {
    Probe() { ++alive; }
    ~Probe() { --alive; }
    static inline int alive = 0;
};

const script::Registry& ProbeRegistry() {
    static script::Registry r;
    static bool built = [] {
        r.Class<Probe>("test.Probe", "A counted host object.").Constructor<>("A probe.");
        return true;
    }();
    (void)built;
    return r;
}

// A runaway recursion in Update took seconds per failing frame: the
// traceback walked the few hundred thousand levels of the overflowed stack
// once per level it showed. It is an ordinary script error: the message,
// the levels nearest the error, the host objects made on the way released,
// and the next frame runs.
TEST(BridgeInterface, AStackOverflowInUpdateIsAnOrdinaryScriptError) {
    script::LuaEnvOptions options = support::BareLuaEnv();
    options.registry = &ProbeRegistry();
    {
        LuaEnv env(options);
        env.DoString(R"(
            MainValue = { frames = 0 }
            local function dive(depth)
                local probe = CS.test.Probe()
                return dive(depth + 1) + 1
            end
            function MainValue:Update(dt)
                self.frames = self.frames + 1
                if self.frames <= 2 then dive(1) end
            end
        )");
        auto value = env.GetGlobal<std::shared_ptr<LuaMainValue>>("MainValue");
        for (int frame = 1; frame <= 2; ++frame) {
            try {
                value->Update(0.016f);
                ADD_FAILURE() << "no error";
            } catch (const LuaError& e) {
                EXPECT_NE(std::string(e.what()).find("stack overflow"), std::string::npos) << e.what();
                const std::string& tb = e.traceback();
                EXPECT_NE(tb.find("in upvalue 'dive'"), std::string::npos) << tb;
                EXPECT_NE(tb.find("deeper levels not shown"), std::string::npos) << tb;
                EXPECT_LT(tb.size(), 4096u);
            }
        }
        value->Update(0.016f);  // the environment is as usable as before
        EXPECT_EQ(env.Eval<int>("return MainValue.frames"), 3);
        env.DoString("collectgarbage() collectgarbage()");
        EXPECT_EQ(Probe::alive, 0) << "every host object made during the recursion is released";
    }
    EXPECT_EQ(Probe::alive, 0);
}

TEST(BridgeInterface, AShallowErrorKeepsTheWholeTraceback) {
    LuaEnv env(support::BareLuaEnv());
    env.DoString("MainValue = {} function MainValue:Update() local function a() error('boom') end a() end");
    auto value = env.GetGlobal<std::shared_ptr<LuaMainValue>>("MainValue");
    try {
        value->Update(0.f);
        ADD_FAILURE() << "no error";
    } catch (const LuaError& e) {
        EXPECT_NE(e.traceback().find("in local 'a'"), std::string::npos) << e.traceback();
        EXPECT_EQ(e.traceback().find("not shown"), std::string::npos) << e.traceback();
    }
}
