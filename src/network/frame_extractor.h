// Cuts a received byte stream into frames: a 4-byte big-endian payload
// length, then that many payload bytes. Used by the socket client's read
// loop and by the fuzz target.
//
// Design note: the bytes are consumed as they arrive, in one pass, by a small
// state machine (header bytes, then body bytes). A frame body is assembled in
// its own buffer and handed out by moving it, so every received byte is
// copied once into its frame and nothing is ever compacted; the work is
// linear in the bytes received however large a frame is against the reads.
// Once the rest of a body is larger than a read, the reader may receive it
// straight into the body (BodySpace, then CommitBody), which saves even that
// copy. The body buffer grows in place (a large one is remapped, not copied)
// with the bytes actually received (at most four times them), never
// with what a header announces, so a header claiming 4 GiB costs nothing
// until the bytes come (a body may start as large as the largest one this
// stream has already delivered, which saves regrowing it for every frame of a
// run of large ones). Observable behaviour is that of the simple "append,
// cut, compact" loop: frames in order, each delivered when its last byte
// arrives, and a zero-length frame only once at least one further byte
// follows it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace network {

using Bytes = std::vector<uint8_t>;

// A received payload. Its buffer is plain memory of its own, so that it can
// grow in place and be written before it counts as held (a vector would clear
// every byte first): from malloc while small, mapped pages once large, which
// grow by remapping rather than copying and are taken from and given back to
// the process's keeper of large blocks (base/large_blocks.h),
// so a large frame after another reuses its pages. Copies into a Bytes where
// one is wanted.
class Payload {
public:
    Payload() = default;
    Payload(const uint8_t* data, size_t n) { Append(data, n); }
    Payload(const Payload& other) : Payload(other.data(), other.size()) {}
    Payload(Payload&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)),
          mapped_(std::exchange(other.mapped_, false)) {}
    Payload& operator=(Payload other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
        std::swap(mapped_, other.mapped_);
        return *this;
    }
    ~Payload();

    const uint8_t* data() const { return data_; }
    uint8_t* data() { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    size_t capacity() const { return capacity_; }
    std::string_view view() const { return {reinterpret_cast<const char*>(data_), size_}; }
    operator Bytes() const { return Bytes(data_, data_ + size_); }

    // Makes room for `capacity` bytes in all; never shrinks. Throws std::bad_alloc.
    void Reserve(size_t capacity);
    // Grows as needed.
    void Append(const uint8_t* data, size_t n);
    // Counts n more bytes, already written after the held ones, as held.
    void Commit(size_t n) { size_ += n; }

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    bool mapped_ = false;  // data_ is a mapping of its own, not from malloc
};

class FrameExtractor {
public:
    // Receives each complete payload, in order. It may throw: the exception
    // leaves Append, and the bytes after the frame are not looked at (the
    // connection is closed then anyway).
    using Sink = std::function<void(Payload payload)>;

    // Receives a payload the fed bytes held whole, as a view into them,
    // valid during the call only.
    using ViewSink = std::function<void(std::span<const uint8_t> payload)>;

    // Feeds n received bytes; delivers every frame they complete.
    void Append(const uint8_t* data, size_t n, const Sink& sink);
    // The same, but a frame whose body lies whole in these bytes goes to
    // `views` uncopied; the others (assembled across feeds, and empty
    // ones) go to `sink`. The order of the frames is kept across both.
    void Append(const uint8_t* data, size_t n, const Sink& sink, const ViewSink& views);

    // Where the next bytes of the body under way may be received in place:
    // empty unless at least `atLeast` body bytes are still to come. Grows the
    // body as Append would for the same bytes. The span never reaches past
    // the body, so such a read holds nothing of the next frame. Throws
    // std::bad_alloc.
    std::span<uint8_t> BodySpace(size_t atLeast);
    // n bytes were received into the last BodySpace(): delivers the frame
    // when they complete it.
    void CommitBody(size_t n, const Sink& sink);

    // Bytes received and not yet delivered as part of a frame (the header of
    // a pending frame included).
    size_t PendingBytes() const;

    // Memory held for the frame being assembled.
    size_t BufferCapacity() const { return body_.capacity(); }

    void Clear();

    // The 4-byte header of a payload of `length` bytes.
    static void WriteHeader(uint32_t length, uint8_t out[4]);
    // Header plus payload, as sent on the wire.
    static Bytes MakeFrame(const uint8_t* payload, size_t n);

private:
    void Feed(const uint8_t* data, size_t n, const Sink& sink, const ViewSink* views);
    void GrowBodyFor(size_t extra);
    void FinishBody(const Sink& sink);

    uint8_t header_[4] = {};
    size_t headerFill_ = 0;
    bool inBody_ = false;
    uint32_t need_ = 0;          // body length of the frame being assembled
    bool pendingEmpty_ = false;  // a zero-length frame waits for one more byte
    Payload body_;
    size_t largestBody_ = 0;  // the largest body delivered so far
};

}  // namespace network
