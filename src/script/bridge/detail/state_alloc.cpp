// Large blocks are the process's kept mappings (base/large_blocks.h); their
// kind follows from the size alone (Lua passes the exact old size with every
// call), so no header is needed and a block moves between Lua's hands and the
// keeper as it is.
#include "script/bridge/detail/state_alloc.h"

#include "base/large_blocks.h"

#include <lua.hpp>
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace script::detail {

namespace {

void* LargeRealloc(void* ptr, size_t old, size_t nsize) {
    if (nsize == 0) {
        base::GiveLargeBlock(ptr, base::LargeBlockBytes(old));
        return nullptr;
    }
    if (nsize < kLargeLuaBlock) {  // a large block shrinks into malloc's heap
        void* p = std::malloc(nsize);
        if (!p) return nullptr;
        std::memcpy(p, ptr, nsize);
        base::GiveLargeBlock(ptr, base::LargeBlockBytes(old));
        return p;
    }
    if (old < kLargeLuaBlock) {
        void* p = base::TakeLargeBlock(nsize, false);
        if (!p) return nullptr;
        if (ptr) {
            std::memcpy(p, ptr, old);
            std::free(ptr);
        }
        return p;
    }
    const size_t from = base::LargeBlockBytes(old), to = base::LargeBlockBytes(nsize);
    if (from == to) return ptr;
    void* p = ::mremap(ptr, from, to, MREMAP_MAYMOVE);
    if (p != MAP_FAILED) return p;
    // Remapping can fail where a fresh block would not (the count of
    // mappings, a range split by advice): copy then.
    p = base::TakeLargeBlock(to, false);
    if (!p) return nullptr;
    std::memcpy(p, ptr, std::min(old, nsize));
    base::GiveLargeBlock(ptr, from);
    return p;
}

// Kept out of line, so that the small path stays a test and a tail call.
[[gnu::noinline, gnu::cold]] void* CountedLargeRealloc(void* ud, void* ptr, size_t osize, size_t nsize) {
    const size_t old = ptr ? osize : 0;  // with no block, osize is the kind of object
    void* p = LargeRealloc(ptr, old, nsize);
    if (ud && (p || nsize == 0)) {
        size_t& large = static_cast<StateAllocCount*>(ud)->largeBytes;
        if (old >= kLargeLuaBlock) large -= old;
        if (nsize >= kLargeLuaBlock) large += nsize;
    }
    return p;
}

}  // namespace

void MakeRoomForLargeString(lua_State* L, size_t bytes) {
    void* ud = nullptr;
    if (lua_getallocf(L, &ud) != StateAlloc || !ud) return;
    const size_t large = static_cast<const StateAllocCount*>(ud)->largeBytes;
    // Not 1 in a finalizer (where every request is refused) or when stopped.
    if (large == 0 || lua_gc(L, LUA_GCISRUNNING) != 1) return;
    const size_t heap =
        static_cast<size_t>(lua_gc(L, LUA_GCCOUNT)) * 1024 + static_cast<size_t>(lua_gc(L, LUA_GCCOUNTB));
    if (heap - std::min(heap, large) > bytes) return;
    lua_gc(L, LUA_GCCOLLECT);
}

void* StateAlloc(void* ud, void* ptr, size_t osize, size_t nsize) noexcept {
    // With no block, osize is an object kind (below 10), so this is the
    // small path exactly when neither the old nor the new size is large.
    if ((osize | nsize) < kLargeLuaBlock) [[likely]] {
        if (nsize == 0) {
            std::free(ptr);
            return nullptr;
        }
        return std::realloc(ptr, nsize);
    }
    return CountedLargeRealloc(ud, ptr, osize, nsize);
}

}  // namespace script::detail
