// CRC-16/ARC over the extracted bytes of a library member: reflected polynomial A001h,
// initial value 0, no final exclusive-or. Slicing-by-8 over constexpr tables.
#pragma once

#include <cstdint>
#include <span>

namespace kvx::codec {

// Value to start every member with.
inline constexpr uint16_t kCrcInitial = 0;

// Continues crc over bytes; feeding a buffer in pieces gives the same result as whole.
uint16_t UpdateCrc(uint16_t crc, std::span<const uint8_t> bytes);

}  // namespace kvx::codec
