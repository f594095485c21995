// The window decoder's byte paths: trees mostly of 8-bit literals with a few other codes (7-
// or 9-bit literals, matches, the end), and flat trees at every bit phase of the data, written
// with the bytes they must give and decoded whole and in pieces of many sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "library/codec/bit_sink.h"
#include "library/codec/window_decoder.h"
#include "tests/library/window_stream.h"

namespace kvx::codec {
namespace {

using Bytes = std::vector<uint8_t>;
using Leaves = std::vector<std::pair<uint32_t, uint32_t>>;  // symbol, depth; depths rising

using test::MakeSlotTree;
using Tree = test::SlotTree;

// Literals in a random order: `short_literals` at 7 bits, then `byte_literals` at 8 and the
// rest at 9; then `others` (matches and the end) at 9 bits. The depths must fill the code.
Leaves NearFlatLeaves(std::mt19937& rng, uint32_t short_literals, uint32_t byte_literals,
                      const std::vector<uint32_t>& others) {
    std::vector<uint32_t> order(256);
    for (uint32_t i = 0; i < 256; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    Leaves leaves;
    for (uint32_t i = 0; i < 256; ++i) {
        leaves.push_back({order[i], i < short_literals                   ? 7
                                    : i < short_literals + byte_literals ? 8
                                                                         : 9});
    }
    for (uint32_t s : others) leaves.push_back({s, 9});
    return leaves;
}

// Writes a member and the bytes it decodes to: header, then `count` symbols, mostly 8-bit
// literals with every `other_every`-th (on average) one of the tree's other codes; a match
// takes a random distance, which may reach before the member's start (spaces).
struct Written {
    Bytes member;
    Bytes data;
};

Written WriteMember(const Tree& t, uint32_t slot_bits, size_t count, uint32_t other_every,
                    bool end_symbol, std::mt19937& rng) {
    std::vector<uint32_t> byte_symbols;
    std::vector<uint32_t> other_symbols;
    for (uint32_t s = 0; s < test::kSlotTreeSymbols; ++s) {
        if (t.length[s] == 8 && s < kEndSymbol) byte_symbols.push_back(s);
        if (t.length[s] != 0 && t.length[s] != 8 && s != kEndSymbol) other_symbols.push_back(s);
    }
    BitSink w;
    w.Put(static_cast<uint32_t>(t.slots.size()), 16);
    w.Put(slot_bits, 8);
    for (uint16_t v : t.slots) w.Put(v, slot_bits);
    Written out;
    auto byte_back = [&](uint32_t distance) {
        return distance > out.data.size() ? kWindowFillByte : out.data[out.data.size() - distance];
    };
    for (size_t i = 0; i < count; ++i) {
        const bool other = !other_symbols.empty() && rng() % other_every == 0;
        const uint32_t symbol = other ? other_symbols[rng() % other_symbols.size()]
                                      : byte_symbols[rng() % byte_symbols.size()];
        w.Put(t.code[symbol], t.length[symbol]);
        if (symbol < kEndSymbol) {
            out.data.push_back(static_cast<uint8_t>(symbol));
            continue;
        }
        const uint32_t length = symbol - kMatchLengthBias;
        const uint64_t position =
            std::min<uint64_t>(kWindowStartPosition + out.data.size(), kWindowPositionCap);
        const uint32_t k = DistanceLowBits(position);
        const uint32_t upper = rng() % kDistanceUpperCodes;
        const uint32_t low = rng() & ((1u << k) - 1);
        w.Put(kDistanceUpperCode[upper].bits, kDistanceUpperCode[upper].length);
        w.Put(low, k);
        const uint32_t distance = (upper << k) + low + 1;
        for (uint32_t j = 0; j < length; ++j) out.data.push_back(byte_back(distance));
    }
    if (end_symbol) w.Put(t.code[kEndSymbol], t.length[kEndSymbol]);
    out.member = w.Finish();
    return out;
}

struct Pieces {
    size_t in = 0;
    size_t out = 0;
};
constexpr Pieces kPieces[] = {{1u << 20, 1u << 20}, {4096, 4096}, {1, 4096}, {4096, 1}, {3, 5},
                              {641, 4096},          {4096, 23},   {8, 16},   {9, 300}};

struct Decoded {
    Bytes data;
    bool finished = false;
    bool flat = false;
    bool byte_step = false;
};

Decoded Decode(const Bytes& member, Pieces p) {
    auto d = std::make_unique<WindowDecoder>();
    StartWindow(*d);
    Decoded r;
    Bytes out(p.out);
    size_t at = 0;
    for (int guard = 0; guard < 1 << 22 && !r.finished; ++guard) {
        const size_t n = std::min(p.in, member.size() - at);
        const bool final = at + n == member.size();
        const DecodeResult step = DecodeWindow(*d, std::span(member).subspan(at, n), out, final);
        r.data.insert(r.data.end(), out.begin(),
                      out.begin() + static_cast<std::ptrdiff_t>(step.produced));
        at += step.consumed;
        r.finished = step.finished;
    }
    r.flat = d->flat;
    r.byte_step = d->byte_step;
    return r;
}

// Trees that are 8-bit literals for the most part: the byte step takes them, and whatever
// the pieces, the header's length (slot width) and how often other codes come up, the bytes
// are those written.
TEST(WindowByteStep, MostlyByteLiteralsDecodeExactly) {
    std::mt19937 rng(11);
    struct Shape {
        const char* name;
        uint32_t short_literals;
        uint32_t byte_literals;
        std::vector<uint32_t> others;
    };
    const Shape shapes[] = {
        // 252 at 8 bits, 4 literals and 4 others at 9.
        {"9-bit others", 0, 252, {kEndSymbol, 257, 261, 300}},
        // 2 at 7 bits, 240 at 8, 14 literals and 10 others at 9.
        {"7- and 9-bit others", 2, 240, {kEndSymbol, 257, 258, 262, 290, 300, 301, 302, 303, 304}},
    };
    for (const Shape& shape : shapes) {
        const Tree t = MakeSlotTree(
            NearFlatLeaves(rng, shape.short_literals, shape.byte_literals, shape.others), 0);
        for (uint32_t slot_bits : {10u, 11u, 12u, 13u}) {
            for (uint32_t other_every : {3u, 40u, 1000u}) {
                const bool end_symbol = other_every != 40;
                const Written written =
                    WriteMember(t, slot_bits, 12000, other_every, end_symbol, rng);
                for (const Pieces p : kPieces) {
                    SCOPED_TRACE(testing::Message() << shape.name << ", slots of " << slot_bits
                                                    << " bits, other code every " << other_every
                                                    << ", in " << p.in << " out " << p.out);
                    const Decoded got = Decode(written.member, p);
                    EXPECT_TRUE(got.finished);
                    EXPECT_TRUE(got.byte_step);
                    ASSERT_EQ(got.data.size(), written.data.size());
                    EXPECT_TRUE(got.data == written.data);
                }
            }
        }
    }
}

// A flat tree, with none, one or three spare slots before its pairs and slots of 9 to 16 bits, puts
// its data at every bit phase; every piece size gives the bytes written.
TEST(WindowByteStep, FlatTreeDecodesAtEveryBitPhase) {
    std::mt19937 rng(12);
    uint32_t phases = 0;
    for (uint32_t spare : {0u, 1u, 3u}) {
        const Tree t = MakeSlotTree(NearFlatLeaves(rng, 0, 256, {}), spare);
        for (uint32_t slot_bits = 10; slot_bits <= 16; ++slot_bits) {
            const Written written = WriteMember(t, slot_bits, 9000, 1, false, rng);
            phases |= 1u << ((24 + t.slots.size() * slot_bits) % 8);
            for (const Pieces p : kPieces) {
                SCOPED_TRACE(testing::Message() << "spare " << spare << ", slots of " << slot_bits
                                                << " bits, in " << p.in << " out " << p.out);
                const Decoded got = Decode(written.member, p);
                EXPECT_TRUE(got.finished);
                EXPECT_TRUE(got.flat);
                EXPECT_TRUE(got.data == written.data);
            }
        }
    }
    EXPECT_EQ(phases, 0xFFu);
}

}  // namespace
}  // namespace kvx::codec
