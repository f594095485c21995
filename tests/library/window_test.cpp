// Tests of the window method: the stored vectors in many piece sizes, hand-built streams for
// the format's edge cases and for broken trees, and encoder round trips.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "library/codec/crc16.h"
#include "library/codec/window_decoder.h"
#include "library/codec/window_encoder.h"
#include "tests/library/vector_table.h"
#include "tests/library/window_stream.h"

namespace kvx::codec {
namespace {

using Bytes = std::vector<uint8_t>;

// A path that cannot be opened gives an empty vector and no error, so the vector tests compare the
// size with the table before they decode.
Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Bytes ToBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// The sum of a whole run of DecodeWindow calls: bytes joins the output of the calls in order and
// consumed is the input position reached. finished stays false both when the decoder got stuck and
// when an input without final simply ran out.
struct Decoded {
    Bytes bytes;
    bool finished = false;
    size_t consumed = 0;
    bool stuck = false;  // a call made no progress although it could have
};

// Feeds member in pieces of at most in_piece bytes (final with the last one) into outputs of
// out_piece bytes, as the installation does, until the decoder reports finished.
Decoded DecodePieces(const Bytes& member, size_t in_piece, size_t out_piece,
                     bool final_at_end = true) {
    // The decoder keeps its state from one call to the next, so it is started once per member and
    // not once per piece.
    WindowDecoder decoder;
    StartWindow(decoder);
    Decoded result;
    // The same buffer is handed over on each call and overwritten. Matches can reach further back
    // than out_piece bytes, so decoding must not depend on what an earlier call left here.
    Bytes out(out_piece);
    size_t pos = 0;
    int idle_calls = 0;
    while (true) {
        // Input the decoder did not take is offered again, since pos moves by r.consumed and not
        // by n. At the end of the member n becomes 0 and the calls go on with empty input, which
        // lets pending output drain.
        const size_t n = std::min(in_piece, member.size() - pos);
        // Once a piece reaches the end of the member, final stays true on later calls too, because
        // pos does not go back and the rest still fits in one piece.
        const bool final = final_at_end && pos + n == member.size();
        const DecodeResult r = DecodeWindow(decoder, std::span(member).subspan(pos, n), out, final);
        EXPECT_LE(r.consumed, n);
        EXPECT_LE(r.produced, out.size());
        pos += r.consumed;
        // Just the first r.produced bytes belong to this call; those behind them may be left over
        // from an earlier one.
        result.bytes.insert(result.bytes.end(), out.begin(), out.begin() + r.produced);
        if (r.finished) {
            result.finished = true;
            break;
        }
        // Without final the end of the input does not end the member, so the loop has to leave by
        // itself. It waits for a call with no output, because output may still be pending after
        // the last input byte was taken.
        if (!final_at_end && pos == member.size() && r.produced == 0) break;
        // A single call without progress is tolerated. Two in a row count as stuck, and the loop
        // ends there instead of hanging the test.
        idle_calls = (r.consumed == 0 && r.produced == 0) ? idle_calls + 1 : 0;
        if (idle_calls > 1) {
            result.stuck = true;
            break;
        }
    }
    result.consumed = pos;
    return result;
}

using Vector = kvx::test::VectorRow;

std::vector<Vector> WindowVectors() {
    return kvx::test::ReadVectorTable("window");
}

// The extension carries its own dot: name + ".win" is the compressed member and name + ".out" the
// bytes it must decode to.
std::filesystem::path VectorPath(const std::string& name, const char* ext) {
    return std::filesystem::path(KORVANEX_VECTORS_DIR) / (name + ext);
}

// The other vector tests loop over this list, and a loop over an empty list would pass without
// checking anything.
TEST(WindowVectors, ListIsPresent) {
    EXPECT_GE(WindowVectors().size(), 10u);
}

// The largest input piece and the output size of one DecodePieces run, both in bytes. Both must be
// at least 1 in a real run, as a zero size leaves the decoder no way forward.
struct PieceSizes {
    size_t in_piece = 0;
    size_t out_piece = 0;
};

class WindowVectorTest : public ::testing::TestWithParam<PieceSizes> {};

TEST_P(WindowVectorTest, DecodesEveryVectorExactly) {
    const PieceSizes sizes = GetParam();
    for (const Vector& v : WindowVectors()) {
        SCOPED_TRACE(v.name);
        const Bytes member = ReadFile(VectorPath(v.name, ".win"));
        const Bytes expected = ReadFile(VectorPath(v.name, ".out"));
        // Checking both sizes first makes a missing or cut vector file show up as such, and not as
        // a decoding error further down.
        ASSERT_EQ(member.size(), v.compressed_size);
        ASSERT_EQ(expected.size(), v.original_size);
        const Decoded got = DecodePieces(member, sizes.in_piece, sizes.out_piece);
        EXPECT_FALSE(got.stuck);
        EXPECT_TRUE(got.finished);
        EXPECT_EQ(got.bytes.size(), expected.size());
        EXPECT_TRUE(got.bytes == expected);
        // The CRC comes from the table and not from the .out file, so it is a second witness for
        // the decoded bytes.
        EXPECT_EQ(UpdateCrc(kCrcInitial, got.bytes), v.crc);
    }
}

// DecodePieces cuts this down to what is left, so a member shorter than 1 GiB goes in as one
// piece.
constexpr size_t kWhole = size_t{1} << 30;
// The output sizes 1, 3, 4, 5, 6 and 8 are close to the shortest match lengths, so matches have to
// be held back or spread over several calls. The input sizes 1, 7, 9 and 13 let codes and tree
// slots straddle two pieces.
INSTANTIATE_TEST_SUITE_P(Pieces, WindowVectorTest,
                         ::testing::Values(PieceSizes{kWhole, 1 << 20}, PieceSizes{4096, 4096},
                                           PieceSizes{1, 4096}, PieceSizes{4096, 1},
                                           PieceSizes{4096, 3}, PieceSizes{7, 300},
                                           PieceSizes{9, 4}, PieceSizes{kWhole, 4096},
                                           PieceSizes{64, 5}, PieceSizes{13, 8},
                                           PieceSizes{4096, 6}));

// Bytes after the end symbol are left to the caller; a member cut short by final ends there.
TEST(WindowVectors, BytesAfterEndSymbolAreNotConsumed) {
    // Counts the vectors that got past the continue below, so the test cannot pass by skipping
    // them all.
    int ended_by_symbol = 0;
    for (const Vector& v : WindowVectors()) {
        SCOPED_TRACE(v.name);
        const Bytes member = ReadFile(VectorPath(v.name, ".win"));
        // With final held back, finished can come only from the end symbol, which is how the two
        // kinds of vector are told apart.
        const Decoded plain = DecodePieces(member, kWhole, 1 << 20, false);
        if (!plain.finished) continue;  // no end symbol: ends only when the input does
        ++ended_by_symbol;
        Bytes padded = member;
        // Sixteen bytes of junk would decode as further symbols if the decoder read on. The
        // consumed count must not change either: bytes looked at beyond the end symbol may not be
        // reported as taken.
        padded.insert(padded.end(), 16, 0xA5);
        const Decoded with_junk = DecodePieces(padded, kWhole, 1 << 20, false);
        EXPECT_TRUE(with_junk.finished);
        EXPECT_EQ(with_junk.consumed, plain.consumed);
        EXPECT_TRUE(with_junk.bytes == plain.bytes);
        // With pieces of 5 bytes the end symbol can fall at the start, middle or end of a piece,
        // and the total must still be the same.
        const Decoded pieces = DecodePieces(padded, 5, 4096, false);
        EXPECT_EQ(pieces.consumed, plain.consumed);
    }
    EXPECT_GE(ended_by_symbol, 5);
    const Bytes after = ReadFile(VectorPath("window_bytes_after_end", ".win"));
    // This vector carries its own trailing bytes. Here final is set, and the end symbol must still
    // win over the end of the input.
    EXPECT_LT(DecodePieces(after, kWhole, 1 << 20).consumed, after.size());
}

// Splitting the input at a scattered set of places gives the same bytes as whole.
TEST(WindowVectors, AnyInputSplitGivesTheSameBytes) {
    for (const char* name : {"window_deep_tree", "window_overlapping_pairs", "window_start_match",
                             "window_all_distance_codes", "window_ends_after_distance"}) {
        SCOPED_TRACE(name);
        const Bytes member = ReadFile(VectorPath(name, ".win"));
        const Bytes expected = ReadFile(VectorPath(name, ".out"));
        // Gives about 61 splits for a long member and every split for one below 122 bytes. With
        // 1000 bytes the stride is 16, so the splits are 0, 16, 32 and so on up to 992.
        const size_t stride = std::max<size_t>(1, member.size() / 61);
        for (size_t split = 0; split <= member.size(); split += stride) {
            WindowDecoder decoder;
            StartWindow(decoder);
            // The 16 spare bytes matter: the decoder stops before a match that is not shorter than
            // the space left, so a buffer of exactly the expected size would hold back a closing
            // match.
            Bytes out(expected.size() + 16);
            const DecodeResult first =
                DecodeWindow(decoder, std::span(member).first(split), out, false);
            // Without final, the member cannot end before its last byte has been seen.
            ASSERT_FALSE(first.finished && split < member.size());
            // Copied out at once, because the second call writes to the same buffer from its
            // start.
            Bytes got(out.begin(), out.begin() + first.produced);
            if (!first.finished) {
                // Output room is not short here, so the decoder has to take the whole first part.
                // The second call relies on it, as it starts at split and not at first.consumed.
                ASSERT_EQ(first.consumed, split);
                const DecodeResult second =
                    DecodeWindow(decoder, std::span(member).subspan(split), out, true);
                EXPECT_TRUE(second.finished);
                got.insert(got.end(), out.begin(), out.begin() + second.produced);
            }
            EXPECT_TRUE(got == expected) << "split at " << split;
        }
    }
}

// Test-only writer of a bit stream, least significant bit of each byte first.
using test::BitWriter;
using test::kTestSlotBits;
using test::kTestTreeSize;

// The hand-built streams can use just these eight symbols. A match symbol is its length plus
// kMatchLengthBias, which is 254 here: 257 - 3, 259 - 5 and 264 - 10. Any other length has no code
// in this tree.
const test::TestSymbols kTestSymbols = {
    'A', 'B', 'C', kEndSymbol, 257 /*length 3*/, 259 /*length 5*/, 264 /*length 10*/, ' '};

void PutTestTree(BitWriter& w) {
    test::PutTestTree(w, kTestSymbols);
}

void PutSymbol(BitWriter& w, uint32_t symbol) {
    test::PutTestSymbol(w, kTestSymbols, symbol);
}

// Writes the length symbol, the code for the upper part of the distance, then k low bits. The
// distance is (upper << k) + low + 1, so upper 3, low 2 and k 2 give 15. The caller must pass the
// k that belongs to the position where the match starts, or the decoder reads a different number
// of bits.
void PutMatch(BitWriter& w, uint32_t length, uint32_t upper, uint32_t low, uint32_t k) {
    PutSymbol(w, length + kMatchLengthBias);
    w.PutText(kDistanceUpperCodeText[upper]);
    w.Put(low, k);
}

TEST(WindowFormat, DistanceCodesFormAPrefixCode) {
    // Every 8-bit pattern starts with exactly one code.
    for (uint32_t pattern = 0; pattern < 256; ++pattern) {
        int matches = 0;
        for (const DistanceUpperCode& code : kDistanceUpperCode) {
            // A code's first bit is its lowest, so masking the pattern to the code's length
            // compares the leading bits of the stream. No match would mean a gap in the code set,
            // two would mean that one code is the start of another.
            if ((pattern & ((1u << code.length) - 1)) == code.bits) ++matches;
        }
        EXPECT_EQ(matches, 1) << pattern;
    }
}

// k grows by one each time the position doubles from 64 on, and stops at 7: 127 is below 128 and
// gives 1, 4095 is below 4096 and gives 6, and 8192 still gives 7.
TEST(WindowFormat, LowBitCountFollowsPosition) {
    struct Case {
        uint32_t position;
        uint32_t k;
    };
    for (const Case c :
         {Case{60, 0}, Case{63, 0}, Case{64, 1}, Case{127, 1}, Case{128, 2}, Case{4095, 6},
          Case{4096, 7}, Case{8191, 7}, Case{8192, 7}, Case{65535, 7}}) {
        EXPECT_EQ(DistanceLowBits(c.position), c.k) << c.position;
    }
}

// Hands back the bytes alone, so a test that also cares about finished or consumed has to call
// DecodePieces itself.
Bytes DecodeWhole(const Bytes& member) {
    return DecodePieces(member, kWhole, 1 << 16).bytes;
}

// Before the first output byte the window holds spaces, so a match may point in front of the
// member. The second match starts at 60 + 5 + 1 = 66, past 64, and therefore needs one low bit.
TEST(WindowFormat, MatchAtStartCopiesSpacesOfTheWindow) {
    BitWriter w;
    PutTestTree(w);
    PutMatch(w, 5, 9, 0, 0);  // P = 60: k = 0, so u = 9 is distance 10
    PutSymbol(w, 'A');
    PutMatch(w, 3, 0, 0, 1);  // P = 66: k = 1, distance 1
    PutSymbol(w, kEndSymbol);
    EXPECT_EQ(DecodeWhole(w.bytes()), ToBytes("     AAAA"));
}

TEST(WindowFormat, LengthFiveAtDistanceOneRepeatsTheLastByte) {
    BitWriter w;
    PutTestTree(w);
    PutSymbol(w, 'A');
    PutSymbol(w, 'B');
    // The match starts at position 62, so k is still 0. At distance 1 only the first byte comes
    // from the earlier output; the other four repeat bytes this same match has just written.
    PutMatch(w, 5, 0, 0, 0);
    PutSymbol(w, 'C');
    PutSymbol(w, kEndSymbol);
    EXPECT_EQ(DecodeWhole(w.bytes()), ToBytes("ABBBBBBC"));
}

// A stream exercising matches into the window, overlapping copies and P crossing 64.
Bytes MixedTestStream() {
    BitWriter w;
    PutTestTree(w);
    // Longer than its distance, so the last four bytes come from the match itself. The position
    // goes from 60 to 70, and the 60 literals below bring it to 130.
    PutMatch(w, 10, 5, 0, 0);  // 10 spaces from distance 6
    for (int i = 0; i < 60; ++i) PutSymbol(w, i % 3 == 0 ? 'A' : (i % 3 == 1 ? 'B' : 'C'));
    PutMatch(w, 10, 1, 1, 2);  // P = 130: k = 2, distance 1 * 4 + 1 + 1 = 6
    // Starts at position 140 with distance 1. The next match starts at 143 with distance 3 * 4 + 2
    // + 1 = 15. Both lie between 128 and 255, hence k = 2.
    PutMatch(w, 3, 0, 0, 2);
    PutMatch(w, 5, 3, 2, 2);
    PutSymbol(w, kEndSymbol);
    return w.bytes();
}

TEST(WindowFormat, EverySplitOfTheInputGivesTheSameBytes) {
    const Bytes member = MixedTestStream();
    const Bytes expected = DecodeWhole(member);
    // The expected bytes come from the decoder itself, so the length and the first 13 bytes are
    // checked against hand-worked values. Otherwise a decoder that is wrong in the same way for
    // every split would pass.
    ASSERT_EQ(expected.size(), 10u + 60u + 10u + 3u + 5u);
    EXPECT_EQ(std::string(expected.begin(), expected.begin() + 13), "          ABC");
    for (size_t split = 0; split <= member.size(); ++split) {
        for (size_t out_size : {size_t{1}, size_t{4}, size_t{11}, size_t{4096}}) {
            WindowDecoder decoder;
            StartWindow(decoder);
            Bytes got;
            Bytes out(out_size);
            size_t pos = 0;
            bool finished = false;
            // The limit turns a decoder that stops moving into a failed assertion. One-byte
            // outputs need at least 88 calls for the 88 bytes, far below 1000.
            for (int calls = 0; calls < 1000 && !finished; ++calls) {
                // Bytes behind the split stay hidden until those before it have been taken. final
                // is set only when the offered range reaches the end of the member.
                const size_t end = pos < split ? split : member.size();
                const DecodeResult r = DecodeWindow(
                    decoder, std::span(member).subspan(pos, end - pos), out, end == member.size());
                pos += r.consumed;
                got.insert(got.end(), out.begin(), out.begin() + r.produced);
                finished = r.finished;
            }
            ASSERT_TRUE(finished);
            EXPECT_TRUE(got == expected) << "split " << split << " output " << out_size;
        }
    }
}

// Matches reaching ever deeper into the starting spaces, some of them running on into the
// member's own bytes, checked against a plain model of the window in many piece sizes.
TEST(WindowFormat, MatchesIntoTheStartingSpacesDecodeInAnyPieces) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        std::mt19937 rng(seed);
        BitWriter w;
        PutTestTree(w);
        // The model is the window's starting bytes followed by the member's output, so one index
        // rule covers both: a distance counts back from the end, and distances up to kWindowBytes
        // stay inside the vector from the first byte on.
        Bytes model(kWindowBytes, kWindowFillByte);
        const std::array<uint32_t, 3> lengths = {3, 5, 10};
        while (model.size() < kWindowBytes + 10000) {
            const size_t produced = model.size() - kWindowBytes;
            if (rng() % 3 == 0) {
                const uint8_t literal = static_cast<uint8_t>("ABC"[rng() % 3]);
                PutSymbol(w, literal);
                model.push_back(literal);
                continue;
            }
            const uint32_t length = lengths[rng() % lengths.size()];
            // k follows from the position before the match is written, as in the decoder. Taking
            // it after the copy would be wrong for a match that crosses a boundary such as 64 or
            // 128.
            const uint32_t k = DistanceLowBits(kWindowStartPosition + produced);
            // The largest distance that can be written with k low bits, limited to the window.
            // Near the start of the member k is small, so the far end of the window cannot be
            // named yet.
            const uint32_t reach = std::min<uint32_t>(kWindowBytes, kDistanceUpperCodes << k);
            // Mostly past the member's first byte while that is possible.
            const uint32_t low_end =
                rng() % 4 != 0 && produced < reach ? static_cast<uint32_t>(produced) + 1 : 1;
            // Picks from low_end to reach, both included. A low_end of produced + 1 names the
            // space just before the member's first byte. It is used only while produced < reach,
            // so the range holds at least one value.
            const uint32_t distance = low_end + rng() % (reach - low_end + 1);
            // The distance is stored less one and split at bit k: 15 with k = 2 gives 14, so upper
            // is 14 >> 2 = 3 and low is 14 & 3 = 2.
            PutMatch(w, length, (distance - 1) >> k, (distance - 1) & ((1u << k) - 1), k);
            // Copying one byte at a time with the size read afresh is what makes overlapping
            // matches right: when distance is less than length, later bytes read those just added.
            for (uint32_t i = 0; i < length; ++i) model.push_back(model[model.size() - distance]);
        }
        PutSymbol(w, kEndSymbol);
        const Bytes expected(model.begin() + kWindowBytes, model.end());
        for (auto [in_piece, out_piece] :
             {std::pair<size_t, size_t>{4096, 4096}, {1, 1}, {7, 3}, {13, 64}, {4096, 11}}) {
            SCOPED_TRACE(testing::Message()
                         << "seed " << seed << " pieces " << in_piece << "/" << out_piece);
            const Decoded got = DecodePieces(w.bytes(), in_piece, out_piece);
            EXPECT_TRUE(got.finished);
            EXPECT_TRUE(got.bytes == expected);
        }
    }
}

// The decoder stops before a match not shorter than the space left, and after a literal that
// fills the output; a fresh output shorter than the match still takes part of it.
TEST(WindowFormat, StopsBeforeAMatchThatDoesNotFit) {
    BitWriter w;
    PutTestTree(w);
    PutSymbol(w, 'A');
    PutMatch(w, 5, 0, 0, 0);
    PutSymbol(w, kEndSymbol);
    const Bytes member = w.bytes();
    struct Case {
        size_t output_bytes;
        size_t first_produced;
        size_t second_produced;
    };
    // With 6 bytes the whole output would fit, yet after the literal 5 are left and the match of 5
    // is not shorter, so it waits. With 7 bytes 6 are left and it goes through. With 3 bytes the
    // second call starts empty and takes 3 of the 5.
    for (const Case c : {Case{1, 1, 1}, Case{3, 1, 3}, Case{5, 1, 5}, Case{6, 1, 5}, Case{7, 6, 0},
                         Case{100, 6, 0}}) {
        SCOPED_TRACE(c.output_bytes);
        WindowDecoder decoder;
        StartWindow(decoder);
        Bytes out(c.output_bytes);
        const DecodeResult first = DecodeWindow(decoder, member, out, true);
        EXPECT_EQ(first.produced, c.first_produced);
        EXPECT_FALSE(first.finished && c.first_produced < 6);
        const DecodeResult second =
            DecodeWindow(decoder, std::span(member).subspan(first.consumed), out, true);
        EXPECT_EQ(second.produced, c.second_produced);
        // Whatever the output size, the parts of the split match must join up without a lost or
        // doubled byte.
        const Decoded all = DecodePieces(member, 3, c.output_bytes);
        EXPECT_EQ(all.bytes, ToBytes("AAAAAA"));
    }
}

TEST(WindowFormat, LiteralFillingTheOutputStopsBeforeTheEndSymbol) {
    BitWriter w;
    PutTestTree(w);
    PutSymbol(w, 'A');
    PutSymbol(w, kEndSymbol);
    WindowDecoder decoder;
    StartWindow(decoder);
    Bytes out(1);
    const DecodeResult first = DecodeWindow(decoder, w.bytes(), out, true);
    EXPECT_EQ(first.produced, 1u);
    // The output is complete at this point, but the decoder has not read the end symbol. A caller
    // must therefore call once more to learn that the member is over.
    EXPECT_FALSE(first.finished);
    const DecodeResult second =
        DecodeWindow(decoder, std::span(w.bytes()).subspan(first.consumed), out, true);
    EXPECT_EQ(second.produced, 0u);
    EXPECT_TRUE(second.finished);
    EXPECT_EQ(DecodeWindow(decoder, w.bytes(), out, true).produced, 0u);  // after finished
}

TEST(WindowFormat, InputEndingWithFinalEndsTheMember) {
    BitWriter w;
    PutTestTree(w);
    PutSymbol(w, 'B');
    PutMatch(w, 3, 0, 0, 0);
    // No end symbol; the last byte's spare bits start a code that never completes.
    while (w.bit_count() % 8 != 0) w.PutBit(1);
    // Final input ends the member at its last complete symbol, and the unfinished code in the
    // spare bits adds no output. The same bytes without final leave the member open, though all of
    // them are taken.
    const Decoded got = DecodePieces(w.bytes(), 2, 4096);
    EXPECT_TRUE(got.finished);
    EXPECT_EQ(got.bytes, ToBytes("BBBB"));
    const Decoded open = DecodePieces(w.bytes(), 2, 4096, false);
    EXPECT_FALSE(open.finished);
    EXPECT_EQ(open.consumed, w.bytes().size());
}

// Headers that name no usable tree, and trees no encoder writes: each ends as some output,
// never out of bounds and never without end.
TEST(WindowRobustness, UnusableHeadersEndTheMemberAtOnce) {
    // 630 slots, 1 slot and 17 bits lie just past what the next test uses as a tree (629 slots, 2
    // slots, 16 bits). 65535, 0 and 255 are the ends of the header fields.
    struct Case {
        uint32_t tree_size;
        uint32_t slot_bits;
    };
    for (const Case c :
         {Case{630, 10}, Case{65535, 10}, Case{0, 9}, Case{1, 9}, Case{4, 17}, Case{4, 255}}) {
        SCOPED_TRACE(c.tree_size);
        BitWriter w;
        w.Put(c.tree_size, 16);
        w.Put(c.slot_bits, 8);
        // Plenty of data follows and final is not set, so the member can only have ended because
        // of its header.
        for (int i = 0; i < 40; ++i) w.Put(0x5A5A, 16);
        WindowDecoder decoder;
        StartWindow(decoder);
        Bytes out(64);
        const DecodeResult r = DecodeWindow(decoder, w.bytes(), out, false);
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.produced, 0u);
    }
}

TEST(WindowRobustness, OddTreesEndWhenTheInputEnds) {
    std::mt19937 rng(7);
    struct Case {
        uint32_t tree_size;
        uint32_t slot_bits;
        bool cyclic;     // every slot names a pair: no leaf at all
        int data_words;  // random 32-bit words after the tree
    };
    // 16-bit slots name matches of up to 65281 bytes, so those streams are kept short.
    for (const Case c :
         {Case{2, 0, true, 3000}, Case{3, 4, false, 3000}, Case{2, 16, false, 2},
          Case{629, 10, false, 3000}, Case{629, 16, false, 4}, Case{10, 3, true, 3000},
          Case{629, 9, true, 3000}, Case{5, 11, false, 300}}) {
        SCOPED_TRACE(c.tree_size);
        BitWriter w;
        w.Put(c.tree_size, 16);
        w.Put(c.slot_bits, 8);
        for (uint32_t i = 0; i < c.tree_size; ++i) {
            const uint32_t limit = c.slot_bits == 0 ? 1u : (1u << c.slot_bits);
            uint32_t value = rng() % limit;
            // A slot value below tree_size leads to another pair and is no leaf. With every slot
            // kept below it, a walk through the tree reaches no symbol however many bits it reads.
            if (c.cyclic) value %= c.tree_size;
            w.Put(value, c.slot_bits);
        }
        for (int i = 0; i < c.data_words; ++i) w.Put(rng(), 32);
        for (size_t out_size : {size_t{7}, size_t{300}, size_t{4096}}) {
            const Decoded got = DecodePieces(w.bytes(), 333, out_size);
            EXPECT_TRUE(got.finished);
            EXPECT_FALSE(got.stuck);
            // No symbol can be decoded, so there is nothing to put out. The member still has to
            // finish when the input ends, and not loop inside the tree.
            if (c.cyclic) {
                EXPECT_TRUE(got.bytes.empty());
            }
            // What a random tree decodes to is not known beforehand, but it must not depend on the
            // piece sizes.
            EXPECT_TRUE(got.bytes == DecodePieces(w.bytes(), kWhole, 1 << 20).bytes);
        }
    }
}

// Encoder round trips.

Bytes Encode(const Bytes& data) {
    return EncodeWindow(data);
}

// Being void, this helper may use ASSERT, but a failed one leaves just the helper and the calling
// test goes on.
void ExpectRoundTrip(const Bytes& data) {
    const Bytes member = Encode(data);
    // The next lines read three header bytes. Empty data must give them too, as it is one of the
    // cases.
    ASSERT_GE(member.size(), 3u);
    // Low byte first: 0x75 and 0x02 would give 0x0275 = 629 slots.
    const uint32_t tree_size = member[0] | (member[1] << 8);
    EXPECT_LE(tree_size, kMaxTreeSlots);
    EXPECT_GE(tree_size, 2u);
    EXPECT_LE(member[2], kMaxSlotBits);
    const Decoded whole = DecodePieces(member, kWhole, 1 << 22);
    EXPECT_TRUE(whole.finished);
    // The encoder may leave no stray byte behind the last one the decoder needs.
    EXPECT_EQ(whole.consumed, member.size());
    ASSERT_EQ(whole.bytes.size(), data.size());
    EXPECT_TRUE(whole.bytes == data);
    const Decoded pieces = DecodePieces(member, kInputBufferBytes, kOutputBufferBytes);
    EXPECT_TRUE(pieces.bytes == data);
}

// A fixed seed gives the same bytes on every run, since mt19937 is fully specified. A small
// alphabet keeps the values below it: 2 gives just 0 and 1.
Bytes RandomBytes(size_t n, uint32_t seed, uint32_t alphabet = 256) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto& b : out) b = static_cast<uint8_t>(rng() % alphabet);
    return out;
}

Bytes SampleText(size_t n) {
    static const char* words[] = {
        "the ", "installer ", "copies ",        "files ",        "to ",       "drive ",  "C:\\",
        "and ", "edits ",     "CONFIG.SYS\r\n", "AUTOEXEC.BAT ", "diskette ", "please ", "insert "};
    std::mt19937 rng(3);
    std::string text;
    while (text.size() < n) text += words[rng() % std::size(words)];
    // Cuts at exactly n bytes, often inside a word. The seed is fixed, so a shorter text is the
    // beginning of a longer one.
    text.resize(n);
    return ToBytes(text);
}

TEST(WindowEncoder, RoundTripsSmallAndSyntheticInputs) {
    struct Case {
        const char* name;
        Bytes data;
    };
    Bytes runs;
    for (int i = 0; i < 40; ++i) runs.insert(runs.end(), 1 + (i * 37) % 700, uint8_t(i * 11));
    Bytes binary;
    for (uint32_t i = 0; i < 50000; ++i) {
        binary.push_back(uint8_t(i));
        binary.push_back(uint8_t(i >> 8));
        // The top byte of the product looks irregular beside the two plain counter bytes. The
        // multiplication wraps at 32 bits, which is well defined for unsigned values.
        binary.push_back(uint8_t((i * 2654435761u) >> 24));
    }
    Bytes all_bytes;
    for (int i = 0; i < 3; ++i) {
        for (int b = 0; b < 256; ++b) all_bytes.push_back(uint8_t(b));
    }
    // Every byte value between long runs: the tree must hold 256 literals and long lengths.
    Bytes literals_and_runs = RandomBytes(20000, 5);
    for (int i = 0; i < 30; ++i) {
        literals_and_runs.insert(literals_and_runs.begin() + i * 600, 700 + i * 13, uint8_t(i));
    }
    const std::vector<Case> cases = {
        {"empty", {}},
        {"one byte", {0x41}},
        {"one space", {0x20}},
        {"two bytes", {0x00, 0xFF}},
        {"spaces", Bytes(20000, 0x20)},
        {"zeros", Bytes(100000, 0x00)},
        {"runs", runs},
        {"text", SampleText(70000)},
        {"random", RandomBytes(30000, 1)},
        {"random small alphabet", RandomBytes(30000, 2, 5)},
        {"binary", binary},
        {"every byte value", all_bytes},
        {"every byte value and long runs", literals_and_runs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRoundTrip(c.data);
    }
}

// Lengths just around the points where the window distance width changes.
TEST(WindowEncoder, RoundTripsAcrossPositionBoundaries) {
    // Positions start at 60, so 4 bytes reach position 64, where k becomes 1, and 4036 bytes reach
    // 4096, where it becomes 7. 8132 bytes reach 8192, where it must stay 7.
    const Bytes text = SampleText(20000);
    for (size_t n : {size_t{3}, size_t{4}, size_t{63}, size_t{64}, size_t{65}, size_t{4036},
                     size_t{8132}, size_t{8133}, size_t{8200}, size_t{20000}}) {
        SCOPED_TRACE(n);
        ExpectRoundTrip(Bytes(text.begin(), text.begin() + n));
    }
}

// Every short length of a few kinds of data: members that end with the last token and
// members that need the end symbol, with every count of spare bits in the last byte, fed
// whole and a byte at a time.
TEST(WindowEncoder, RoundTripsEveryShortLength) {
    const std::vector<std::pair<const char*, Bytes>> sources = {
        {"text", SampleText(64)},
        {"random", RandomBytes(64, 12)},
        {"two values", RandomBytes(64, 13, 2)},
        {"one value", Bytes(64, 0x41)},
    };
    for (const auto& [name, source] : sources) {
        for (size_t n = 1; n <= source.size(); ++n) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(n));
            const Bytes data(source.begin(), source.begin() + n);
            ExpectRoundTrip(data);
            const Decoded bytewise = DecodePieces(Encode(data), 1, 1);
            EXPECT_TRUE(bytewise.finished);
            EXPECT_TRUE(bytewise.bytes == data);
        }
    }
}

// Deepest code in a member's tree, read from its header.
uint32_t TreeDepth(const Bytes& member) {
    const uint32_t tree_size = member[0] | (member[1] << 8);
    const uint32_t slot_bits = member[2];
    std::vector<uint32_t> slots(tree_size);
    // The slots start behind the three header bytes, packed without gaps and lowest bit first.
    size_t bit = 24;
    for (uint32_t& v : slots) {
        for (uint32_t i = 0; i < slot_bits; ++i, ++bit)
            v |= ((member[bit / 8] >> (bit % 8)) & 1u) << i;
    }
    uint32_t deepest = 0;
    // The root is the last pair of the tree, so tree_size must be at least 2. Its leaves have
    // codes of one bit, hence depth 1.
    std::vector<std::pair<uint32_t, uint32_t>> pairs = {{tree_size - 2, 1}};
    while (!pairs.empty()) {
        const auto [pair, depth] = pairs.back();
        pairs.pop_back();
        for (uint32_t b = 0; b < 2; ++b) {
            const uint32_t v = slots[pair + b];
            // A value of tree_size or more is a leaf; a smaller one is the index of the next pair,
            // one bit deeper. The walk ends only if no pair leads back to itself, as holds for a
            // proper tree.
            if (v >= tree_size) {
                deepest = std::max(deepest, depth);
            } else {
                pairs.push_back({v, depth + 1});
            }
        }
    }
    return deepest;
}

// Byte counts growing like the Fibonacci numbers: even after the parse has turned many of the
// frequent bytes into matches, plain Huffman codes would reach 17 bits here; the encoder keeps
// them within 15.
TEST(WindowEncoder, KeepsCodesWithinFifteenBitsForSkewedCounts) {
    Bytes data;
    uint64_t count = 1;
    uint64_t next = 1;
    for (uint32_t symbol = 0; symbol < 25; ++symbol) {
        data.insert(data.end(), count, static_cast<uint8_t>(symbol * 9));
        // The second argument is worked out before next changes, so the counts run 1, 1, 2, 3, 5
        // and so on to 75025 for the last of the 25 values.
        count = std::exchange(next, count + next);
    }
    // Unshuffled, each value would be one long run and collapse into a few matches, and the skewed
    // counts would not reach the Huffman code.
    std::shuffle(data.begin(), data.end(), std::mt19937(11));
    ExpectRoundTrip(data);
    EXPECT_LE(TreeDepth(Encode(data)), 15u);
}

TEST(WindowEncoder, RoundTripsRealFiles) {
    size_t total = 0;
    for (const char* dir :
         {"/usr/bin", "/usr/share/common-licenses", "/usr/lib/x86_64-linux-gnu"}) {
        // With an error code, a directory that does not exist gives an empty loop instead of an
        // exception.
        std::error_code ec;
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
            if (entry.is_regular_file(ec) && entry.file_size(ec) > 0 &&
                entry.file_size(ec) < 1500000) {
                files.push_back(entry.path());
            }
        }
        // Directory order is unspecified; sorting makes the choice below repeatable on one
        // machine.
        std::sort(files.begin(), files.end());
        // The step takes at most six files from a directory, spread over the list: of 100 files it
        // takes 0, 17, 34, 51, 68 and 85. The total is checked before a file is added, so the last
        // one may go past it.
        for (size_t i = 0; i < files.size() && total < 2000000; i += 1 + files.size() / 6) {
            SCOPED_TRACE(files[i].string());
            const Bytes data = ReadFile(files[i]);
            ExpectRoundTrip(data);
            total += data.size();
        }
    }
    if (total == 0) GTEST_SKIP() << "no sample files on this machine";
}

TEST(WindowEncoder, CompressesRepetitiveInputWell) {
    const Bytes spaces(50000, 0x20);
    const Bytes text = SampleText(50000);
    Bytes repeated;
    const Bytes block = RandomBytes(1000, 9);
    for (int i = 0; i < 50; ++i) repeated.insert(repeated.end(), block.begin(), block.end());
    // The bounds are loose ratios of 50000 bytes: spaces must fit in under 500, the text in under
    // a third, and the repeated block, which is new only the first time, in under 5000.
    EXPECT_LT(Encode(spaces).size() * 100, spaces.size());
    EXPECT_LT(Encode(text).size() * 3, text.size());
    EXPECT_LT(Encode(repeated).size() * 10, repeated.size());
    // Random bytes cannot shrink, and must not grow by more than the tree and a little.
    const Bytes random = RandomBytes(50000, 4);
    EXPECT_LT(Encode(random).size(), random.size() + random.size() / 50 + 800);
}

TEST(WindowEncoder, RefusesMembersAboveItsLimit) {
    // One byte over the limit is enough; the content does not matter.
    const Bytes too_large(kMaxWindowMemberBytes + 1);
    EXPECT_THROW(Encode(too_large), std::length_error);
}

}  // namespace
}  // namespace kvx::codec
