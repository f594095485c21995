// The piece sizes the LZW tests feed the decoder in, and the loop that feeds it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "library/codec/lzw_decoder.h"

namespace kvx::codec::test {

// Input and output piece sizes a member is decoded in.
struct LzwPieces {
    size_t in = 0;  // 0: the whole member
    size_t out = 0;
};

inline constexpr LzwPieces kLzwPieces[] = {{0, 4096}, {4096, 4096}, {1, 4096}, {13, 4096}, {0, 1},
                                           {0, 16},   {0, 17},      {9, 300},  {4096, 33}};

// Decodes member in the pieces given with decoder d (started afresh), expecting about
// expected_bytes of output; a decoder that does not finish is a test failure.
inline std::vector<uint8_t> DecodeLzwInPieces(LzwDecoder& d, const std::vector<uint8_t>& member,
                                              size_t expected_bytes, LzwPieces p) {
    StartLzw(d);
    const size_t in_piece = p.in == 0 ? std::max<size_t>(member.size(), 1) : p.in;
    std::vector<uint8_t> out(p.out);
    std::vector<uint8_t> got;
    size_t at = 0;
    // Every call but the last consumes or produces something.
    for (size_t calls = 0; calls < member.size() + expected_bytes + 10; ++calls) {
        const size_t n = std::min(in_piece, member.size() - at);
        const bool final = at + n == member.size();
        const auto r = DecodeLzw(d, std::span(member).subspan(at, n), out, final);
        EXPECT_LE(r.consumed, n);
        EXPECT_LE(r.produced, out.size());
        got.insert(got.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(r.produced));
        at += r.consumed;
        if (r.finished) return got;
    }
    ADD_FAILURE() << "decoder did not finish";
    return got;
}

}  // namespace kvx::codec::test
