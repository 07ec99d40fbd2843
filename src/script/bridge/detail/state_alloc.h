// The allocator of the bridge's Lua states.
//
// Small blocks go to malloc exactly as with Lua's standard allocator, behind
// one comparison. Blocks of kLargeLuaBlock bytes and more (the string of a
// large frame, a huge table's array) are mappings of their own, and the last
// two of them freed are kept for a while: glibc maps and unmaps every block
// that large afresh, so each 100 MiB string took some 25,000 page faults,
// while a kept mapping gives the next large block pages that are already
// there. The kept blocks are bounded in number, shrunk to the size of a
// smaller large need that takes them (the rest goes back at once), and
// returned to the system once unused for the idle time, so resident memory
// still follows what the scripts hold plus at most the two last large blocks
// for a few seconds. The keeper is one per process (states on any thread share
// it).
#pragma once

#include <chrono>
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

// The same keeper for other large buffers of the process (a frame body),
// so that they too land on warm pages and count against the same bound.
// Sizes are whole pages (LargeBlockBytes rounds up). TakeLargeBlock cuts a
// larger kept block, keeping its tail for ExtendLargeBlock, which grows a
// block taken so with the kept pages right after it and returns the size
// now mapped (from, when there are none: remap then). A given block must be
// one mapping of its own, or a block taken here.
size_t LargeBlockBytes(size_t n);
void* TakeLargeBlock(size_t bytes);  // null when the system has none
size_t ExtendLargeBlock(void* base, size_t from, size_t to);
void GiveLargeBlock(void* base, size_t bytes);

// The large blocks freed and kept for reuse.
struct KeptLuaBlocks {
    size_t count = 0;
    size_t bytes = 0;  // mapped, in all
};
KeptLuaBlocks KeptLargeLuaBlocks();

// Returns every kept block to the system now.
void ReleaseKeptLuaBlocks();

// How long a kept block may stay unused before it is returned (5 s unless set).
void SetKeptLuaBlockIdleTime(std::chrono::milliseconds idle);

}  // namespace script::detail
