// A static host call from Lua, CS.UnityHelper.MD5String("x"), through the
// bridge's registration, against plain lua_CFunctions registered directly
// that do the same work: one calls the same UnityHelper::MD5String, one does
// the OpenSSL MD5 itself into a stack buffer. Each benchmark iteration runs a
// script loop of 1000 calls written the way a script author would write it.
// The empty call is measured against a plain lua_CFunction twice: as a
// global, and at the same depth under CS as the bound one; and once more as
// a hot loop is written, the function kept in a local, against a plain
// lua_CFunction kept in a local: the bridge's own fixed cost per call. The
// empty call is measured once more with its text parameter a
// std::string_view, which reads the Lua string in place.
#include "script/bridge/lua_env.h"
#include "script/bridge/registration.h"
#include "unity_helper/unity_helper.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <openssl/evp.h>

namespace {

// Under callgrind, VIRELUNE_BENCH_ITERATIONS=N runs each benchmark exactly N
// iterations in one go, so two runs with different N give the cost of one
// iteration by difference, free of the set-up.
void FixedIterations(benchmark::internal::Benchmark* b) {
    if (const char* n = std::getenv("VIRELUNE_BENCH_ITERATIONS")) b->Iterations(std::atoll(n));
}

constexpr int kCallsPerIteration = 1000;

int RawSameCall(lua_State* L) {
    size_t n = 0;
    const char* s = luaL_checklstring(L, 1, &n);
    std::string hex = UnityHelper::MD5String(std::string_view(s, n));
    lua_pushlstring(L, hex.data(), hex.size());
    return 1;
}

int RawOpenSsl(lua_State* L) {
    size_t n = 0;
    const char* s = luaL_checklstring(L, 1, &n);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    EVP_DigestUpdate(ctx, s, n);
    EVP_DigestFinal_ex(ctx, digest, &len);
    EVP_MD_CTX_free(ctx);
    static const char kHex[] = "0123456789abcdef";
    char out[2 * EVP_MAX_MD_SIZE];
    for (unsigned int i = 0; i < len; ++i) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 15];
    }
    lua_pushlstring(L, out, 2 * len);
    return 1;
}

void Run(benchmark::State& state, script::LuaEnv& env, const char* loop) {
    auto fn = env.Eval<script::LuaFunction>(loop);
    fn.Call(kCallsPerIteration);  // warm up, and check it works
    for (auto _ : state) fn.Call(kCallsPerIteration);
    state.SetItemsProcessed(state.iterations() * kCallsPerIteration);
}

void BM_MD5String_Bridge(benchmark::State& state) {
    script::LuaEnv env;  // every registered class, UnityHelper included
    Run(state, env, "return function(n) for i = 1, n do CS.UnityHelper.MD5String('x') end end");
}

void BM_MD5String_RawSameCall(benchmark::State& state) {
    script::LuaEnv env;
    lua_register(env.state(), "md5raw", RawSameCall);
    Run(state, env, "return function(n) for i = 1, n do md5raw('x') end end");
}

void BM_MD5String_RawOpenSsl(benchmark::State& state) {
    script::LuaEnv env;
    lua_register(env.state(), "md5raw", RawOpenSsl);
    Run(state, env, "return function(n) for i = 1, n do md5raw('x') end end");
}

const script::Registry& EmptyRegistry() {
    static script::Registry r;
    static bool once = [] {
        struct Empty {};
        r.Class<Empty>("bench.Empty", "An empty call.")
            .Static("Call", "Nothing.", [](std::string) { return 0; })
            .Static("CallView", "Nothing, the text read in place.", [](std::string_view) { return 0; });
        return true;
    }();
    (void)once;
    return r;
}

// `loop` in an environment holding only the empty calls.
void RunEmpty(benchmark::State& state, const char* loop) {
    script::LuaEnvOptions o;
    o.registry = &EmptyRegistry();
    script::LuaEnv env(o);
    Run(state, env, loop);
}

// The bridge's own cost, with the hashing taken out: an empty static call.
void BM_EmptyStatic_Bridge(benchmark::State& state) {
    RunEmpty(state, "return function(n) for i = 1, n do CS.bench.Empty.Call('x') end end");
}

void BM_EmptyStatic_BridgeLocal(benchmark::State& state) {
    RunEmpty(state, "return function(n) local call = CS.bench.Empty.Call for i = 1, n do call('x') end end");
}

// The same with the parameter as a std::string_view: no text is copied.
void BM_EmptyStatic_BridgeView(benchmark::State& state) {
    RunEmpty(state, "return function(n) for i = 1, n do CS.bench.Empty.CallView('x') end end");
}

void BM_EmptyStatic_BridgeViewLocal(benchmark::State& state) {
    RunEmpty(state, "return function(n) local call = CS.bench.Empty.CallView for i = 1, n do call('x') end end");
}

int RawEmpty(lua_State* L) {
    luaL_checkstring(L, 1);
    lua_pushinteger(L, 0);
    return 1;
}

void BM_EmptyStatic_Raw(benchmark::State& state) {
    static script::Registry none;
    script::LuaEnvOptions o;
    o.registry = &none;
    script::LuaEnv env(o);
    lua_register(env.state(), "emptyraw", RawEmpty);
    Run(state, env, "return function(n) for i = 1, n do emptyraw('x') end end");
}

void BM_EmptyStatic_RawLocal(benchmark::State& state) {
    static script::Registry none;
    script::LuaEnvOptions o;
    o.registry = &none;
    script::LuaEnv env(o);
    lua_register(env.state(), "emptyraw", RawEmpty);
    Run(state, env, "return function(n) local call = emptyraw for i = 1, n do call('x') end end");
}

// The same plain lua_CFunction reached the way a script reaches a bound one,
// through the class's table: CS.bench.Raw.Call('x'). The walk through CS is
// the script's own work, the same for both; what is left is the bridge.
void BM_EmptyStatic_RawSamePath(benchmark::State& state) {
    static script::Registry none;
    script::LuaEnvOptions o;
    o.registry = &none;
    script::LuaEnv env(o);
    env.DoString("CS.bench = { Raw = {} }");
    lua_State* L = env.state();
    lua_getglobal(L, "CS");
    lua_getfield(L, -1, "bench");
    lua_getfield(L, -1, "Raw");
    lua_pushcfunction(L, RawEmpty);
    lua_setfield(L, -2, "Call");
    lua_pop(L, 3);
    Run(state, env, "return function(n) for i = 1, n do CS.bench.Raw.Call('x') end end");
}

BENCHMARK(BM_MD5String_Bridge)->Apply(FixedIterations);
BENCHMARK(BM_MD5String_RawSameCall)->Apply(FixedIterations);
BENCHMARK(BM_MD5String_RawOpenSsl)->Apply(FixedIterations);
BENCHMARK(BM_EmptyStatic_Bridge)->Apply(FixedIterations);
BENCHMARK(BM_EmptyStatic_Raw)->Apply(FixedIterations);
BENCHMARK(BM_EmptyStatic_RawSamePath)->Apply(FixedIterations);
BENCHMARK(BM_EmptyStatic_BridgeLocal)->Apply(FixedIterations);
BENCHMARK(BM_EmptyStatic_RawLocal)->Apply(FixedIterations);
BENCHMARK(BM_EmptyStatic_BridgeView)->Apply(FixedIterations);
BENCHMARK(BM_EmptyStatic_BridgeViewLocal)->Apply(FixedIterations);

}  // namespace

BENCHMARK_MAIN();
