// The allocator of the bridge's Lua states.
//
// Small blocks go to malloc exactly as with Lua's standard allocator, behind
// one comparison. Blocks of kLargeLuaBlock bytes and more (the string of a
// large frame, a huge table's array) come from and go back to the process's
// keeper of large blocks (base/large_blocks.h), so a large string after
// another lands on pages already there.
#pragma once

#include <cstddef>

struct lua_State;

namespace script::detail {

// Blocks from this size on are mappings of their own. Below it malloc's heap
// already reuses its pages.
inline constexpr size_t kLargeLuaBlock = size_t{4} << 20;

// What the allocator counts for its state (its `ud`, which may be null).
struct StateAllocCount {
    size_t largeBytes = 0;  // in blocks of kLargeLuaBlock and more
};

// A lua_Alloc with the semantics Lua requires: nsize 0 frees (ptr may be
// null), otherwise the block is resized or moved keeping its first
// min(osize, nsize) bytes, and a failure returns null leaving the old block
// as it was. `ud`, when not null, is the state's StateAllocCount.
void* StateAlloc(void* ud, void* ptr, size_t osize, size_t nsize) noexcept;

// Before a string of `bytes` is made in L. The collector frees an earlier
// large string only once a whole cycle has passed, usually after the next
// one is made, so large frames one after another each land on fresh pages
// and hold two or three strings' worth of memory. When L already holds
// large blocks and its other objects come to no more than the new string, a
// full collection first costs no more than making the string, and gives the
// large strings that are garbage back for it to reuse. Does nothing in a
// finalizer, with the collector stopped by the script, or in a state that
// has another allocator.
void MakeRoomForLargeString(lua_State* L, size_t bytes);

inline void BeforeString(lua_State* L, size_t bytes) {
    if (bytes >= kLargeLuaBlock) [[unlikely]]
        MakeRoomForLargeString(L, bytes);
}

}  // namespace script::detail
