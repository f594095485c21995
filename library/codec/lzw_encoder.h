// Encoder of the adaptive dictionary method (PackingType A0h), used by korvanex-pack. It
// runs the decoder's dictionary model in lockstep, so DecodeLzw reproduces the input exactly.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace kvx::codec {

// Compresses data (run-length stage, then greedy longest dictionary matches) and ends the
// stream with the end code.
// progress, when given, learns every so often how many bytes of data are encoded.
std::vector<uint8_t> EncodeLzw(std::span<const uint8_t> data,
                               const std::function<void(uint64_t)>& progress = nullptr);

}  // namespace kvx::codec
