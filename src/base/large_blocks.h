// The process's keeper of large memory blocks.
//
// glibc maps and unmaps every block of several MiB afresh, so each large
// buffer of the process (a large frame's body, the Lua string made of it)
// used to land on fresh pages, some 25,000 page faults per 100 MiB. Blocks
// handed out here are mappings of their own, and the last two given back are
// kept for a while, so the next large buffer gets pages that are already
// there. The kept blocks are bounded in number, cut to the size of a smaller
// need that takes them (the rest goes back at once), and returned to the
// system once unused for the idle time, so resident memory still follows what
// the process holds plus at most the two last large blocks for a few seconds.
// Safe from any thread.
#pragma once

#include <chrono>
#include <cstddef>

namespace base {

// Sizes here are whole pages: the size of the mapping that holds n bytes.
size_t LargeBlockBytes(size_t n);

// A mapping of LargeBlockBytes(bytes), kept or fresh; null when the system
// has none. A larger kept block is cut to size: its tail goes back at once,
// or with `keepTail` stays kept for a buffer that will grow into it
// (ExtendLargeBlock).
void* TakeLargeBlock(size_t bytes, bool keepTail);

// Grows the mapping [base, base + from) towards `to` bytes with the kept
// block that starts right at its end, if there is one; returns the size now
// mapped at base (from, when there is none: remap then).
size_t ExtendLargeBlock(void* base, size_t from, size_t to);

// Takes back a block of `bytes` (whole pages): one mapping of its own, or a
// block taken here. The oldest kept one is unmapped if there is no room.
void GiveLargeBlock(void* base, size_t bytes);

// The blocks given back and kept for reuse.
struct KeptBlocks {
    size_t count = 0;
    size_t bytes = 0;  // mapped, in all
};
KeptBlocks KeptLargeBlocks();

// Returns every kept block to the system now.
void ReleaseKeptLargeBlocks();

// How long a kept block may stay unused before it is returned (5 s unless set).
void SetKeptLargeBlockIdleTime(std::chrono::milliseconds idle);

}  // namespace base
