#include "network/frame_extractor.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <sys/mman.h>

#include "network/converter_big_little.h"

namespace network {

namespace {
// First allocation for a new body: enough for typical messages in one go,
// small enough that a lying header costs nothing worth mentioning.
constexpr size_t kFirstBodyCapacity = 4096;
// From here on a body grows faster and asks for huge pages.
constexpr size_t kLargeBody = size_t{4} << 20;
// A large body is written once, front to back, into fresh memory: asking for
// huge pages saves most of the page faults, which otherwise cost more than
// the copy itself. Only advice: where the kernel declines, nothing changes.
void AdviseHugePages(uint8_t* data, size_t capacity) {
#ifdef MADV_HUGEPAGE
    if (capacity < kLargeBody) return;
    const uintptr_t page = 4096;
    uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(data) + capacity) & ~(page - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)capacity;
#endif
}

}  // namespace

void FrameExtractor::Append(const uint8_t* data, size_t n, const Sink& sink) {
    while (n > 0) {
        if (pendingEmpty_) {
            // The byte just received is the "further byte" a zero-length
            // frame waits for.
            pendingEmpty_ = false;
            sink(Bytes());
        }
        if (!inBody_) {
            size_t take = std::min(sizeof header_ - headerFill_, n);
            std::memcpy(header_ + headerFill_, data, take);
            headerFill_ += take;
            data += take;
            n -= take;
            if (headerFill_ < sizeof header_) break;
            headerFill_ = 0;
            uint32_t raw;
            std::memcpy(&raw, header_, sizeof raw);
            need_ = ConverterBigLittle::FromBigEndian(raw);
            if (need_ == 0) {
                pendingEmpty_ = true;
                continue;
            }
            inBody_ = true;
            body_ = Bytes();
            continue;
        }
        size_t take = std::min<size_t>(need_ - body_.size(), n);
        GrowBodyFor(take);
        body_.insert(body_.end(), data, data + take);
        data += take;
        n -= take;
        if (body_.size() == need_) {
            inBody_ = false;
            largestBody_ = std::max<size_t>(largestBody_, need_);
            Bytes payload = std::move(body_);
            body_ = Bytes();
            sink(std::move(payload));
        }
    }
}

// Grows the capacity geometrically as the body fills, capped at the announced
// length, so the buffer tracks the received bytes: twice them while small,
// four times once past a few MiB (fewer regrowths, each of which copies the
// body and clears fresh pages, which dominates the cost of a very large frame).
void FrameExtractor::GrowBodyFor(size_t extra) {
    size_t wanted = body_.size() + extra;
    if (wanted <= body_.capacity()) return;
    size_t factor = body_.capacity() >= kLargeBody ? 4 : 2;
    // A body as large as one this stream has already delivered is plainly
    // possible, so the first allocation may go that far at once.
    size_t grown = std::max({wanted, body_.capacity() * factor, kFirstBodyCapacity, largestBody_});
    // By hand rather than reserve(), so the advice comes before the copy.
    Bytes next;
    next.reserve(std::min<size_t>(grown, need_));
    AdviseHugePages(next.data(), next.capacity());
    next.insert(next.end(), body_.begin(), body_.end());
    body_.swap(next);
}

size_t FrameExtractor::PendingBytes() const {
    if (pendingEmpty_) return sizeof header_;
    if (inBody_) return sizeof header_ + body_.size();
    return headerFill_;
}

void FrameExtractor::Clear() {
    headerFill_ = 0;
    inBody_ = false;
    need_ = 0;
    pendingEmpty_ = false;
    largestBody_ = 0;
    body_ = Bytes();
}

void FrameExtractor::WriteHeader(uint32_t length, uint8_t out[4]) {
    uint32_t wire = ConverterBigLittle::ToBigEndian(length);
    std::memcpy(out, &wire, sizeof wire);
}

Bytes FrameExtractor::MakeFrame(const uint8_t* payload, size_t n) {
    if (n > UINT32_MAX) throw std::length_error("frame payload longer than 4 GiB");
    Bytes frame(4 + n);
    WriteHeader(static_cast<uint32_t>(n), frame.data());
    if (n) std::memcpy(frame.data() + 4, payload, n);
    return frame;
}

}  // namespace network
