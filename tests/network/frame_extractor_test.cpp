// Frame extraction and the byte-order helper: the observable rules of the
// frame format, whatever way the stream is split into reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <span>

#include "network/converter_big_little.h"
#include "network/frame_extractor.h"
#include "base/large_blocks.h"
#include "loopback_peer.h"

namespace {

using nettest::B;
using nettest::Concat;
using nettest::Frame;
using network::Bytes;
using network::ConverterBigLittle;
using network::FrameExtractor;

struct Collector {
    std::vector<Bytes> frames;
    FrameExtractor extractor;
    FrameExtractor::Sink sink = [this](Bytes p) { frames.push_back(std::move(p)); };
    // With `views`, frames whole in a feed come as views into it.
    bool views = false;
    size_t viewed = 0;
    FrameExtractor::ViewSink viewSink = [this](std::span<const uint8_t> v) {
        frames.emplace_back(v.begin(), v.end());
        ++viewed;
    };
    size_t Feed(const Bytes& bytes) {
        size_t before = frames.size();
        if (views) extractor.Append(bytes.data(), bytes.size(), sink, viewSink);
        else extractor.Append(bytes.data(), bytes.size(), sink);
        return frames.size() - before;
    }
};

TEST(ConverterBigLittle, ReversesEachWidth) {
    EXPECT_EQ(ConverterBigLittle::ReverseBytes(uint16_t{0x1234}), 0x3412);
    EXPECT_EQ(ConverterBigLittle::ReverseBytes(uint32_t{0x12345678}), 0x78563412u);
    EXPECT_EQ(ConverterBigLittle::ReverseBytes(uint64_t{0x0102030405060708}), 0x0807060504030201ull);
    EXPECT_EQ(ConverterBigLittle::ReverseBytes(ConverterBigLittle::ReverseBytes(uint32_t{0xDEADBEEF})), 0xDEADBEEFu);
}

TEST(FrameFormat, HeaderIsBigEndianPayloadLength) {
    Bytes payload(300, 0xAB);
    Bytes frame = Frame(payload);
    ASSERT_EQ(frame.size(), 304u);
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 4), (Bytes{0x00, 0x00, 0x01, 0x2C}));
    EXPECT_EQ(Bytes(frame.begin() + 4, frame.end()), payload);
}

TEST(FrameExtractor, TwoAndAHalfFramesDeliverTwoThenTheThirdWhenCompleted) {
    Collector c;
    Bytes third = Frame(B("third payload"));
    Bytes stream = Concat({Frame(B("one")), Frame(B("two")), Bytes(third.begin(), third.begin() + 7)});
    EXPECT_EQ(c.Feed(stream), 2u);
    EXPECT_EQ(c.Feed(Bytes(third.begin() + 7, third.end() - 1)), 0u);
    EXPECT_EQ(c.Feed(Bytes(third.end() - 1, third.end())), 1u);
    EXPECT_EQ(c.frames, (std::vector<Bytes>{B("one"), B("two"), B("third payload")}));
    EXPECT_EQ(c.extractor.PendingBytes(), 0u);
}

TEST(FrameExtractor, LoneHeaderWaitsAndZeroLengthNeedsOneMoreByte) {
    Collector c;
    EXPECT_EQ(c.Feed(Bytes{0, 0, 0, 0}), 0u);  // exactly four bytes: not enough
    EXPECT_EQ(c.extractor.PendingBytes(), 4u);
    EXPECT_EQ(c.Feed(Bytes{0}), 1u);  // one byte more delivers the empty payload
    EXPECT_TRUE(c.frames[0].empty());
    // Two empty frames back to back, then one byte: only the first goes.
    Collector d;
    EXPECT_EQ(d.Feed(Bytes{0, 0, 0, 0, 0, 0, 0, 0}), 1u);
    EXPECT_EQ(d.Feed(Bytes{0, 0, 0, 1, 'x'}), 2u);
    EXPECT_EQ(d.frames, (std::vector<Bytes>{Bytes(), Bytes(), B("x")}));
}

TEST(FrameExtractor, LargeFrameOverManySmallReadsIsDeliveredOnceWhole) {
    Bytes payload(100000);
    std::iota(payload.begin(), payload.end(), 0);
    Bytes stream = Frame(payload);
    for (size_t step : {size_t{1}, size_t{3}, size_t{32767}, stream.size()}) {
        Collector c;
        for (size_t at = 0; at < stream.size(); at += step) {
            Bytes chunk(stream.begin() + at, stream.begin() + std::min(stream.size(), at + step));
            size_t got = c.Feed(chunk);
            EXPECT_EQ(got, at + chunk.size() == stream.size() ? 1u : 0u) << "step " << step << " at " << at;
        }
        ASSERT_EQ(c.frames.size(), 1u);
        EXPECT_EQ(c.frames[0], payload);
    }
}

// Feeds `n` bytes the way the socket client reads: into the body under way
// when the extractor offers room for it (at most what that room holds per
// read), otherwise through Append. Returns the bytes consumed.
size_t ReadLikeTheClient(Collector& c, const uint8_t* data, size_t n, size_t atLeast) {
    std::span<uint8_t> room = c.extractor.BodySpace(atLeast);
    if (room.empty()) {
        c.extractor.Append(data, n, c.sink);
        return n;
    }
    size_t take = std::min(n, room.size());
    std::memcpy(room.data(), data, take);
    c.extractor.CommitBody(take, c.sink);
    return take;
}

// A header that promises far more than ever arrives must not make the
// extractor hold that much memory, whether the body comes through Append or
// is received in place.
TEST(FrameExtractor, MemoryFollowsReceivedBytesNotTheAnnouncedLength) {
    for (bool inPlace : {false, true}) {
        Collector c;
        c.Feed(Bytes{0xFF, 0xFF, 0xFF, 0xF0});
        Bytes chunk(32767, 1);
        size_t received = 0;
        for (int i = 0; i < 400; ++i) {  // about 12.5 MiB of a claimed 4 GiB
            for (size_t at = 0; at < chunk.size();) {
                size_t n = chunk.size() - at;
                if (inPlace) n = ReadLikeTheClient(c, chunk.data() + at, n, 1);
                else c.extractor.Append(chunk.data() + at, n, c.sink);
                at += n;
                received += n;
                ASSERT_LE(c.extractor.BufferCapacity(), 4 * received + 4096u)
                    << (inPlace ? "in place" : "append") << ", after " << received << " bytes";
            }
        }
        EXPECT_EQ(c.extractor.PendingBytes(), 4u + received);
        EXPECT_TRUE(c.frames.empty());
    }
}

// Reads into the body and through Append mix freely: the frames are those of
// the stream, each complete when its last byte arrives, and a read into the
// body never takes bytes of the next frame.
TEST(FrameExtractor, ReadsIntoTheBodyDeliverTheSameFramesAsAppend) {
    std::mt19937 rng(11);
    Bytes stream;
    std::vector<Bytes> expected;
    // 20 MiB crosses into the mapped buffer and grows it by remapping.
    for (size_t n :
         {size_t{0}, size_t{300000}, size_t{5}, size_t{20} << 20, size_t{70000}, size_t{1} << 20, size_t{0}}) {
        Bytes payload(n);
        for (auto& b : payload) b = static_cast<uint8_t>(rng());
        Bytes f = Frame(payload);
        stream.insert(stream.end(), f.begin(), f.end());
        expected.push_back(std::move(payload));
    }
    // Then the start of a frame that never completes (its header lets the
    // empty frame before it out).
    Bytes unfinished = Frame(Bytes(40000, 9));
    stream.insert(stream.end(), unfinished.begin(), unfinished.begin() + 4 + 1000);
    for (size_t atLeast : {size_t{1}, size_t{32767}}) {
        Collector c;
        size_t at = 0;
        while (at < stream.size()) {
            size_t n = std::min<size_t>(stream.size() - at, 1 + rng() % 100000);
            size_t before = c.frames.size();
            size_t pendingBefore = c.extractor.PendingBytes();
            size_t took = ReadLikeTheClient(c, stream.data() + at, n, atLeast);
            ASSERT_GT(took, 0u);
            at += took;
            // Nothing is held past what was consumed.
            if (c.frames.size() == before) {
                ASSERT_EQ(c.extractor.PendingBytes(), pendingBefore + took);
            }
        }
        ASSERT_EQ(c.frames.size(), expected.size()) << "atLeast " << atLeast;
        EXPECT_EQ(c.extractor.PendingBytes(), 4u + 1000u);
        for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(c.frames[i], expected[i]) << "frame " << i;
    }
    // Room is only offered inside a body, and never more than the body lacks.
    Collector c;
    EXPECT_TRUE(c.extractor.BodySpace(1).empty());
    c.Feed(Frame(Bytes(10, 1)));
    c.Feed(Bytes{0, 0, 0, 10, 2});
    EXPECT_TRUE(c.extractor.BodySpace(10).empty());
    ASSERT_EQ(c.extractor.BodySpace(9).size(), 9u);
    EXPECT_THROW(c.extractor.CommitBody(10, c.sink), std::logic_error);
}

// The rule the socket relies on: what is delivered depends only on the bytes
// received so far, never on how they were split.
// Also when frames whole in a feed are handed out as views into it.
TEST(FrameExtractor, AnySplitDeliversTheSameFramesAtTheSameBytes) {
    std::mt19937 rng(7);
    Bytes stream;
    std::vector<Bytes> payloads;
    std::vector<size_t> ends;  // stream offset at which each frame completes
    for (int i = 0; i < 200; ++i) {
        size_t n = (i % 7 == 0) ? 0 : rng() % 600;
        Bytes payload(n);
        for (auto& b : payload) b = static_cast<uint8_t>(rng());
        Bytes f = Frame(payload);
        stream.insert(stream.end(), f.begin(), f.end());
        payloads.push_back(std::move(payload));
        ends.push_back(stream.size() + (n == 0 ? 1 : 0));  // an empty frame needs the next byte
    }
    stream.push_back(0);  // lets a trailing empty frame out
    for (int trial = 0; trial < 40; ++trial) {
        Collector c;
        c.views = trial % 2 == 1;
        size_t at = 0, expected = 0;
        while (at < stream.size()) {
            size_t n = std::min<size_t>(stream.size() - at, 1 + rng() % 900);
            c.Feed(Bytes(stream.begin() + at, stream.begin() + at + n));
            at += n;
            while (expected < ends.size() && ends[expected] <= at) ++expected;
            ASSERT_EQ(c.frames.size(), expected) << "after " << at << " bytes";
        }
        EXPECT_EQ(c.frames, payloads);
        if (c.views) EXPECT_GT(c.viewed, 0u);
        if (c.views) EXPECT_LT(c.viewed, payloads.size()) << "frames split across feeds are assembled";
    }
}

TEST(FrameExtractor, SinkExceptionLeavesAppend) {
    FrameExtractor e;
    Bytes stream = Concat({Frame(B("a")), Frame(B("b"))});
    int calls = 0;
    EXPECT_THROW(e.Append(stream.data(), stream.size(),
                          [&](Bytes) {
                              ++calls;
                              throw std::runtime_error("bad");
                          }),
                 std::runtime_error);
    EXPECT_EQ(calls, 1);
}

}  // namespace

// A large frame after another is received into the pages the first one
// left (as a new connection's would be), grown through them from a small
// start, and still holds exactly its own bytes.
TEST(FrameExtractor, ALargeBodyReusesThePagesOfTheOneBefore) {
    base::ReleaseKeptLargeBlocks();
    const uint8_t* first = nullptr;
    for (uint8_t seed : {uint8_t{3}, uint8_t{200}}) {
        Bytes payload(20u << 20);
        for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7 + seed);
        const Bytes stream = Frame(payload);
        FrameExtractor extractor;  // a new connection: no earlier size to start from
        bool delivered = false;
        FrameExtractor::Sink sink = [&](network::Payload p) {
            delivered = true;
            ASSERT_EQ(p.size(), payload.size());
            EXPECT_EQ(std::memcmp(p.data(), payload.data(), payload.size()), 0) << int(seed);
            if (!first) {
                first = p.data();
            } else {
                EXPECT_EQ(p.data(), first);
                EXPECT_EQ(base::KeptLargeBlocks().count, 0u) << "the kept pages were not taken";
            }
        };
        for (size_t at = 0; at < stream.size(); at += 32767)
            extractor.Append(stream.data() + at, std::min<size_t>(32767, stream.size() - at), sink);
        EXPECT_TRUE(delivered);
        EXPECT_EQ(base::KeptLargeBlocks().count, 1u) << "the delivered body was not kept";
    }
    base::ReleaseKeptLargeBlocks();
}
