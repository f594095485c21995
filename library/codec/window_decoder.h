// Piecewise decoder of the window method: a code tree at the head of the member, then
// literals and match lengths coded by that tree and match distances with a fixed code for
// their upper part. Resumes at any bit; fixed-size state, no allocation while decoding.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "library/codec/packing.h"

namespace kvx::codec {

inline constexpr size_t kWindowBytes = 8192;           // history a match may reach into
inline constexpr size_t kWindowSlackBytes = 40;        // word copies read past the ring end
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
inline constexpr uint32_t kTreeTableBits = 11;        // widest primary lookup of the tree
inline constexpr uint16_t kByteCodeOther = 0x100;     // byte_codes: not an 8-bit literal

// Codes of the distance's upper part u = 0..63, bits in the order they are read.
inline constexpr std::array<const char*, kDistanceUpperCodes> kDistanceUpperCodeText = {
    "000",      "0100",     "0010",     "0011",     "10000",    "01100",    "01010",    "01110",
    "10001",    "01101",    "01011",    "01111",    "101000",   "100100",   "101100",   "101010",
    "100110",   "101110",   "101001",   "100101",   "101101",   "101011",   "100111",   "101111",
    "1100000",  "1110000",  "1101000",  "1100100",  "1110100",  "1101100",  "1100010",  "1110010",
    "1101010",  "1100110",  "1110110",  "1101110",  "1100001",  "1110001",  "1101001",  "1100101",
    "1110101",  "1101101",  "1100011",  "1110011",  "1101011",  "1100111",  "1110111",  "1101111",
    "11110000", "11111000", "11110100", "11111100", "11110010", "11111010", "11110110", "11111110",
    "11110001", "11111001", "11110101", "11111101", "11110011", "11111011", "11110111", "11111111",
};

struct DistanceUpperCode {
    uint8_t bits = 0;    // first bit read in bit 0
    uint8_t length = 0;  // 3 to 8
};

constexpr std::array<DistanceUpperCode, kDistanceUpperCodes> MakeDistanceUpperCodes() {
    std::array<DistanceUpperCode, kDistanceUpperCodes> codes{};
    for (size_t u = 0; u < kDistanceUpperCodes; ++u) {
        const char* text = kDistanceUpperCodeText[u];
        for (uint8_t i = 0; text[i] != 0; ++i) {
            if (text[i] == '1') codes[u].bits = static_cast<uint8_t>(codes[u].bits | (1u << i));
            codes[u].length = static_cast<uint8_t>(i + 1);
        }
    }
    return codes;
}
inline constexpr std::array<DistanceUpperCode, kDistanceUpperCodes> kDistanceUpperCode =
    MakeDistanceUpperCodes();

// Width k of the distance's lower part at position P (60 + bytes produced).
constexpr uint32_t DistanceLowBits(uint64_t position) {
    if (position >= kWindowBytes) return kMaxDistanceLowBits;
    if (position < 64) return 0;
    return static_cast<uint32_t>(std::bit_width(position)) - 6;  // floor(log2(P / 32))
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
    // window[(window_end - 1) % kWindowBytes]. The slack lets a copy read whole words at the
    // ring's end.
    std::array<uint8_t, kWindowBytes + kWindowSlackBytes> window{};
    uint32_t window_end = 0;
    // The ring past the member's bytes holds the starting spaces (written the first time a
    // match reaches before the member's start), or the member has filled the whole ring.
    bool window_ready = false;

    // Slot values as read; one extra slot so that pair TreeSize - 1 stays inside.
    std::array<uint16_t, kMaxTreeSlots + 1> slots{};
    // Tree lookup by the next table_bits bits (first bit read = bit 0), built when the header
    // is complete: a leaf's symbol, one or two literals, or the pair a longer code goes on
    // from, each with the bits it covers (layout in window_decoder.cpp).
    std::array<uint32_t, size_t{1} << kTreeTableBits> table{};
    uint32_t table_bits = 0;
    // A tree whose every leaf is a literal at depth 8 (all 256 of them: the code of an
    // incompressible member) is decoded a byte at a time through this map by the next 8 bits
    // instead of through the table, which is then not built.
    bool flat = false;
    std::array<uint8_t, 256> byte_of_code{};
    // A tree in which most of the code space is literals of exactly 8 bits (the code of data
    // that hardly compresses) is decoded several 8-bit codes at a time through this map by
    // the next 8 bits while none of them is another code: the literal, or kByteCodeOther.
    bool byte_step = false;
    std::array<uint16_t, 256> byte_codes{};

    // Unread bits, oldest in bit 0.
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
// consumed), the input ran out while final was set, or the header names an unusable tree
// (TreeSize above 629 or below 2, SlotBits above 16), which also sets bad_data. Slot values
// are used as they are: a broken tree gives wrong bytes but never reads outside the
// decoder's arrays, and each step of a walk takes a bit, so every call ends.
// Otherwise the decoder has used all the input it could or filled the output as far as it
// could (it stops before a match that is not shorter than the space left, unless nothing has
// been produced in this call, so that outputs shorter than a match still progress). Bytes of
// output past the produced count may be overwritten.
DecodeResult DecodeWindow(WindowDecoder& decoder, std::span<const uint8_t> input,
                          std::span<uint8_t> output, bool final);

}  // namespace kvx::codec
