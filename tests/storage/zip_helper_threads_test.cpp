// The unpacker writes on a second thread once the output passes its first
// buffer: outputs of many buffers, and failures on either side of that
// hand-over, must keep the bytes in order and end cleanly (run under TSan).
#include "storage/zip_helper.h"

#include "storage/lzma_samples.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using lzma_samples::Bytes;

Bytes Data(size_t size) {
    std::mt19937 rng(3);
    Bytes out(size);
    for (size_t i = 0; i < size; ++i) out[i] = uint8_t(rng() % 5 == 0 ? rng() : 'a' + i % 17);
    return out;
}

class Input final : public ZipInputStream {
public:
    explicit Input(const Bytes& b) : bytes_(b) {}
    std::span<const uint8_t> Next() override {
        size_t n = std::min<size_t>(4096, bytes_.size() - pos_);
        std::span<const uint8_t> chunk(bytes_.data() + pos_, n);
        pos_ += n;
        return chunk;
    }

private:
    const Bytes& bytes_;
    size_t pos_ = 0;
};

// Collects the output; fails the write that would pass `failAt` bytes.
class Output final : public ZipOutputStream {
public:
    explicit Output(size_t failAt = SIZE_MAX) : failAt_(failAt) {}
    void Write(std::span<const uint8_t> bytes) override {
        if (bytes_.size() + bytes.size() > failAt_) throw std::runtime_error("disk full");
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    }
    void Close() override { ++closes; }
    Bytes bytes_;
    int closes = 0;

private:
    size_t failAt_;
};

const Bytes kData = Data(5 << 20);
const Bytes kPacked = lzma_samples::WithEndMarker(kData, 0);

TEST(ZipHelperPipeline, ManyBuffersArriveWholeAndInOrder) {
    Input in(kPacked);
    Output out;
    ZipHelper::InternalDecompressionData(in, out);
    EXPECT_EQ(out.bytes_, kData);
    EXPECT_EQ(out.closes, 1);
}

TEST(ZipHelperPipeline, WriteErrorOnTheWriterThreadReachesTheCaller) {
    for (size_t failAt : {size_t(100), size_t(1) << 20, size_t(3) << 20}) {
        SCOPED_TRACE(failAt);
        Input in(kPacked);
        Output out(failAt);
        EXPECT_THROW(ZipHelper::InternalDecompressionData(in, out), std::runtime_error);
        EXPECT_LE(out.bytes_.size(), failAt);
        EXPECT_TRUE(std::equal(out.bytes_.begin(), out.bytes_.end(), kData.begin()));
    }
}

TEST(ZipHelperPipeline, DecodeErrorLaterStillWritesWhatWasDecoded) {
    Bytes cut(kPacked.begin(), kPacked.begin() + kPacked.size() * 3 / 4);
    Input in(cut);
    Output out;
    EXPECT_THROW(ZipHelper::InternalDecompressionData(in, out), std::runtime_error);
    EXPECT_GT(out.bytes_.size(), kData.size() / 2);
    EXPECT_TRUE(std::equal(out.bytes_.begin(), out.bytes_.end(), kData.begin()));
}

}  // namespace
