// CRC-16/ARC, slicing-by-8: eight 256-entry tables, generated at compile time, let the loop
// fold eight input bytes per step instead of one.
#include "library/codec/crc16.h"

#include <array>
#include <bit>
#include <cstring>

namespace kvx::codec {
namespace {

constexpr uint16_t kCrcPolyReflected = 0xA001;
constexpr int kSlices = 8;

using CrcTables = std::array<std::array<uint16_t, 256>, kSlices>;

constexpr CrcTables MakeTables() {
    CrcTables t{};
    for (int b = 0; b < 256; ++b) {
        uint16_t crc = static_cast<uint16_t>(b);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ kCrcPolyReflected)
                            : static_cast<uint16_t>(crc >> 1);
        }
        t[0][b] = crc;
    }
    // t[s][b]: the CRC of byte b followed by s zero bytes.
    for (int s = 1; s < kSlices; ++s) {
        for (int b = 0; b < 256; ++b) {
            const uint16_t prev = t[s - 1][b];
            t[s][b] = static_cast<uint16_t>((prev >> 8) ^ t[0][prev & 0xFF]);
        }
    }
    return t;
}

constexpr CrcTables kTables = MakeTables();
static_assert(kTables[0][1] == 0xC0C1, "CRC-16/ARC table");

}  // namespace

uint16_t UpdateCrc(uint16_t crc, std::span<const uint8_t> bytes) {
    const uint8_t* p = bytes.data();
    size_t n = bytes.size();
    uint32_t c = crc;
    while (n >= kSlices) {
        uint32_t lo = 0;
        uint32_t hi = 0;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + 4, 4);
        if constexpr (std::endian::native == std::endian::big) {
            lo = __builtin_bswap32(lo);
            hi = __builtin_bswap32(hi);
        }
        lo ^= c;
        c = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^
            kTables[4][lo >> 24] ^ kTables[3][hi & 0xFF] ^ kTables[2][(hi >> 8) & 0xFF] ^
            kTables[1][(hi >> 16) & 0xFF] ^ kTables[0][hi >> 24];
        p += kSlices;
        n -= kSlices;
    }
    while (n-- > 0) c = (c >> 8) ^ kTables[0][(c ^ *p++) & 0xFF];
    return static_cast<uint16_t>(c);
}

}  // namespace kvx::codec
