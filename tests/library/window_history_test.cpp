// Tests of the window decoder's history across members (a decoder used for one member and
// started again for the next must give the starting spaces to matches that reach before the
// new member, whatever the earlier member left in its window, however the input and output
// are cut into pieces) and of its output bounds when long codes follow short literals.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "library/codec/window_decoder.h"
#include "tests/library/window_stream.h"

namespace kvx::codec {
namespace {

using Bytes = std::vector<uint8_t>;

using test::BitWriter;
constexpr uint32_t kSlotBits = test::kTestSlotBits;

constexpr test::TestSymbols kSymbols = {
    'A', 'B', 'C', kEndSymbol, 257 /*length 3*/, 259 /*length 5*/, 264 /*length 10*/, 'Z'};
constexpr std::array<uint32_t, 3> kLengths = {3, 5, 10};

void PutTree(BitWriter& w) {
    test::PutTestTree(w, kSymbols);
}

void PutSymbol(BitWriter& w, uint32_t symbol) {
    test::PutTestSymbol(w, kSymbols, symbol);
}

// A member and the bytes it decodes to, built against a plain model of the window.
struct Member {
    Bytes packed;
    Bytes expected;
};

class MemberBuilder {
  public:
    MemberBuilder() : model_(kWindowBytes, kWindowFillByte) { PutTree(w_); }

    size_t produced() const { return model_.size() - kWindowBytes; }

    void Literal(uint8_t byte) {
        PutSymbol(w_, byte);
        model_.push_back(byte);
    }
    void Match(uint32_t length, uint32_t distance) {
        const uint32_t k = DistanceLowBits(kWindowStartPosition + produced());
        PutSymbol(w_, length + kMatchLengthBias);
        w_.PutText(kDistanceUpperCodeText[(distance - 1) >> k]);
        w_.Put((distance - 1) & ((1u << k) - 1), k);
        for (uint32_t i = 0; i < length; ++i) model_.push_back(model_[model_.size() - distance]);
    }
    // Longest distance the code can give at the current position.
    uint32_t Reach() const {
        const uint32_t k = DistanceLowBits(kWindowStartPosition + produced());
        return std::min<uint32_t>(kWindowBytes, kDistanceUpperCodes << k);
    }
    Member Finish() {
        PutSymbol(w_, kEndSymbol);
        return {w_.bytes(), Bytes(model_.begin() + kWindowBytes, model_.end())};
    }

  private:
    BitWriter w_;
    Bytes model_;
};

// n copies of one byte, made of a literal and matches at distance 1: fills the window with
// bytes that are not spaces.
Member RunOf(uint8_t byte, size_t n) {
    MemberBuilder b;
    b.Literal(byte);
    while (b.produced() + 10 <= n) b.Match(10, 1);
    while (b.produced() < n) b.Literal(byte);
    return b.Finish();
}

// Literals and matches at random distances, most of them reaching before the member's first
// byte while the member is short enough for that.
Member ReachingBack(uint32_t seed, size_t n) {
    std::mt19937 rng(seed);
    MemberBuilder b;
    while (b.produced() < n) {
        if (rng() % 3 == 0) {
            b.Literal(static_cast<uint8_t>("ABCZ"[rng() % 4]));
            continue;
        }
        const uint32_t reach = b.Reach();
        const uint32_t produced = static_cast<uint32_t>(b.produced());
        const uint32_t low_end = rng() % 4 != 0 && produced < reach ? produced + 1 : 1;
        b.Match(kLengths[rng() % kLengths.size()], low_end + rng() % (reach - low_end + 1));
    }
    return b.Finish();
}

struct Pieces {
    size_t in_bytes = 0;
    size_t out_bytes = 0;
};

// Decodes member into outputs of out_bytes from inputs of in_bytes, the last one final.
Bytes Decode(WindowDecoder& decoder, const Bytes& member, Pieces pieces) {
    StartWindow(decoder);
    Bytes result;
    Bytes out(pieces.out_bytes);
    size_t pos = 0;
    for (int calls = 0; calls < 1000000; ++calls) {
        const size_t n = std::min(pieces.in_bytes, member.size() - pos);
        const bool final = pos + n == member.size();
        const DecodeResult r =
            DecodeWindow(decoder, std::span(member).subspan(pos, n), std::span(out), final);
        EXPECT_LE(r.consumed, n);
        EXPECT_LE(r.produced, out.size());
        if (r.consumed > n || r.produced > out.size()) return result;
        pos += r.consumed;
        result.insert(result.end(), out.begin(), out.begin() + r.produced);
        if (r.finished) return result;
    }
    ADD_FAILURE() << "the decoder did not finish";
    return result;
}

TEST(WindowHistory, StartedAgainTheDecoderGivesSpacesBeforeTheMember) {
    struct Earlier {
        const char* name;
        Member member;
    };
    const std::vector<Earlier> earlier = {
        {"none", {}},
        {"short run", RunOf('Z', 100)},
        {"run filling the window", RunOf('Z', kWindowBytes + 900)},
        {"member that used the spaces", ReachingBack(7, 8000)},
    };
    const std::vector<Member> next = {ReachingBack(1, 300), ReachingBack(2, 3000),
                                      ReachingBack(3, kWindowBytes + 2000)};
    const std::array<Pieces, 5> cuts = {
        Pieces{1 << 16, 1 << 16}, {4096, 4096}, {1, 1}, {5, 7}, {4096, 3}};
    for (const Earlier& e : earlier) {
        for (size_t m = 0; m < next.size(); ++m) {
            for (const Pieces& cut : cuts) {
                SCOPED_TRACE(testing::Message()
                             << "after " << e.name << ", member " << m << ", pieces "
                             << cut.in_bytes << "/" << cut.out_bytes);
                WindowDecoder decoder;
                if (!e.member.packed.empty()) {
                    ASSERT_TRUE(Decode(decoder, e.member.packed, cut) == e.member.expected);
                }
                const Bytes got = Decode(decoder, next[m].packed, cut);
                ASSERT_EQ(got.size(), next[m].expected.size());
                EXPECT_TRUE(got == next[m].expected);
            }
        }
    }
}

// A match reaching before the member's start in a later call than the member's first bytes
// (the history then lies partly in the window, partly in the spaces).
TEST(WindowHistory, LaterCallsStillReachTheSpaces) {
    MemberBuilder b;
    for (int i = 0; i < 40; ++i) b.Literal(static_cast<uint8_t>("ABC"[i % 3]));
    b.Match(10, 45);  // five spaces, then the member's first five bytes
    b.Match(5, 60);   // spaces only
    b.Literal('Z');
    const Member m = b.Finish();
    for (const Pieces& cut : {Pieces{1, 1}, Pieces{3, 2}, Pieces{4096, 41}, Pieces{4096, 4096}}) {
        SCOPED_TRACE(testing::Message() << "pieces " << cut.in_bytes << "/" << cut.out_bytes);
        WindowDecoder decoder;
        // Leave bytes that are not spaces in the whole window first.
        const Member before = RunOf('Z', kWindowBytes + 100);
        ASSERT_TRUE(Decode(decoder, before.packed, cut) == before.expected);
        EXPECT_EQ(std::string(m.expected.begin() + 40, m.expected.end()), "     ABCAB     Z");
        EXPECT_TRUE(Decode(decoder, m.packed, cut) == m.expected);
    }
}

// A comb tree: at depth d < 13 the code of d - 1 ones and a zero gives kCombSymbols[d - 1];
// the two codes of 13 bits give 'y' and 'z'. Codes longer than the decoder's table then
// follow short literals that its table pairs up.
constexpr uint32_t kCombPairs = 13;
constexpr uint32_t kCombTreeSize = 2 * kCombPairs;
constexpr std::array<uint32_t, kCombPairs - 1> kCombSymbols = {'a', 'b', kEndSymbol, 'c', 'd', 'e',
                                                               'f', 'g', 'h',        'i', 'j', 'k'};

void PutCombTree(BitWriter& w) {
    w.Put(kCombTreeSize, 16);
    w.Put(kSlotBits, 8);
    // Pair j (depth j + 1) lies at slots 2 * (12 - j), so that the root, j = 0, comes last.
    std::array<uint32_t, kCombTreeSize> slots{};
    for (uint32_t j = 0; j < kCombPairs; ++j) {
        const uint32_t at = 2 * (kCombPairs - 1 - j);
        if (j + 1 < kCombPairs) {
            slots[at] = kCombTreeSize + kCombSymbols[j];
            slots[at + 1] = at - 2;
        } else {
            slots[at] = kCombTreeSize + 'y';
            slots[at + 1] = kCombTreeSize + 'z';
        }
    }
    for (uint32_t v : slots) w.Put(v, kSlotBits);
}

void PutCombSymbol(BitWriter& w, uint32_t symbol) {
    if (symbol == 'y' || symbol == 'z') {
        for (uint32_t i = 0; i + 1 < kCombPairs; ++i) w.PutBit(1);
        w.PutBit(symbol == 'z');
        return;
    }
    const auto depth = static_cast<uint32_t>(
        std::find(kCombSymbols.begin(), kCombSymbols.end(), symbol) - kCombSymbols.begin() + 1);
    ASSERT_LE(depth, kCombSymbols.size());
    for (uint32_t i = 0; i + 1 < depth; ++i) w.PutBit(1);
    w.PutBit(0);
}

// Runs of short literals, each followed by one with a code longer than the table, in outputs
// of every small size: no call may write or report more than its output holds.
TEST(WindowOutputEdge, LongCodesAfterShortLiteralsStayWithinTheOutput) {
    BitWriter w;
    PutCombTree(w);
    Bytes expected;
    std::mt19937 rng(5);
    for (int i = 0; i < 400; ++i) {
        const int shorts = 1 + static_cast<int>(rng() % 10);
        for (int j = 0; j < shorts; ++j) {
            const uint8_t literal = "ab"[rng() % 2];
            PutCombSymbol(w, literal);
            expected.push_back(literal);
        }
        const uint8_t longer = "yz"[rng() % 2];
        PutCombSymbol(w, longer);
        expected.push_back(longer);
    }
    PutCombSymbol(w, kEndSymbol);
    for (size_t out_bytes = 1; out_bytes <= 40; ++out_bytes) {
        for (size_t in_bytes : {size_t{1} << 16, size_t{4096}, size_t{9}}) {
            SCOPED_TRACE(testing::Message() << "pieces " << in_bytes << "/" << out_bytes);
            WindowDecoder decoder;
            EXPECT_TRUE(Decode(decoder, w.bytes(), {in_bytes, out_bytes}) == expected);
        }
    }
}

}  // namespace
}  // namespace kvx::codec
