// Piecewise decoder of the window method: a code tree at the head of the member, then
// literals and match lengths coded by that tree and match distances with a fixed code for
// their upper part. Resumes at any bit; fixed-size state, no allocation while decoding.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "library/codec/packing.h"

namespace kvx::codec {

inline constexpr size_t kWindowBytes = 8192;           // history a match may reach into
inline constexpr uint8_t kWindowFillByte = 0x20;       // the window starts as spaces
inline constexpr uint32_t kWindowStartPosition = 60;   // P before the first byte
inline constexpr uint32_t kWindowPositionCap = 65535;  // P stops growing here
inline constexpr uint16_t kMaxTreeSlots = 629;         // a larger TreeSize ends the member
inline constexpr uint8_t kMaxSlotBits = 10;            // widest slot a valid member uses
inline constexpr uint8_t kReadableSlotBits = 16;       // wider slots end the member at once
inline constexpr uint16_t kEndSymbol = 256;
inline constexpr uint16_t kFirstMatchSymbol = 257;
inline constexpr uint16_t kMatchLengthBias = 254;  // match length = symbol - 254
inline constexpr uint32_t kMinMatchLength = 3;
inline constexpr uint32_t kDistanceUpperCodes = 64;
inline constexpr uint32_t kMaxDistanceLowBits = 7;
inline constexpr uint32_t kDistanceCodePeekBits = 8;  // longest upper distance code
inline constexpr uint32_t kTreeTableBits = 12;        // widest primary lookup of the tree

// Width k of the distance's lower part at position P (60 + bytes produced).
constexpr uint32_t DistanceLowBits(uint32_t position) {
    if (position >= kWindowBytes) return kMaxDistanceLowBits;
    if (position < 64) return 0;
    uint32_t k = 0;
    for (uint32_t q = position / 32; q > 1; q >>= 1) ++k;
    return k;
}

// Where the decoder stands in the member's bit stream between calls.
enum class WindowStage : uint8_t {
    kTreeSize,       // reading the 16-bit TreeSize
    kSlotBits,       // reading the 8-bit SlotBits
    kSlots,          // reading slot values
    kSymbol,         // walking the tree (from the root or from walk_pair)
    kDistanceUpper,  // a match length is known; reading the upper distance code
    kDistanceLower,  // reading the k low distance bits
    kCopy,           // a match waits for output space
    kFinished,
};

struct WindowDecoder {
    // Output history as a ring: the byte just before the current output is at
    // window[(window_end - 1) % kWindowBytes].
    std::array<uint8_t, kWindowBytes> window{};
    uint32_t window_end = 0;

    // Slot values as read; one extra slot so that pair TreeSize - 1 stays inside.
    std::array<uint16_t, kMaxTreeSlots + 1> slots{};
    // Tree lookup by the next table_bits bits (first bit read = bit 0): an entry is
    // kTableLeaf | bits << 16 | symbol, or bits << 16 | pair to go on walking from.
    std::array<uint32_t, size_t{1} << kTreeTableBits> table{};
    uint32_t table_bits = 0;
    uint32_t max_match_length = 0;  // longest match the tree can name

    // Unread bits, oldest in bit 0. At the end of each call fewer than 8 remain.
    uint64_t bit_buffer = 0;
    uint32_t bit_count = 0;

    WindowStage stage = WindowStage::kTreeSize;
    uint32_t tree_size = 0;
    uint32_t slot_bits = 0;
    uint32_t slots_read = 0;
    uint32_t root_pair = 0;
    uint32_t walk_pair = 0;  // pair the current tree walk continues from
    uint32_t match_length = 0;
    uint32_t distance_upper = 0;
    uint32_t match_distance = 0;
    uint64_t produced_total = 0;  // bytes of this member produced so far
};

// Prepares the decoder for a new member.
void StartWindow(WindowDecoder& decoder);

// Decodes from input into output. finished: the end symbol was read (bytes after it are not
// consumed), the input ran out while final was set, or the header names an unusable tree.
// Otherwise the decoder has used all the input it could or filled the output as far as it
// could (it stops before a match that is not shorter than the space left, unless nothing has
// been produced in this call, so that outputs shorter than a match still progress).
DecodeResult DecodeWindow(WindowDecoder& decoder, std::span<const uint8_t> input,
                          std::span<uint8_t> output, bool final);

}  // namespace kvx::codec
