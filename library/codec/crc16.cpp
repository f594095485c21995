// CRC-16/ARC, slicing-by-16: sixteen 256-entry tables, generated at compile time, let the
// loop fold sixteen input bytes per step instead of one.
#include "library/codec/crc16.h"

#include <array>
#include <bit>
#include <cstring>

namespace kvx::codec {
namespace {

constexpr uint16_t kCrcPolyReflected = 0xA001;
constexpr int kSlices = 16;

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
        uint32_t w[4];
        std::memcpy(w, p, sizeof w);
        if constexpr (std::endian::native == std::endian::big) {
            for (auto& x : w) x = __builtin_bswap32(x);
        }
        w[0] ^= c;
        // Byte i of the block meets the table of the 15 - i bytes that follow it.
        c = 0;
        for (int word = 0; word < 4; ++word) {
            for (int b = 0; b < 4; ++b) {
                c ^= kTables[15 - (4 * word + b)][(w[word] >> (8 * b)) & 0xFF];
            }
        }
        p += kSlices;
        n -= kSlices;
    }
    while (n-- > 0) c = (c >> 8) ^ kTables[0][(c ^ *p++) & 0xFF];
    return static_cast<uint16_t>(c);
}

}  // namespace kvx::codec
