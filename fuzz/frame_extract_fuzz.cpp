// Frame extraction against arbitrary bytes split at arbitrary points. The
// first two input bytes choose the split points; the rest is the stream. The
// extractor must agree, after every chunk, with a plain reference that
// appends, cuts and compacts, and must never hold much more memory than the
// bytes it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "network/frame_extractor.h"

namespace {

using network::Bytes;

// The straightforward form: append, cut every complete frame (more than four
// unread bytes needed to look at a header), keep the rest.
struct Reference {
    Bytes buffer;
    void Append(const uint8_t* data, size_t n, std::vector<Bytes>& out) {
        buffer.insert(buffer.end(), data, data + n);
        size_t pos = 0;
        while (buffer.size() - pos > 4) {
            uint32_t len = (uint32_t(buffer[pos]) << 24) | (uint32_t(buffer[pos + 1]) << 16) |
                           (uint32_t(buffer[pos + 2]) << 8) | buffer[pos + 3];
            if (buffer.size() - pos - 4 < len) break;
            out.emplace_back(buffer.begin() + pos + 4, buffer.begin() + pos + 4 + len);
            pos += 4 + len;
        }
        buffer.erase(buffer.begin(), buffer.begin() + pos);
    }
};

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    uint32_t seed = (uint32_t(data[0]) << 8) | data[1];
    data += 2;
    size -= 2;
    if (size > (1 << 16)) size = 1 << 16;

    network::FrameExtractor extractor;
    Reference reference;
    std::vector<Bytes> got, expected;
    network::FrameExtractor::Sink sink = [&](Bytes p) { got.push_back(std::move(p)); };
    size_t at = 0, received = 0;
    while (at < size) {
        seed = seed * 1103515245u + 12345u;
        // Mostly small chunks, sometimes a large one.
        size_t chunk = (seed >> 16) % 8 == 0 ? 1 + (seed >> 8) % 4096 : 1 + (seed >> 16) % 7;
        if (chunk > size - at) chunk = size - at;
        extractor.Append(data + at, chunk, sink);
        reference.Append(data + at, chunk, expected);
        at += chunk;
        received += chunk;
        Check(got.size() == expected.size());
        Check(extractor.PendingBytes() == reference.buffer.size());
        Check(extractor.BufferCapacity() <= 4 * received + 4096);
    }
    for (size_t i = 0; i < got.size(); ++i) Check(got[i] == expected[i]);
    return 0;
}
