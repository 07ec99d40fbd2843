// .lzma containers made here with liblzma's encoders, for the unpacker's
// tests: with an end marker as `xz --format=lzma` writes them, or without
// one and with a chosen size field.
#pragma once

#include <gtest/gtest.h>
#include <lzma.h>

#include <cstdint>
#include <vector>

namespace lzma_samples {

using Bytes = std::vector<uint8_t>;

inline Bytes Encode(lzma_stream& strm, const uint8_t* data, size_t size) {
    Bytes out(size + size / 2 + 1024);
    strm.next_in = data;
    strm.avail_in = size;
    strm.next_out = out.data();
    strm.avail_out = out.size();
    EXPECT_EQ(lzma_code(&strm, LZMA_FINISH), LZMA_STREAM_END);
    out.resize(strm.total_out);
    lzma_end(&strm);
    return out;
}

inline lzma_options_lzma Options(uint32_t preset) {
    lzma_options_lzma opt;
    lzma_lzma_preset(&opt, preset);
    opt.dict_size = 1u << 20;
    return opt;
}

// Size field -1, end marker.
inline Bytes WithEndMarker(const uint8_t* data, size_t size, uint32_t preset = 1) {
    lzma_stream strm = LZMA_STREAM_INIT;
    lzma_options_lzma opt = Options(preset);
    EXPECT_EQ(lzma_alone_encoder(&strm, &opt), LZMA_OK);
    return Encode(strm, data, size);
}
inline Bytes WithEndMarker(const Bytes& data, uint32_t preset = 1) {
    return WithEndMarker(data.data(), data.size(), preset);
}

inline void SetSizeField(Bytes& container, uint64_t size) {
    for (int i = 0; i < 8; ++i) container[5 + i] = uint8_t(size >> (8 * i));
}

// No end marker; the size field is `sizeField`.
inline Bytes WithoutEndMarker(const Bytes& data, uint64_t sizeField, uint32_t preset = 1) {
    lzma_stream strm = LZMA_STREAM_INIT;
    lzma_options_lzma opt = Options(preset);
    opt.ext_flags = 0;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    EXPECT_EQ(lzma_raw_encoder(&strm, filters), LZMA_OK);
    Bytes body = Encode(strm, data.data(), data.size());
    Bytes out(13);
    out[0] = uint8_t(opt.lc + 9 * (opt.lp + 5 * opt.pb));
    for (int i = 0; i < 4; ++i) out[1 + i] = uint8_t(opt.dict_size >> (8 * i));
    SetSizeField(out, sizeField);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace lzma_samples
