// The allocator of the bridge's Lua states.
//
// Small blocks go to malloc exactly as with Lua's standard allocator, behind
// one comparison. Blocks of kLargeLuaBlock bytes and more (the string of a
// large frame, a huge table's array) come from and go back to the process's
// keeper of large blocks (base/large_blocks.h), so a large string after
// another lands on pages already there.
#pragma once

#include <cstddef>

namespace script::detail {

// Blocks from this size on are mappings of their own. Below it malloc's heap
// already reuses its pages.
inline constexpr size_t kLargeLuaBlock = size_t{4} << 20;

// A lua_Alloc with the semantics Lua requires: nsize 0 frees (ptr may be
// null), otherwise the block is resized or moved keeping its first
// min(osize, nsize) bytes, and a failure returns null leaving the old block
// as it was. `ud` is unused.
void* StateAlloc(void* ud, void* ptr, size_t osize, size_t nsize) noexcept;

}  // namespace script::detail
