// Byte-order reversal for the frame header: the wire carries lengths
// big-endian, the machines we run on are little-endian.
// The class and ReverseBytes are named by the scripts' contract.
#pragma once

#include <bit>
#include <cstdint>

namespace network {

class ConverterBigLittle {
public:
    ConverterBigLittle() = delete;

    static constexpr uint16_t ReverseBytes(uint16_t value) {
        return static_cast<uint16_t>((value >> 8) | (value << 8));
    }
    static constexpr uint32_t ReverseBytes(uint32_t value) {
        return (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) | (value << 24);
    }
    static constexpr uint64_t ReverseBytes(uint64_t value) {
        return (static_cast<uint64_t>(ReverseBytes(static_cast<uint32_t>(value))) << 32) |
               ReverseBytes(static_cast<uint32_t>(value >> 32));
    }

    // The frame code's view: host order to wire order and back (the same
    // operation both ways, a no-op on a big-endian machine).
    static constexpr uint32_t ToBigEndian(uint32_t value) {
        if constexpr (std::endian::native == std::endian::little) return ReverseBytes(value);
        return value;
    }
    static constexpr uint32_t FromBigEndian(uint32_t value) { return ToBigEndian(value); }
};

}  // namespace network
