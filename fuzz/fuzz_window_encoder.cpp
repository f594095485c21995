// Fuzz target of the window method encoder: arbitrary data is encoded, and the member must
// decode back to exactly that data, both whole and in small pieces (as the installer reads
// it), and must end where its bytes end. A second encoding of the same data must give the
// same bytes (the encoder depends on nothing but its input).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "library/codec/window_decoder.h"
#include "library/codec/window_encoder.h"

namespace {

using kvx::codec::DecodeResult;
using kvx::codec::DecodeWindow;
using kvx::codec::EncodeWindow;
using kvx::codec::StartWindow;
using kvx::codec::WindowDecoder;

// Decodes member in pieces of 1 to piece bytes into outputs of 1 to piece bytes (the whole
// member at once when piece is 0); stops past limit bytes.
std::vector<uint8_t> Decode(std::span<const uint8_t> member, uint32_t piece, size_t limit) {
    WindowDecoder decoder;
    StartWindow(decoder);
    std::vector<uint8_t> produced;
    std::vector<uint8_t> out(piece == 0 ? limit + 1 : 1);
    uint32_t state = piece;
    size_t pos = 0;
    while (produced.size() <= limit) {
        size_t n = member.size() - pos;
        if (piece != 0) {
            state = state * 1664525u + 1013904223u;
            n = std::min<size_t>(n, 1 + (state >> 8) % piece);
            out.resize(1 + (state >> 16) % piece);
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
    const std::span<const uint8_t> input(data, size);
    const std::vector<uint8_t> member = EncodeWindow(input);
    const std::vector<uint8_t> whole = Decode(member, 0, size);
    if (whole.size() != size || !std::equal(whole.begin(), whole.end(), data)) __builtin_trap();
    const uint32_t piece = 1 + (size > 0 ? data[0] % 64 : 0);
    const std::vector<uint8_t> pieces = Decode(member, piece, size);
    if (pieces != whole) __builtin_trap();
    if (EncodeWindow(input) != member) __builtin_trap();
    return 0;
}
