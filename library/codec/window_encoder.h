// Encoder of the window method: a near-optimal parse of the member into literals and
// matches over an 8192-byte window that starts as spaces, one Huffman tree built from the
// parse's own symbol counts and written in the slot format; the member ends where its bytes
// end (the end symbol only where the last byte's spare bits could complete a code).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace kvx::codec {

// Largest input EncodeWindow takes (64 MiB).
inline constexpr size_t kMaxWindowMemberBytes = size_t{1} << 26;

// The whole member, header included; DecodeWindow turns it back into data exactly.
// Throws std::length_error for data above kMaxWindowMemberBytes. progress, when given,
// learns every so often how many bytes of the member's work are done, growing to its size.
std::vector<uint8_t> EncodeWindow(std::span<const uint8_t> data,
                                  const std::function<void(uint64_t)>& progress = nullptr);

}  // namespace kvx::codec
