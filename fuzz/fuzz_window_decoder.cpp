// Fuzz target of the window method decoder: arbitrary member bytes fed in pseudo-random
// input pieces into small outputs. Every call must stay within its spans and make progress,
// and the bytes must equal those of a decode of the whole member at once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "library/codec/window_decoder.h"

namespace {

using kvx::codec::DecodeResult;
using kvx::codec::DecodeWindow;
using kvx::codec::StartWindow;
using kvx::codec::WindowDecoder;

constexpr size_t kOutputLimitBytes = size_t{1} << 20;  // wide slots name very long matches

struct Pieces {
    uint32_t seed = 0;  // 0: the whole member in one piece, large outputs
};

uint32_t Next(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

std::vector<uint8_t> Decode(std::span<const uint8_t> member, Pieces pieces) {
    WindowDecoder decoder;
    StartWindow(decoder);
    std::vector<uint8_t> produced;
    std::vector<uint8_t> out(pieces.seed == 0 ? 65536 : 1 + Next(pieces.seed) % 300);
    size_t pos = 0;
    while (produced.size() < kOutputLimitBytes) {
        size_t n = member.size() - pos;
        if (pieces.seed != 0) {
            n = std::min<size_t>(n, 1 + Next(pieces.seed) % 64);
            out.resize(1 + Next(pieces.seed) % 300);
        }
        const bool final = pos + n == member.size();
        const DecodeResult r = DecodeWindow(decoder, member.subspan(pos, n), out, final);
        if (r.consumed > n || r.produced > out.size()) __builtin_trap();
        if (r.consumed == 0 && r.produced == 0 && !r.finished) __builtin_trap();  // no progress
        pos += r.consumed;
        produced.insert(produced.end(), out.begin(), out.begin() + r.produced);
        if (r.finished) break;
    }
    return produced;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint32_t seed = 1u + data[0] + (uint32_t{data[1]} << 8);
    const std::span<const uint8_t> member(data + 2, size - 2);
    const std::vector<uint8_t> whole = Decode(member, Pieces{});
    const std::vector<uint8_t> pieces = Decode(member, Pieces{seed});
    const size_t common = std::min(whole.size(), pieces.size());
    if (!std::equal(whole.begin(), whole.begin() + common, pieces.begin())) __builtin_trap();
    if (whole.size() < kOutputLimitBytes && pieces.size() < kOutputLimitBytes &&
        whole.size() != pieces.size()) {
        __builtin_trap();
    }
    return 0;
}
