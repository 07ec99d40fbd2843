// A Lua allocator that fails every allocation from the armed one on, for the
// tests of running out of memory inside the bridge.
#pragma once

#include <cstddef>
#include <cstdlib>

namespace support {

// Growing allocations only fail: Lua takes shrinking as never failing. A
// single failure would be mended by the emergency collection Lua runs before
// it gives up, so every one after the armed one fails too.
struct FailingAllocator {
    long counted = 0;
    long failAt = 0;  // 0: never
    static void* Alloc(void* ud, void* ptr, std::size_t osize, std::size_t nsize) {
        auto* self = static_cast<FailingAllocator*>(ud);
        if (nsize == 0) {
            std::free(ptr);
            return nullptr;
        }
        if (self->failAt > 0 && (ptr == nullptr || nsize > osize) && ++self->counted >= self->failAt) return nullptr;
        return std::realloc(ptr, nsize);
    }
};

}  // namespace support
