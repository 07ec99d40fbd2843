// The Lua states' allocator: Lua's realloc contract across the small and
// the large kind of block, the bounded keeping of freed large blocks, and a
// state running on it.
#include "script/bridge/detail/state_alloc.h"

#include "base/large_blocks.h"
#include "support/bare_lua_env.h"
#include "script/bridge/lua_env.h"

#include <gtest/gtest.h>
#include <lua.hpp>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using base::KeptLargeBlocks;
using script::detail::kLargeLuaBlock;
using script::detail::StateAlloc;
using script::detail::StateAllocCount;

constexpr size_t kMiB = size_t{1} << 20;

void Fill(void* p, size_t n, uint8_t seed) {
    auto* b = static_cast<uint8_t*>(p);
    for (size_t i = 0; i < n; i += 4093) b[i] = static_cast<uint8_t>(seed + i / 4093);
    if (n) b[n - 1] = static_cast<uint8_t>(seed ^ 0x5a);
}

// Whether the first n bytes still read as Fill(p, filled, seed) wrote them.
bool Holds(const void* p, size_t n, size_t filled, uint8_t seed) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; i += 4093)
        if (b[i] != static_cast<uint8_t>(seed + i / 4093)) return false;
    return n < filled || b[filled - 1] == static_cast<uint8_t>(seed ^ 0x5a);
}

class StateAllocTest : public ::testing::Test {
protected:
    void SetUp() override {
        base::SetKeptLargeBlockIdleTime(std::chrono::seconds(5));
        base::ReleaseKeptLargeBlocks();
    }
    void TearDown() override { base::ReleaseKeptLargeBlocks(); }
};

// One block walked through every transition between the two kinds; each
// step keeps the bytes both sizes share.
TEST_F(StateAllocTest, ResizingKeepsTheContentAcrossBothKinds) {
    const std::vector<size_t> sizes = {
        100, 3 * kMiB, kLargeLuaBlock, kLargeLuaBlock + 1, 40 * kMiB, 9 * kMiB, kLargeLuaBlock - 1, 64, kLargeLuaBlock,
        200};
    void* p = StateAlloc(nullptr, nullptr, LUA_TSTRING, sizes[0]);
    ASSERT_NE(p, nullptr);
    Fill(p, sizes[0], 7);
    size_t filled = sizes[0];
    for (size_t i = 1; i < sizes.size(); ++i) {
        void* q = StateAlloc(nullptr, p, sizes[i - 1], sizes[i]);
        ASSERT_NE(q, nullptr) << "step " << i;
        const size_t kept = std::min(filled, sizes[i]);
        EXPECT_TRUE(Holds(q, kept, filled, 7)) << "step " << i << ": " << sizes[i - 1] << " -> " << sizes[i];
        // The whole new size is writable.
        Fill(q, sizes[i], 7);
        filled = sizes[i];
        p = q;
    }
    EXPECT_EQ(StateAlloc(nullptr, p, sizes.back(), 0), nullptr);
    EXPECT_EQ(StateAlloc(nullptr, nullptr, 0, 0), nullptr);  // freeing nothing is allowed
}

// Failures return null and leave the old block whole and usable.
TEST_F(StateAllocTest, AFailedRequestKeepsTheOldBlock) {
    const size_t impossible = SIZE_MAX / 2;
    EXPECT_EQ(StateAlloc(nullptr, nullptr, LUA_TTABLE, impossible), nullptr);
    for (size_t from : {size_t{512}, 6 * kMiB}) {
        void* p = StateAlloc(nullptr, nullptr, LUA_TSTRING, from);
        ASSERT_NE(p, nullptr);
        Fill(p, from, 3);
        EXPECT_EQ(StateAlloc(nullptr, p, from, impossible), nullptr) << from;
        EXPECT_TRUE(Holds(p, from, from, 3)) << from;
        void* q = StateAlloc(nullptr, p, from, from * 2);
        ASSERT_NE(q, nullptr);
        EXPECT_TRUE(Holds(q, from, from, 3)) << from;
        StateAlloc(nullptr, q, from * 2, 0);
    }
}

// A freed large block serves the next large need on the same pages; a
// smaller need takes it shrunk, so nothing beyond the need stays mapped.
TEST_F(StateAllocTest, AFreedLargeBlockIsReusedAndShrunkToASmallerNeed) {
    void* p = StateAlloc(nullptr, nullptr, LUA_TSTRING, 20 * kMiB);
    ASSERT_NE(p, nullptr);
    Fill(p, 20 * kMiB, 1);
    StateAlloc(nullptr, p, 20 * kMiB, 0);
    EXPECT_EQ(KeptLargeBlocks().count, 1u);
    EXPECT_GE(KeptLargeBlocks().bytes, 20 * kMiB);

    void* q = StateAlloc(nullptr, nullptr, LUA_TSTRING, 20 * kMiB);
    EXPECT_EQ(q, p);
    EXPECT_EQ(KeptLargeBlocks().count, 0u);
    StateAlloc(nullptr, q, 20 * kMiB, 0);

    void* r = StateAlloc(nullptr, nullptr, LUA_TSTRING, 5 * kMiB);
    EXPECT_EQ(r, p);
    EXPECT_EQ(KeptLargeBlocks().count, 0u);
    StateAlloc(nullptr, r, 5 * kMiB, 0);
    EXPECT_LT(KeptLargeBlocks().bytes, 6 * kMiB);

    // A larger need grows a kept block rather than mapping another.
    void* s = StateAlloc(nullptr, nullptr, LUA_TSTRING, 30 * kMiB);
    ASSERT_NE(s, nullptr);
    Fill(s, 30 * kMiB, 2);
    EXPECT_EQ(KeptLargeBlocks().count, 0u);
    StateAlloc(nullptr, s, 30 * kMiB, 0);
}

// At most two freed blocks are kept, the newest ones, and an unused one is
// returned after the idle time; small blocks are never kept.
TEST_F(StateAllocTest, KeepingIsBoundedInCountAndTime) {
    std::vector<void*> blocks;
    for (size_t mib : {5, 6, 7}) blocks.push_back(StateAlloc(nullptr, nullptr, LUA_TSTRING, mib * kMiB));
    for (size_t i = 0; i < blocks.size(); ++i) StateAlloc(nullptr, blocks[i], (5 + i) * kMiB, 0);
    EXPECT_EQ(KeptLargeBlocks().count, 2u);
    EXPECT_EQ(KeptLargeBlocks().bytes, 13 * kMiB);

    void* small = StateAlloc(nullptr, nullptr, LUA_TSTRING, kLargeLuaBlock - 1);
    StateAlloc(nullptr, small, kLargeLuaBlock - 1, 0);
    EXPECT_EQ(KeptLargeBlocks().count, 2u);

    base::SetKeptLargeBlockIdleTime(std::chrono::milliseconds(20));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (KeptLargeBlocks().count > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(KeptLargeBlocks().count, 0u);
    EXPECT_EQ(KeptLargeBlocks().bytes, 0u);
}

// A state on the allocator: large strings and a table whose array crosses
// into a mapping and back, collected and made again.
TEST_F(StateAllocTest, AStateRunsOnIt) {
    lua_State* L = lua_newstate(StateAlloc, nullptr);
    ASSERT_NE(L, nullptr);
    luaL_openlibs(L);
    const char* script = R"(
        for round = 1, 3 do
            local s = string.rep("ab", 3 * 1024 * 1024) .. round
            assert(#s == 6 * 1024 * 1024 + 1 and s:sub(-3) == "ab" .. round)
            local t = {}
            for i = 1, 700000 do t[i] = i end
            assert(t[700000] == 700000)
            t = nil
            s = nil
            collectgarbage()
        end
        return "done"
    )";
    ASSERT_EQ(luaL_dostring(L, script), LUA_OK) << lua_tostring(L, -1);
    EXPECT_STREQ(lua_tostring(L, -1), "done");
    lua_close(L);
    EXPECT_GE(KeptLargeBlocks().count, 1u);
}

// Before a large string is made, the garbage of earlier large strings is
// collected when the state's other objects are no larger than the new
// string, and only then. The collector's own cycles are put far off, so
// what is freed was freed by the rule.
TEST_F(StateAllocTest, ALargeStringFirstCollectsTheLargeGarbageOnlyWhenThatIsCheap) {
    struct Case {
        const char* what;
        const char* script;  // runs before the new string's turn
        size_t newString;
        bool collected;
    };
    const Case cases[] = {
        {"an earlier frame's string, dropped", "local s = string.rep('a', 8 << 20)", 8 << 20, true},
        {"the same string still held", "kept = string.rep('a', 8 << 20)", 8 << 20, false},
        {"other objects larger than the new string",
         "local s = string.rep('a', 8 << 20) others = {} for i = 1, 200000 do others[i] = {i} end", 4 << 20, false},
        {"the collector stopped by the script", "local s = string.rep('a', 8 << 20) collectgarbage('stop')", 8 << 20,
         false},
        {"a new string under the large size", "local s = string.rep('a', 8 << 20)", kLargeLuaBlock - 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StateAllocCount count;
        lua_State* L = lua_newstate(StateAlloc, &count);
        ASSERT_NE(L, nullptr);
        luaL_openlibs(L);
        ASSERT_EQ(luaL_dostring(L, "collectgarbage('incremental', 1000, 100)"), LUA_OK);
        ASSERT_EQ(luaL_dostring(L, c.script), LUA_OK) << lua_tostring(L, -1);
        const size_t before = count.largeBytes;
        ASSERT_GE(before, size_t{8} << 20);
        script::detail::BeforeString(L, c.newString);
        if (c.collected) EXPECT_EQ(count.largeBytes, 0u);
        else EXPECT_EQ(count.largeBytes, before);
        if (!c.collected && std::string(c.script).find("kept") != std::string::npos) {
            lua_getglobal(L, "kept");
            size_t n = 0;
            const char* kept = lua_tolstring(L, -1, &n);
            EXPECT_EQ(std::string(kept, n), std::string(8 << 20, 'a'));
            lua_pop(L, 1);
        }
        lua_close(L);
        EXPECT_EQ(count.largeBytes, 0u) << "every large block counted back";
    }
}

// The host's large string arguments take that path: a script handed one
// large frame after another holds one of them, not two or three.
TEST_F(StateAllocTest, LargeFramesHandedToAScriptOneAfterAnotherHoldOne) {
    script::LuaEnv env(support::BareLuaEnv());
    env.DoString(R"(
        collectgarbage('incremental', 1000, 100)
        total = 0
        function onFrame(payload) total = total + #payload end
    )");
    auto onFrame = env.GetGlobal<script::LuaFunction>("onFrame");
    const std::string frame(16 << 20, 'f');
    for (int i = 0; i < 4; ++i) onFrame.Call<void>(std::string_view(frame));
    EXPECT_EQ(env.GetGlobal<int64_t>("total"), int64_t{4} * (16 << 20));
    const double heapMiB = env.Eval<double>("return collectgarbage('count') / 1024");
    EXPECT_LT(heapMiB, 20.0);
}

}  // namespace
