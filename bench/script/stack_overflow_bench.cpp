// A runaway recursion in Update, failing every frame: through the bridge
// (its message handler shows the levels nearest the error) against the same
// failing call made with the raw Lua C API and luaL_traceback as the message
// handler, on the same script.
#include "script/bridge/lua_env.h"
#include "host/lua_main_value.h"
#include "support/bare_lua_env.h"

#include <benchmark/benchmark.h>

namespace {

constexpr const char* kScript =
    "local function dive(n) return dive(n + 1) + 1 end "
    "MainValue = {} function MainValue:Update(dt) dive(1) end";

int Traceback(lua_State* L) {
    luaL_traceback(L, L, lua_tostring(L, 1), 1);
    return 1;
}

void RawWithLuaTraceback(benchmark::State& state) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    if (luaL_dostring(L, kScript) != LUA_OK) {
        state.SkipWithError(lua_tostring(L, -1));
        return;
    }
    for (auto _ : state) {
        lua_pushcfunction(L, Traceback);
        int handler = lua_gettop(L);
        lua_getglobal(L, "MainValue");
        lua_getfield(L, -1, "Update");
        lua_insert(L, -2);
        lua_pushnumber(L, 0.016);
        if (lua_pcall(L, 2, 0, handler) == LUA_OK) state.SkipWithError("no overflow");
        lua_settop(L, handler - 1);
    }
    lua_close(L);
}

void Bridge(benchmark::State& state) {
    script::LuaEnv env(support::BareLuaEnv());
    env.DoString(kScript);
    auto value = env.GetGlobal<std::shared_ptr<LuaMainValue>>("MainValue");
    for (auto _ : state) {
        try {
            value->Update(0.016f);
            state.SkipWithError("no overflow");
        } catch (const script::LuaError&) {}
    }
}

BENCHMARK(RawWithLuaTraceback)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(Bridge)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
