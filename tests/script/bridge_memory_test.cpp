// Running out of memory inside bridge calls: every allocation of a few calls
// is made to fail in turn. Each failure is an ordinary script error, the
// state stays usable, and no host object is left behind (a Lua error that
// skipped a C++ destructor would leave its heap memory allocated).
#include "script/bridge/lua_env.h"
#include "script/bridge/registration.h"
#include "base/action.h"
#include "support/failing_allocator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <tuple>
#include <vector>

// Live C++ heap blocks of this program: a leak shows as a count that does not
// come back down.
namespace {
std::atomic<long> liveBlocks{0};
}

void* operator new(std::size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    ++liveBlocks;
    return p;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    --liveBlocks;
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using script::LuaEnv;
using script::LuaError;

using support::FailingAllocator;

struct Tools {};

const script::Registry& ToolRegistry() {
    static script::Registry r;
    static bool built = [] {
        r.Class<Tools>("test.Tools", "Calls that copy texts both ways.")
            .Static("Echo", "The text back.", [](std::string s) { return s + s; })
            .Static("EchoView", "The text back, read in place.", [](std::string_view s) { return std::string(s); })
            .Static("Pair", "Two results.", [] { return std::make_tuple(7, std::string(80, 'p')); })
            .Static("Join", "Parts joined.",
                    [](script::VarArgs<std::string> parts) {
                        std::string out;
                        for (const auto& p : parts) out += p;
                        return out;
                    })
            .Static("List", "Texts.", [] { return std::vector<std::string>(5, std::string(40, 'l')); })
            .Static("Call", "Calls back with a text.", [](Action<std::string> fn) { fn(std::string(60, 'c')); });
        return true;
    }();
    (void)built;
    return r;
}

constexpr const char* kCalls = R"(
    local T = CS.test.Tools
    local s = T.Echo(string.rep('x', 100))
    local a, b = T.Pair()
    local j = T.Join('a', 12, string.rep('y', 50), 3.5)
    local l = T.List()
    T.Call(function(x) got = x end)
    local v = T.EchoView(12345) .. T.EchoView(0.25) .. T.EchoView('in place')
    return #s + a + #b + #j + #l + #got + #v
)";

TEST(BridgeMemory, EveryFailedAllocationInBridgeCallsIsAScriptErrorAndLeaksNothing) {
    FailingAllocator allocator;
    script::LuaEnvOptions options;
    options.registry = &ToolRegistry();
    options.alloc = &FailingAllocator::Alloc;
    options.allocData = &allocator;
    LuaEnv env(options);
    const int expected = env.Eval<int>(kCalls);
    env.DoString("collectgarbage() collectgarbage()");
    const long baseline = liveBlocks;

    int failures = 0;
    for (long n = 1;; ++n) {
        allocator.counted = 0;
        allocator.failAt = n;
        bool failed = false;
        try {
            int got = env.Eval<int>(kCalls);
            EXPECT_EQ(got, expected) << "allocation " << n;
        } catch (const LuaError&) {
            failed = true;
        }
        const bool reached = allocator.counted >= n;
        allocator.failAt = 0;
        ASSERT_EQ(env.Eval<int>("return 40 + 2"), 42) << "allocation " << n << ": the state is unusable";
        env.DoString("got = nil collectgarbage() collectgarbage()");
        EXPECT_EQ(liveBlocks - baseline, 0) << "allocation " << n << " failed: host memory left behind";
        if (failed) ++failures;
        if (!reached) break;  // the calls needed fewer allocations: every one has failed once
        ASSERT_LT(n, 100000);
    }
    EXPECT_GT(failures, 10);
}

}  // namespace

namespace {

// A number given for a text is written as tostring() writes it (the bridge
// writes it itself, so that no Lua string is made while arguments convert).
TEST(BridgeMemory, NumbersGivenForTextsReadAsTostringWritesThem) {
    script::LuaEnvOptions options;
    options.registry = &ToolRegistry();
    LuaEnv env(options);
    for (const char* value : {"12", "-7", "2.0", "3.5", "1e100", "-0.0", "2^63", "1/0", "-1/0", "0.1",
                              "math.mininteger", "123456789012345678"}) {
        SCOPED_TRACE(value);
        std::string code = std::string("local v = ") + value + " return CS.test.Tools.Join(v) == tostring(v)";
        EXPECT_TRUE(env.Eval<bool>(code)) << env.Eval<std::string>(std::string("return tostring(") + value + ")");
    }
}

}  // namespace
