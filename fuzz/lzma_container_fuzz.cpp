// Feeds arbitrary bytes to the .lzma container reader and decoder. Besides
// not crashing, the output must never exceed a known size field, and a
// header asking for more than the dictionary bound must never decode.
#include "storage/zip_helper.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

namespace {

class Input final : public ZipInputStream {
public:
    // Hands out the bytes in small chunks so chunk edges are exercised too.
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    std::span<const uint8_t> Next() override {
        size_t n = std::min<size_t>(size_ - pos_, 1 + (pos_ * 7919) % 61);
        std::span<const uint8_t> chunk(data_ + pos_, n);
        pos_ += n;
        return chunk;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Counts the output; a stream that would unpack to more than a few MiB is
// cut off (a small input can legitimately expand a thousandfold).
class Output final : public ZipOutputStream {
public:
    void Write(std::span<const uint8_t> bytes) override {
        total += bytes.size();
        if (total > (8u << 20)) throw std::length_error("enough");
    }
    uint64_t total = 0;
};

uint64_t SizeField(const uint8_t* data, size_t size) {
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i) v |= uint64_t(5 + i < size ? data[5 + i] : 0) << (8 * i);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input input(data, size);
    Output output;
    bool ok = true;
    try {
        ZipHelper::InternalDecompressionData(input, output);
    } catch (const std::exception&) {
        ok = false;
    }
    uint64_t sizeField = SizeField(data, size);
    if (sizeField != UINT64_MAX && output.total > sizeField) std::abort();
    if (ok && sizeField == UINT64_MAX && size >= 5) {
        uint32_t dict = uint32_t(data[1]) | uint32_t(data[2]) << 8 | uint32_t(data[3]) << 16 | uint32_t(data[4]) << 24;
        if (dict > ZipHelper::kMaxDictionarySize) std::abort();
    }
    return 0;
}
