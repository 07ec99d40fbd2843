// A block's mapping is always exactly its size rounded up to whole pages, so
// a block needs no header and moves between its user and the keeper as it is.
// The keeper's lock is held only around its own bookkeeping: mapping,
// remapping and unmapping all happen outside it.
#include "base/large_blocks.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace base {

namespace {

using Clock = std::chrono::steady_clock;

size_t PageSize() {
    static const size_t page = [] {
        long n = ::sysconf(_SC_PAGESIZE);
        return n > 0 ? static_cast<size_t>(n) : size_t{4096};
    }();
    return page;
}

size_t Mapped(size_t n) { return (n + PageSize() - 1) & ~(PageSize() - 1); }

void* MapFresh(size_t bytes) {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

class Keeper {
public:
    // Never destroyed: a state closed by a static destructor still frees into it.
    static Keeper& Instance() {
        static Keeper* keeper = new Keeper;
        return *keeper;
    }

    // A mapping of exactly `bytes` (page multiple), kept or fresh; null when
    // the system has none. A larger kept block is cut to size: its tail is
    // given back at once, or with `keepTail` stays kept, for a buffer that
    // grows into it (Extend).
    void* Take(size_t bytes, bool keepTail) {
        Kept block;
        {
            std::lock_guard lock(mutex_);
            // The smallest that is large enough, else the largest: growing it
            // keeps its warm pages and maps only the rest.
            size_t pick = count_;
            for (size_t i = 0; i < count_; ++i) {
                if (pick == count_ || Better(kept_[i].bytes, kept_[pick].bytes, bytes)) pick = i;
            }
            if (pick < count_) {
                if (keepTail && kept_[pick].bytes > bytes) {
                    void* head = kept_[pick].base;
                    kept_[pick].base = static_cast<char*>(head) + bytes;
                    kept_[pick].bytes -= bytes;
                    return head;
                }
                block = kept_[pick];
                for (size_t i = pick + 1; i < count_; ++i) kept_[i - 1] = kept_[i];
                --count_;
            }
        }
        if (!block.base) return MapFresh(bytes);
        if (block.bytes == bytes) return block.base;
        if (block.bytes > bytes) {
            ::munmap(static_cast<char*>(block.base) + bytes, block.bytes - bytes);
            return block.base;
        }
        void* p = ::mremap(block.base, block.bytes, bytes, MREMAP_MAYMOVE);
        if (p != MAP_FAILED) return p;
        ::munmap(block.base, block.bytes);
        return MapFresh(bytes);
    }

    // Grows the mapping [base, base + from) towards `to` bytes with the kept
    // block that starts right at its end, if there is one; returns the size
    // now mapped at base.
    size_t Extend(void* base, size_t from, size_t to) {
        void* end = static_cast<char*>(base) + from;
        std::lock_guard lock(mutex_);
        for (size_t i = 0; i < count_; ++i) {
            if (kept_[i].base != end) continue;
            const size_t take = std::min(kept_[i].bytes, to - from);
            kept_[i].base = static_cast<char*>(end) + take;
            kept_[i].bytes -= take;
            if (kept_[i].bytes == 0) {
                for (size_t j = i + 1; j < count_; ++j) kept_[j - 1] = kept_[j];
                --count_;
            }
            return from + take;
        }
        return from;
    }

    // Takes back a freed mapping of `bytes`; the oldest kept one goes if
    // there is no room.
    void Give(void* base, size_t bytes) {
        Kept evicted{};
        {
            std::lock_guard lock(mutex_);
            if (!StartReaperLocked()) {
                evicted = {base, bytes, {}};
            } else {
                if (count_ == kept_.size()) {
                    evicted = kept_[0];
                    for (size_t i = 1; i < count_; ++i) kept_[i - 1] = kept_[i];
                    --count_;
                }
                kept_[count_++] = {base, bytes, Clock::now()};
                wake_.notify_one();
            }
        }
        if (evicted.base) ::munmap(evicted.base, evicted.bytes);
    }

    KeptBlocks Stats() {
        std::lock_guard lock(mutex_);
        KeptBlocks stats;
        stats.count = count_;
        for (size_t i = 0; i < count_; ++i) stats.bytes += kept_[i].bytes;
        return stats;
    }

    void ReleaseAll() { Release(Clock::time_point::max()); }

    void SetIdle(Clock::duration idle) {
        std::lock_guard lock(mutex_);
        idle_ = idle;
        wake_.notify_one();
    }

private:
    // For a need of `bytes`: whether a kept block of `a` bytes serves better than one of `b`.
    static bool Better(size_t a, size_t b, size_t bytes) {
        if ((a >= bytes) != (b >= bytes)) return a >= bytes;
        return a >= bytes ? a < b : a > b;
    }

    struct Kept {
        void* base = nullptr;
        size_t bytes = 0;
        Clock::time_point since;
    };

    // Returns every block kept since before `cutoff` (oldest first, so they are a prefix).
    void Release(Clock::time_point cutoff) {
        std::array<Kept, 2> gone{};
        size_t n = 0;
        {
            std::lock_guard lock(mutex_);
            while (n < count_ && (cutoff == Clock::time_point::max() || kept_[n].since <= cutoff)) {
                gone[n] = kept_[n];
                ++n;
            }
            for (size_t i = n; i < count_; ++i) kept_[i - n] = kept_[i];
            count_ -= n;
        }
        for (size_t i = 0; i < n; ++i) ::munmap(gone[i].base, gone[i].bytes);
    }

    // The reaper is started with the first kept block; without it nothing is
    // kept, so an unused block can never stay for good.
    bool StartReaperLocked() {
        if (reaperStarted_) return true;
        try {
            std::thread([this] { Reap(); }).detach();
            reaperStarted_ = true;
        } catch (...) {}
        return reaperStarted_;
    }

    void Reap() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (count_ == 0) {
                wake_.wait(lock);
                continue;
            }
            const Clock::time_point due = kept_[0].since + idle_;
            if (Clock::now() < due) {
                wake_.wait_until(lock, due);
                continue;
            }
            const Clock::time_point cutoff = Clock::now() - idle_;
            lock.unlock();
            Release(cutoff);
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::array<Kept, 2> kept_{};  // oldest first
    size_t count_ = 0;
    bool reaperStarted_ = false;
    Clock::duration idle_ = std::chrono::seconds(5);
};

}  // namespace

size_t LargeBlockBytes(size_t n) { return Mapped(n); }

void* TakeLargeBlock(size_t bytes, bool keepTail) { return Keeper::Instance().Take(Mapped(bytes), keepTail); }

size_t ExtendLargeBlock(void* base, size_t from, size_t to) { return Keeper::Instance().Extend(base, from, to); }

void GiveLargeBlock(void* base, size_t bytes) {
    if (base) Keeper::Instance().Give(base, bytes);
}

KeptBlocks KeptLargeBlocks() { return Keeper::Instance().Stats(); }

void ReleaseKeptLargeBlocks() { Keeper::Instance().ReleaseAll(); }

void SetKeptLargeBlockIdleTime(std::chrono::milliseconds idle) { Keeper::Instance().SetIdle(idle); }

}  // namespace base
