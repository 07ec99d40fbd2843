// Cuts a received byte stream into frames: a 4-byte big-endian payload
// length, then that many payload bytes. Used by the socket client's read
// loop and by the fuzz target.
//
// Design note: the bytes are consumed as they arrive, in one pass, by a small
// state machine (header bytes, then body bytes). A frame body is assembled in
// its own buffer and handed out by moving it, so every received byte is
// copied once into its frame and nothing is ever compacted; the work is
// linear in the bytes received however large a frame is against the reads.
// The body buffer grows with the bytes actually received (at most four times
// them), never with what a header announces, so a header claiming 4 GiB costs nothing until the bytes
// come (a body may start as large as the largest one this stream has already
// delivered, which saves regrowing it for every frame of a run of large ones). Observable behaviour is that of the simple "append, cut, compact"
// loop: frames in order, each delivered when its last byte arrives, and a
// zero-length frame only once at least one further byte follows it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace network {

using Bytes = std::vector<uint8_t>;

class FrameExtractor {
public:
    // Receives each complete payload, in order. It may throw: the exception
    // leaves Append, and the bytes after the frame are not looked at (the
    // connection is closed then anyway).
    using Sink = std::function<void(Bytes payload)>;

    // Feeds n received bytes; delivers every frame they complete.
    void Append(const uint8_t* data, size_t n, const Sink& sink);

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
    void GrowBodyFor(size_t extra);

    uint8_t header_[4] = {};
    size_t headerFill_ = 0;
    bool inBody_ = false;
    uint32_t need_ = 0;          // body length of the frame being assembled
    bool pendingEmpty_ = false;  // a zero-length frame waits for one more byte
    Bytes body_;
    size_t largestBody_ = 0;  // the largest body delivered so far
};

}  // namespace network
