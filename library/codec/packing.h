// Packing types of library members and the result shape shared by the piecewise decoders.
// A member's PackingType byte, masked with kPackingMethodMask, selects its method; bit 40h
// asks for the CRC check of the extracted bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvx::codec {

inline constexpr uint8_t kPackingMethodMask = 0xB8;
inline constexpr uint8_t kPackStored = 0x88;
inline constexpr uint8_t kPackAdaptiveLzw = 0xA0;
inline constexpr uint8_t kPackWindowHuffman = 0x90;
inline constexpr uint8_t kCrcCheckFlag = 0x40;

enum class PackMethod { kStored, kAdaptiveLzw, kWindowHuffman, kUnsupported };

constexpr PackMethod MethodOf(uint8_t packing_type) {
    switch (packing_type & kPackingMethodMask) {
        case kPackStored:
            return PackMethod::kStored;
        case kPackAdaptiveLzw:
            return PackMethod::kAdaptiveLzw;
        case kPackWindowHuffman:
            return PackMethod::kWindowHuffman;
        default:
            return PackMethod::kUnsupported;
    }
}

// The pieces the installation feeds a decoder and takes from it.
inline constexpr size_t kInputBufferBytes = 4096;
inline constexpr size_t kOutputBufferBytes = 4096;

// What one call of a piecewise decoder did: bytes taken from the input, bytes written to the
// output, and whether the member's data has ended (end code, or input exhausted when the
// caller said these were the member's last bytes). bad_data comes with finished when the
// data cannot be decoded at all (a window member whose code tree is unusable).
struct DecodeResult {
    size_t consumed = 0;
    size_t produced = 0;
    bool finished = false;
    bool bad_data = false;
};

}  // namespace kvx::codec
