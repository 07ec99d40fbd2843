#include "network/frame_extractor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include <sys/mman.h>

#include "network/converter_big_little.h"
#include "base/large_blocks.h"

namespace network {

namespace {
// First allocation for a new body: enough for typical messages in one go,
// small enough that a lying header costs nothing worth mentioning.
constexpr size_t kFirstBodyCapacity = 4096;
// From here on a body grows faster and is a mapping of its own.
constexpr size_t kLargeBody = size_t{4} << 20;

}  // namespace

Payload::~Payload() {
    if (mapped_) base::GiveLargeBlock(data_, capacity_);
    else std::free(data_);
}

// Large buffers are mappings of their own rather than malloc's: malloc's
// threshold for mapping moves with what the process freed before, and below
// it a regrowth copies the whole body into fresh pages. They come from and go
// back to the process's keeper of large blocks, so a frame after a large one
// is received into pages already there (first writing a fresh page costs far
// more than the copy from the socket); beyond those a mapping grows by
// mremap, which moves the pages instead of copying them. No huge pages: here
// the kernel takes longer to provide and clear one than 512 small ones.
void Payload::Reserve(size_t capacity) {
    if (capacity <= capacity_) return;
    if (capacity < kLargeBody) {
        void* grown = std::realloc(data_, capacity);
        if (!grown) throw std::bad_alloc();
        data_ = static_cast<uint8_t*>(grown);
        capacity_ = capacity;
        return;
    }
    capacity = base::LargeBlockBytes(capacity);
    if (!mapped_) {
        void* grown = base::TakeLargeBlock(capacity, true);
        if (!grown) throw std::bad_alloc();
        if (size_) std::memcpy(grown, data_, size_);
        std::free(data_);
        data_ = static_cast<uint8_t*>(grown);
        capacity_ = capacity;
        mapped_ = true;
        return;
    }
    // The kept pages right after the buffer first, then a remap for the rest.
    capacity_ = base::ExtendLargeBlock(data_, capacity_, capacity);
    if (capacity_ == capacity) return;
    void* grown = ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED) {
        // Remapping can fail where a fresh block would not: copy then.
        grown = base::TakeLargeBlock(capacity, true);
        if (!grown) throw std::bad_alloc();
        std::memcpy(grown, data_, size_);
        base::GiveLargeBlock(data_, capacity_);
    }
    data_ = static_cast<uint8_t*>(grown);
    capacity_ = capacity;
}

void Payload::Append(const uint8_t* data, size_t n) {
    if (n == 0) return;
    if (size_ + n > capacity_) Reserve(std::max(size_ + n, capacity_ * 2));
    std::memcpy(data_ + size_, data, n);
    size_ += n;
}

void FrameExtractor::Append(const uint8_t* data, size_t n, const Sink& sink) { Feed(data, n, sink, nullptr); }

void FrameExtractor::Append(const uint8_t* data, size_t n, const Sink& sink, const ViewSink& views) {
    Feed(data, n, sink, &views);
}

void FrameExtractor::Feed(const uint8_t* data, size_t n, const Sink& sink, const ViewSink* views) {
    while (n > 0) {
        if (pendingEmpty_) {
            // The byte just received is the "further byte" a zero-length
            // frame waits for.
            pendingEmpty_ = false;
            sink(Payload());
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
            if (views && need_ <= n) {
                largestBody_ = std::max<size_t>(largestBody_, need_);
                const std::span<const uint8_t> body(data, need_);
                data += need_;
                n -= need_;
                (*views)(body);
                continue;
            }
            inBody_ = true;
            body_ = Payload();
            continue;
        }
        size_t take = std::min<size_t>(need_ - body_.size(), n);
        GrowBodyFor(take);
        body_.Append(data, take);
        data += take;
        n -= take;
        if (body_.size() == need_) FinishBody(sink);
    }
}

std::span<uint8_t> FrameExtractor::BodySpace(size_t atLeast) {
    if (!inBody_) return {};
    const size_t left = need_ - body_.size();
    if (left == 0 || left < atLeast) return {};
    // Room for what a read of its own could bring: as much again as the body
    // holds, at least a first block, so the buffer still doubles (or more)
    // with the bytes received, as with Append.
    const size_t room = body_.capacity() - body_.size();
    if (room < std::min(left, kFirstBodyCapacity))
        GrowBodyFor(std::min(left, std::max(body_.size(), kFirstBodyCapacity)));
    return {body_.data() + body_.size(), std::min(left, body_.capacity() - body_.size())};
}

void FrameExtractor::CommitBody(size_t n, const Sink& sink) {
    if (!inBody_ || n > std::min<size_t>(need_ - body_.size(), body_.capacity() - body_.size()))
        throw std::logic_error("more bytes committed than the body has room for");
    body_.Commit(n);
    if (body_.size() == need_) FinishBody(sink);
}

void FrameExtractor::FinishBody(const Sink& sink) {
    inBody_ = false;
    largestBody_ = std::max<size_t>(largestBody_, need_);
    Payload payload = std::move(body_);
    body_ = Payload();
    sink(std::move(payload));
}

// Grows the capacity geometrically as the body fills, capped at the announced
// length, so the buffer tracks the received bytes: twice them while small,
// four times once past a few MiB (fewer regrowths; past glibc's mmap
// threshold a regrowth remaps the pages rather than copying them).
void FrameExtractor::GrowBodyFor(size_t extra) {
    size_t wanted = body_.size() + extra;
    if (wanted <= body_.capacity()) return;
    size_t factor = body_.capacity() >= kLargeBody ? 4 : 2;
    // A body as large as one this stream has already delivered is plainly
    // possible, so the first allocation may go that far at once.
    size_t grown = std::max({wanted, body_.capacity() * factor, kFirstBodyCapacity, largestBody_});
    body_.Reserve(std::min<size_t>(grown, need_));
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
    body_ = Payload();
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
