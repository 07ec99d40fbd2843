// The per-frame forward Update(deltaTime): through the script-implemented
// interface (LuaMainValueBridge) against the same call made with the raw Lua
// C API (lua_getfield + lua_pcall with a message handler), on the same
// script. Each state counts its allocations; "allocs/call" is measured over
// the timed loop (steady state).
#include "script/bridge/lua_env.h"
#include "host/lua_main_value.h"
#include "script/bridge/registration.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

// Under callgrind, VIRELUNE_BENCH_ITERATIONS=N runs each benchmark exactly N
// iterations in one go, so two runs with different N give the cost of one
// iteration by difference, free of the set-up.
void FixedIterations(benchmark::internal::Benchmark* b) {
    if (const char* n = std::getenv("VIRELUNE_BENCH_ITERATIONS")) b->Iterations(std::atoll(n));
}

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

// A plain table with its functions, and a class-style one whose functions
// live in the metatable's __index table.
constexpr const char* kPlain = "MainValue = { t = 0 } function MainValue.Update(self, dt) self.t = self.t + dt end";
constexpr const char* kClass =
    "local App = {} App.__index = App function App:Update(dt) self.t = self.t + dt end "
    "MainValue = setmetatable({ t = 0 }, App)";

int Traceback(lua_State* L) {
    luaL_traceback(L, L, lua_tostring(L, 1), 1);
    return 1;
}

void Raw(benchmark::State& state, const char* script) {
    Counting counter;
    lua_State* L = lua_newstate(&Counting::Alloc, &counter);
    luaL_openlibs(L);
    if (luaL_dostring(L, script) != LUA_OK) {
        state.SkipWithError(lua_tostring(L, -1));
        return;
    }
    lua_getglobal(L, "MainValue");
    int table = luaL_ref(L, LUA_REGISTRYINDEX);
    auto call = [&] {
        lua_pushcfunction(L, Traceback);
        int handler = lua_gettop(L);
        lua_rawgeti(L, LUA_REGISTRYINDEX, table);
        lua_getfield(L, -1, "Update");
        lua_insert(L, -2);
        lua_pushnumber(L, 0.016f);
        if (lua_pcall(L, 2, 0, handler) != LUA_OK) std::abort();
        lua_settop(L, handler - 1);
    };
    for (int i = 0; i < 1000; ++i) call();
    long before = counter.allocations;
    long calls = 0;
    for (auto _ : state) {
        call();
        ++calls;
    }
    state.counters["allocs/call"] = calls ? double(counter.allocations - before) / double(calls) : 0;
    lua_close(L);
}

void Bridge(benchmark::State& state, const char* script) {
    static script::Registry none;
    Counting counter;
    script::LuaEnvOptions o;
    o.registry = &none;
    o.alloc = &Counting::Alloc;
    o.allocData = &counter;
    script::LuaEnv env(o);
    env.DoString(script);
    auto value = env.GetGlobal<std::shared_ptr<LuaMainValue>>("MainValue");
    for (int i = 0; i < 1000; ++i) value->Update(0.016f);
    long before = counter.allocations;
    long calls = 0;
    for (auto _ : state) {
        value->Update(0.016f);
        ++calls;
    }
    state.counters["allocs/call"] = calls ? double(counter.allocations - before) / double(calls) : 0;
}

void BM_Update_RawCApi_PlainTable(benchmark::State& s) { Raw(s, kPlain); }
void BM_Update_Bridge_PlainTable(benchmark::State& s) { Bridge(s, kPlain); }
void BM_Update_RawCApi_ClassTable(benchmark::State& s) { Raw(s, kClass); }
void BM_Update_Bridge_ClassTable(benchmark::State& s) { Bridge(s, kClass); }

BENCHMARK(BM_Update_RawCApi_PlainTable)->Apply(FixedIterations);
BENCHMARK(BM_Update_Bridge_PlainTable)->Apply(FixedIterations);
BENCHMARK(BM_Update_RawCApi_ClassTable)->Apply(FixedIterations);
BENCHMARK(BM_Update_Bridge_ClassTable)->Apply(FixedIterations);

}  // namespace

BENCHMARK_MAIN();
