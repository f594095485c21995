// Tests of CRC-16/ARC and the adaptive dictionary method: the stored vectors through every
// piece size, hand-built streams for the format's corner cases, encoder round trips, and
// corrupt input.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "library/codec/crc16.h"
#include "library/codec/lzw_decoder.h"
#include "library/codec/lzw_encoder.h"
#include "tests/library/bit_writer.h"
#include "tests/library/lzw_reference_scan.h"
#include "tests/library/vector_table.h"

namespace kvx::codec {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    EXPECT_TRUE(f.good()) << path;
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

Bytes ToBytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// ---------------------------------------------------------------------------------------------
// CRC

TEST(Crc16, CheckValueOfTheDigits) {
    EXPECT_EQ(UpdateCrc(kCrcInitial, ToBytes("123456789")), 0xBB3D);
    EXPECT_EQ(UpdateCrc(kCrcInitial, {}), 0x0000);
    EXPECT_EQ(UpdateCrc(kCrcInitial, Bytes{0x01}), 0xC0C1);
}

// Bit-at-a-time reference, independent of the table code.
uint16_t CrcBitwise(uint16_t crc, const Bytes& bytes) {
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

TEST(Crc16, PiecesEqualWholeAndMatchBitwiseReference) {
    std::mt19937 rng(7);
    Bytes data(5000);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    const uint16_t whole = UpdateCrc(kCrcInitial, data);
    EXPECT_EQ(whole, CrcBitwise(0, data));
    for (size_t piece : {1u, 3u, 7u, 8u, 9u, 15u, 16u, 17u, 4096u}) {
        uint16_t crc = kCrcInitial;
        for (size_t at = 0; at < data.size(); at += piece) {
            const size_t n = std::min(piece, data.size() - at);
            crc = UpdateCrc(crc, std::span(data).subspan(at, n));
        }
        EXPECT_EQ(crc, whole) << "piece " << piece;
    }
    // Every length and alignment around the eight-byte step.
    for (size_t off = 0; off < 8; ++off) {
        for (size_t len = 0; len < 40; ++len) {
            const Bytes part(data.begin() + off, data.begin() + off + len);
            ASSERT_EQ(UpdateCrc(0x1234, part), CrcBitwise(0x1234, part)) << off << "+" << len;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Piecewise decoding helper: feeds input in pieces of in_piece bytes (0 = whole) into output
// buffers of out_piece bytes, checks every call's counts, and stops on finished.

struct Decoded {
    Bytes bytes;
    bool finished = false;
};

Decoded DecodePieces(const Bytes& member, size_t in_piece, size_t out_piece, LzwDecoder& decoder) {
    StartLzw(decoder);
    Decoded result;
    if (in_piece == 0) in_piece = std::max<size_t>(member.size(), 1);
    Bytes out(out_piece);
    size_t at = 0;
    // Generous bound on calls: every call either consumes or produces, or finishes.
    const size_t max_calls = 4 * (member.size() + 2) + 1000000;
    for (size_t calls = 0; calls < max_calls; ++calls) {
        const size_t available = std::min(in_piece, member.size() - at);
        const bool final = at + available == member.size();
        const auto r = DecodeLzw(decoder, std::span(member).subspan(at, available), out, final);
        EXPECT_LE(r.consumed, available);
        EXPECT_LE(r.produced, out.size());
        result.bytes.insert(result.bytes.end(), out.begin(), out.begin() + r.produced);
        at += r.consumed;
        if (r.finished) {
            result.finished = true;
            return result;
        }
        // Not finished: the decoder filled the output or used all it was given.
        if (r.produced < out.size() && r.consumed < available) {
            ADD_FAILURE() << "stopped with input and output space left";
            return result;
        }
        if (final && r.consumed == available && r.produced == 0 && available == 0) {
            ADD_FAILURE() << "no progress on final empty input";
            return result;
        }
    }
    ADD_FAILURE() << "decoder did not finish";
    return result;
}

Decoded DecodePieces(const Bytes& member, size_t in_piece, size_t out_piece) {
    static LzwDecoder decoder;  // large; one per test binary is enough
    return DecodePieces(member, in_piece, out_piece, decoder);
}

struct PieceSizes {
    size_t in_piece = 0;  // 0 = whole member
    size_t out_piece = 0;
};

const PieceSizes kPieceSizes[] = {{0, 4096}, {4096, 4096}, {1, 4096}, {0, 1}, {4096, 1}, {1, 1}};

std::string PieceName(const PieceSizes& p) {
    return "in" + (p.in_piece == 0 ? std::string("whole") : std::to_string(p.in_piece)) + "_out" +
           std::to_string(p.out_piece);
}

// ---------------------------------------------------------------------------------------------
// Stored vectors

using Vector = kvx::test::VectorRow;

std::vector<Vector> LzwVectors() {
    return kvx::test::ReadVectorTable("lzw");
}

class LzwVectorTest : public ::testing::TestWithParam<PieceSizes> {};

TEST_P(LzwVectorTest, DecodesEveryVectorExactly) {
    const auto vectors = LzwVectors();
    ASSERT_GE(vectors.size(), 10u);
    const std::string dir = KORVANEX_VECTORS_DIR;
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.name);
        const Bytes member = ReadFile(dir + "/" + v.name + ".lzw");
        const Bytes expected = ReadFile(dir + "/" + v.name + ".out");
        ASSERT_EQ(member.size(), v.compressed_size);
        ASSERT_EQ(expected.size(), v.original_size);
        const Decoded d = DecodePieces(member, GetParam().in_piece, GetParam().out_piece);
        EXPECT_TRUE(d.finished);
        ASSERT_EQ(d.bytes.size(), expected.size());
        EXPECT_TRUE(d.bytes == expected);
        EXPECT_EQ(UpdateCrc(kCrcInitial, d.bytes), v.crc);
    }
}

INSTANTIATE_TEST_SUITE_P(Pieces, LzwVectorTest, ::testing::ValuesIn(kPieceSizes),
                         [](const auto& info) { return PieceName(info.param); });

// ---------------------------------------------------------------------------------------------
// Hand-built streams. The writer knows only mode 1, where a code's width follows from the
// number of entries made so far: the smallest width that can hold that number (at least 1).

using test::BitWriter;

class Mode1Stream {
  public:
    void Literal(uint8_t b) {
        w_.Put(0, 1);
        w_.Put(b, 8);
        Made();
    }
    void Entry(uint32_t k) {
        w_.Put(1, 1);
        w_.Put(k, Width());
        Made();
    }
    void End() {
        w_.Put(1, 1);
        w_.Put(0, Width());
    }
    int Width() const { return std::max(1, static_cast<int>(std::bit_width(entries_))); }
    const Bytes& bytes() const { return w_.bytes(); }
    unsigned entries() const { return entries_; }

  private:
    void Made() {
        if (codes_++ > 0 && entries_ < kLzwMaxEntries) ++entries_;
    }
    BitWriter w_;
    unsigned codes_ = 0;
    unsigned entries_ = 0;
};

struct StreamCase {
    const char* name = "";
    // Codes: values 0..255 are literals, 1000 + k is dictionary entry k.
    std::vector<int> codes;
    bool end_code = true;
    Bytes expected;
};

constexpr int E = 1000;  // offset marking dictionary codes in the table below

const StreamCase kStreamCases[] = {
    {"first_code_end_gives_empty", {}, true, {}},
    {"first_code_literal", {0x41}, true, {0x41}},
    {"first_code_entry_is_ff", {E + 1}, true, {0xFF}},
    {"run_of_four", {0x41, 0x90, 0x04}, true, {0x41, 0x41, 0x41, 0x41}},
    {"escaped_marker", {0x90, 0x00}, true, {0x90}},
    {"count_one_adds_nothing", {0x41, 0x90, 0x01, 0x42}, true, {0x41, 0x42}},
    {"escaped_marker_then_run_repeats_byte_before",
     {0x41, 0x90, 0x00, 0x90, 0x03},
     true,
     {0x41, 0x90, 0x41, 0x41}},
    // Entry 1 = (41, 90); code 1 ends in the marker, the next code's first byte counts.
    {"marker_and_count_from_two_codes",
     {0x41, 0x90, 0x02, E + 1, 0x05},
     true,
     {0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41}},
    // Entry 1 = (41, 42), entry 2 = (42, 1's first byte 41); code 2 is newest.
    {"chain_of_entries",
     {0x41, 0x42, E + 1, E + 2, E + 3},
     true,
     {0x41, 0x42, 0x41, 0x42, 0x42, 0x41, 0x41, 0x42, 0x42}},
    {"no_end_code", {0x41, 0x42, E + 1}, false, {0x41, 0x42, 0x41, 0x42}},
};

class LzwStreamTest : public ::testing::TestWithParam<PieceSizes> {};

TEST_P(LzwStreamTest, HandBuiltStreams) {
    for (const auto& c : kStreamCases) {
        SCOPED_TRACE(c.name);
        Mode1Stream s;
        for (int code : c.codes) {
            if (code >= E)
                s.Entry(static_cast<uint32_t>(code - E));
            else
                s.Literal(static_cast<uint8_t>(code));
        }
        if (c.end_code) s.End();
        const Decoded d = DecodePieces(s.bytes(), GetParam().in_piece, GetParam().out_piece);
        EXPECT_TRUE(d.finished);
        EXPECT_EQ(d.bytes, c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Pieces, LzwStreamTest, ::testing::ValuesIn(kPieceSizes),
                         [](const auto& info) { return PieceName(info.param); });

TEST(LzwDecoder, EndCodeAtWidthOneIsOneByteAndEmpty) {
    const Bytes member = {0x01};  // bits 1, 0
    LzwDecoder d;
    StartLzw(d);
    Bytes out(16);
    const auto r = DecodeLzw(d, member, out, false);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.consumed, 1u);
    EXPECT_EQ(r.produced, 0u);
}

TEST(LzwDecoder, BytesAfterEndCodeAreConsumedAndCallsAfterFinishProduceNothing) {
    Mode1Stream s;
    s.Literal('x');
    s.End();
    Bytes member = s.bytes();
    member.insert(member.end(), {0x12, 0x34, 0x56});
    LzwDecoder d;
    StartLzw(d);
    Bytes out(16);
    auto r = DecodeLzw(d, member, out, false);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.consumed, member.size());
    EXPECT_EQ(r.produced, 1u);
    r = DecodeLzw(d, member, out, false);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.produced, 0u);
}

TEST(LzwDecoder, InputEndingInsideACodeWaitsUnlessFinal) {
    Mode1Stream s;
    s.Literal('a');
    s.Literal('b');
    s.End();
    const Bytes member = s.bytes();  // 9 + 9 + 2 bits: the second literal spans bytes 1 and 2
    Bytes out(16);
    LzwDecoder d;
    StartLzw(d);
    auto r = DecodeLzw(d, std::span(member).first(2), out, false);
    EXPECT_FALSE(r.finished);
    EXPECT_EQ(r.consumed, 2u);
    EXPECT_EQ(r.produced, 1u);
    r = DecodeLzw(d, std::span(member).subspan(2), out, true);
    EXPECT_TRUE(r.finished);
    ASSERT_EQ(r.produced, 1u);
    EXPECT_EQ(out[0], 'b');

    StartLzw(d);
    r = DecodeLzw(d, std::span(member).first(2), out, true);
    EXPECT_TRUE(r.finished) << "final input ending inside a code ends the member";
    EXPECT_EQ(r.produced, 1u);
}

// 7936 literal codes fill the dictionary (the first code makes no entry). Every entry then
// has usage 2, so the first scan ages them all in one round and picks entry 2; later scans
// each stop at the next entry, which reaches 0.
TEST(LzwDecoder, FullDictionaryStaysAtWidth13AndReplacesEntries) {
    Mode1Stream s;
    Bytes expected;
    std::mt19937 rng(3);
    for (int i = 0; i <= kLzwMaxEntries; ++i) {
        uint8_t b = static_cast<uint8_t>(rng() % 128);  // below the marker 90h
        s.Literal(b);
        expected.push_back(b);
    }
    ASSERT_EQ(s.entries(), static_cast<unsigned>(kLzwMaxEntries));
    ASSERT_EQ(s.Width(), 13);
    const uint8_t last = expected.back();
    const uint8_t orig3a = expected[2];  // entry 3 was (byte 3, byte 4) before replacement
    // Literal X replaces entry 2 with (last, X); code 2 then replaces entry 3 with (X, last).
    const uint8_t x = 0x58;
    s.Literal(x);
    s.Entry(2);
    s.Entry(3);
    s.End();
    expected.insert(expected.end(), {x, last, x, x, last});
    ASSERT_NE(orig3a, x);

    // Whole (the fast loop) and in 1-byte pieces (code by code).
    for (size_t in_piece : {size_t{0}, size_t{1}}) {
        SCOPED_TRACE("input piece " + std::to_string(in_piece));
        auto d = std::make_unique<LzwDecoder>();
        const Decoded out = DecodePieces(s.bytes(), in_piece, 4096, *d);
        EXPECT_TRUE(out.finished);
        EXPECT_EQ(out.bytes, expected);
        EXPECT_EQ(d->width_bits, 13);
        EXPECT_EQ(d->next_code, kLzwMaxEntries);
        // Entry 4 was replaced by code 3: (code 2's string, first byte of code 3 = X).
        EXPECT_EQ(d->prefix[4], 2);
        EXPECT_EQ(d->suffix[4], x);
        EXPECT_EQ(d->lru, 4);
        // The first scan aged every entry from 2 to 1 in one round and replaced entry 2.
        // Code 2 touched entry 2 (4), whose scan aged it (3) and replaced entry 3; code 3
        // touched entry 3 (4) and its scan replaced entry 4 (2). The rest were aged once.
        EXPECT_EQ(LzwUsage(*d, 1), 1);
        EXPECT_EQ(LzwUsage(*d, 2), 3);
        EXPECT_EQ(LzwUsage(*d, 3), 4);
        EXPECT_EQ(LzwUsage(*d, 4), 2);
        EXPECT_EQ(LzwUsage(*d, 5), 1);
        EXPECT_EQ(LzwUsage(*d, kLzwMaxEntries), 1);
    }
}

// A prefix may name an entry not made yet (after a code above NextCode); its chain then
// reads an empty entry, whatever an earlier member left in that slot.
TEST(LzwDecoder, UnmadeEntryReadsEmptyEvenAfterAnEarlierMember) {
    Mode1Stream s;
    for (uint8_t b : {'a', 'b', 'c', 'd', 'e'}) s.Literal(b);  // entries 1..4, width 3
    s.Entry(7);      // above NextCode 4: the byte FF; entry 5 = (e, FF)
    s.Literal('f');  // entry 6 = (7, f) while entry 7 is unmade
    s.Entry(6);      // 6 -> 7 (empty: suffix 0, prefix 0 = byte FF): FF 00 f
    s.End();
    const Bytes expected = {'a', 'b', 'c', 'd', 'e', 0xFF, 'f', 0xFF, 0x00, 'f'};

    auto d = std::make_unique<LzwDecoder>();
    EXPECT_EQ(DecodePieces(s.bytes(), 0, 4096, *d).bytes, expected);
    const Bytes earlier = ReadFile(std::string(KORVANEX_VECTORS_DIR) + "/lzw_text.lzw");
    ASSERT_TRUE(DecodePieces(earlier, 0, 4096, *d).finished);
    ASSERT_EQ(d->next_code, kLzwMaxEntries);
    EXPECT_EQ(DecodePieces(s.bytes(), 0, 4096, *d).bytes, expected);
}

// The replacement scan, written out entry by entry, against the decoder's on crafted usage
// counts: stops at a count reaching 0, full rounds, wrapped counts and every Lru position class.
using test::ReferenceScan;
using test::ScanResult;

struct ScanCase {
    const char* name = "";
    int low = 0;  // usage counts drawn from [low, high]
    int high = 0;
    int lru = 0;  // 0: random
};

const ScanCase kScanCases[] = {
    {"stops_early", 0, 5, 0},
    {"mostly_high_counts", 2, 255, 0},
    {"full_round_no_zero_or_one", 2, 9, 0},
    {"zeros_and_wraps", 0, 1, 0},
    {"lru_at_last_entry", 2, 6, kLzwMaxEntries},
    {"lru_near_end", 1, 8, kLzwMaxEntries - 5},
    {"lru_at_first_entry", 3, 7, 1},
};

TEST(LzwDecoder, ReplacementScanMatchesEntryByEntryScan) {
    std::mt19937 rng(21);
    auto d = std::make_unique<LzwDecoder>();
    for (const auto& c : kScanCases) {
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(std::string(c.name) + " round " + std::to_string(round));
            StartLzw(*d);
            d->next_code = kLzwMaxEntries;
            d->width_bits = 13;
            d->limit = 1u << 13;
            d->prev_code = -1;  // the byte 00
            std::vector<uint8_t> usage(kLzwSlots, 0);
            std::uniform_int_distribution<int> pick(c.low, c.high);
            for (int k = 1; k <= kLzwMaxEntries; ++k) {
                usage[k] = static_cast<uint8_t>(pick(rng));
                // Sprinkle a few low counts into the high-count patterns.
                if (c.low > 1 && c.high > 100 && rng() % 500 == 0) usage[k] = 1;
            }
            const int lru = c.lru != 0 ? c.lru : 1 + static_cast<int>(rng() % kLzwMaxEntries);
            d->lru = lru;
            d->scan_laps = static_cast<uint8_t>(rng());  // any number of earlier rounds
            for (int k = 1; k <= kLzwMaxEntries; ++k) SetLzwUsage(*d, k, usage[k]);
            const ScanResult want = ReferenceScan(usage, lru);
            usage[want.slot] = kLzwNewUsage;

            BitWriter w;
            w.Put(0, 1);
            w.Put('Q', 8);
            Bytes out(4);
            const auto r = DecodeLzw(*d, w.bytes(), out, true);
            ASSERT_EQ(r.produced, 1u);
            EXPECT_EQ(d->lru, want.lru);
            EXPECT_EQ(d->prefix[want.slot], -1);
            EXPECT_EQ(d->suffix[want.slot], 'Q');
            int differing = 0;
            for (int k = 1; k <= kLzwMaxEntries; ++k) differing += LzwUsage(*d, k) != usage[k];
            EXPECT_EQ(differing, 0);
        }
    }
}

// Only corrupt data can make an entry its own ancestor; decoding such a code must still end.
TEST(LzwDecoder, CyclicChainEndsWithinTheStack) {
    LzwDecoder d;
    StartLzw(d);
    d.next_code = kLzwMaxEntries;
    d.width_bits = 13;
    d.limit = 1u << 13;
    d.prev_code = -1;
    d.prefix[5] = 6;
    d.suffix[5] = 0x41;
    d.prefix[6] = 5;
    d.suffix[6] = 0x42;
    BitWriter w;
    w.Put(1, 1);
    w.Put(5, 13);
    w.Put(1, 1);
    w.Put(0, 13);
    Bytes out(2 * kLzwStringStackBytes);
    const auto r = DecodeLzw(d, w.bytes(), out, true);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.produced, static_cast<size_t>(kLzwStringStackBytes));
    EXPECT_EQ(out[0], kLzwInvalidByte);
}

// ---------------------------------------------------------------------------------------------
// Encoder round trips

Bytes Text(size_t n) {
    static const char* words[] = {"the ",   "installer ",  "copies ", "files ",
                                  "to ",    "drive ",      "C:\\",    "and ",
                                  "edits ", "CONFIG.SYS ", "\r\n",    "FILES=20 "};
    std::mt19937 rng(11);
    Bytes t;
    while (t.size() < n) {
        const char* w = words[rng() % std::size(words)];
        t.insert(t.end(), w, w + std::strlen(w));
    }
    t.resize(n);
    return t;
}

Bytes Random(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes r(n);
    for (auto& b : r) b = static_cast<uint8_t>(rng());
    return r;
}

Bytes Runs() {
    Bytes r;
    const uint8_t values[] = {0x00, 0x90, 0x41, 0x90, 0xFF};
    for (size_t len : {1u, 2u, 3u, 4u, 254u, 255u, 256u, 257u, 510u, 511u, 1000u, 70000u}) {
        for (uint8_t v : values) r.insert(r.end(), len, v);
    }
    return r;
}

// Text, then random bytes, then structured binary records: enough codes to fill the
// dictionary and then replace, with stretches of literals and of long matches that turn the
// mode both ways.
Bytes Corpus() {
    Bytes c = Text(200000);
    const Bytes r = Random(60000, 5);
    c.insert(c.end(), r.begin(), r.end());
    for (uint32_t i = 0; i < 40000; ++i) {
        const uint32_t v = i * 2654435761u;
        c.insert(c.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 0x90, 0,
                           static_cast<uint8_t>(v >> 24)});
    }
    const Bytes t = Text(150000);
    c.insert(c.end(), t.begin(), t.end());
    const Bytes r2 = Random(30000, 6);
    c.insert(c.end(), r2.begin(), r2.end());
    return c;
}

struct RoundTripCase {
    const char* name = "";
    Bytes data;
};

std::vector<RoundTripCase> RoundTripCases() {
    return {
        {"empty", {}},
        {"one_byte", {0x7A}},
        {"one_marker", {0x90}},
        {"two_markers", {0x90, 0x90}},
        {"byte_then_marker", {0x41, 0x90}},
        {"runs", Runs()},
        {"text", Text(50000)},
        {"random", Random(20000, 1)},
        {"repeated_pattern",
         [] {
             Bytes b;
             for (int i = 0; i < 30000; ++i) b.push_back(static_cast<uint8_t>("abcab"[i % 5]));
             return b;
         }()},
        {"corpus", Corpus()},
    };
}

TEST(LzwEncoder, RoundTripsThroughTheDecoder) {
    for (const auto& c : RoundTripCases()) {
        SCOPED_TRACE(c.name);
        const Bytes packed = EncodeLzw(c.data);
        for (const auto& p : {PieceSizes{0, 4096}, PieceSizes{4096, 4096}, PieceSizes{1, 1}}) {
            if (p.out_piece == 1 && c.data.size() > 100000) continue;  // slow, covered by others
            SCOPED_TRACE(PieceName(p));
            const Decoded d = DecodePieces(packed, p.in_piece, p.out_piece);
            EXPECT_TRUE(d.finished);
            ASSERT_EQ(d.bytes.size(), c.data.size());
            EXPECT_TRUE(d.bytes == c.data);
        }
    }
}

// Pieces just below, at and above the margins of the decoder's fast loop (a word of input, a
// short string's block of output), and pieces whose bits straddle calls, over data that fills
// the dictionary and carries markers, runs and long strings.
TEST(LzwDecoder, PiecesAroundTheFastLoopMarginsDecodeLikeTheWhole) {
    Bytes data = Text(60000);
    const Bytes runs = Runs();
    data.insert(data.end(), runs.begin(), runs.begin() + 20000);
    const Bytes random = Random(8000, 12);
    data.insert(data.end(), random.begin(), random.end());
    for (uint32_t i = 0; i < 6000; ++i) {
        data.insert(data.end(), {static_cast<uint8_t>(i), 0x90, static_cast<uint8_t>(i % 7), 0x90,
                                 0x90, static_cast<uint8_t>(i >> 3)});
    }
    const Bytes tail = Text(30000);
    data.insert(data.end(), tail.begin(), tail.end());
    const Bytes packed = EncodeLzw(data);
    auto whole = std::make_unique<LzwDecoder>();
    ASSERT_TRUE(DecodePieces(packed, 0, 4096, *whole).bytes == data);
    ASSERT_EQ(whole->next_code, kLzwMaxEntries) << "the data must fill the dictionary";
    const PieceSizes sizes[] = {{7, 4096}, {8, 4096},  {9, 4096},  {15, 4096}, {17, 4096},
                                {0, 15},   {0, 16},    {0, 17},    {0, 255},   {9, 17},
                                {8, 16},   {4095, 15}, {4097, 33}, {16, 256},  {3, 300}};
    for (const auto& p : sizes) {
        SCOPED_TRACE(PieceName(p));
        const Decoded d = DecodePieces(packed, p.in_piece, p.out_piece);
        EXPECT_TRUE(d.finished);
        ASSERT_EQ(d.bytes.size(), data.size());
        EXPECT_TRUE(d.bytes == data);
    }
}

TEST(LzwEncoder, CompressesRedundantData) {
    const Bytes runs = Runs();
    EXPECT_LT(EncodeLzw(runs).size() * 50, runs.size());
    const Bytes text = ReadFile(std::string(KORVANEX_VECTORS_DIR) + "/lzw_text.out");
    EXPECT_LT(EncodeLzw(text).size() * 2, text.size());
    // Incompressible input grows only by the flag bit of each literal and the end code.
    const Bytes random = Random(20000, 2);
    EXPECT_LT(EncodeLzw(random).size(), random.size() * 9 / 8 + 16);
}

// The corpus must drive the model through its whole range: a full dictionary, replacements,
// and mode changes both ways. Watching the decoder between one-byte pieces shows them.
TEST(LzwEncoder, CorpusFillsDictionaryReplacesAndSwitchesModes) {
    const Bytes data = Corpus();
    const Bytes packed = EncodeLzw(data);
    LzwDecoder d;
    StartLzw(d);
    Bytes out(1 << 16);
    Bytes got;
    int mode_changes = 0;
    int last_mode = d.mode;
    bool saw_full = false;
    int lru_moves = 0;
    int last_lru = d.lru;
    for (size_t at = 0; at < packed.size();) {
        const size_t n = std::min<size_t>(8, packed.size() - at);
        const auto r = DecodeLzw(d, std::span(packed).subspan(at, n), out, at + n == packed.size());
        got.insert(got.end(), out.begin(), out.begin() + r.produced);
        at += r.consumed;
        if (d.mode != last_mode) ++mode_changes;
        last_mode = d.mode;
        if (d.lru != last_lru) ++lru_moves;
        last_lru = d.lru;
        saw_full = saw_full || d.next_code == kLzwMaxEntries;
        if (r.finished) break;
    }
    EXPECT_TRUE(got == data);
    EXPECT_TRUE(saw_full);
    EXPECT_GE(mode_changes, 2);
    EXPECT_GT(lru_moves, 1000);
}

// ---------------------------------------------------------------------------------------------
// Corrupt input: random bytes and damaged members, in random pieces, must stay within the
// buffers and finish once the final input is used up.

TEST(LzwDecoder, CorruptInputStaysInBoundsAndFinishes) {
    std::mt19937 rng(99);
    const Bytes good = EncodeLzw(Text(30000));
    LzwDecoder d;
    for (int round = 0; round < 60; ++round) {
        Bytes member;
        if (round % 2 == 0) {
            member = Random(1 + rng() % 20000, static_cast<uint32_t>(round));
        } else {
            member = good;
            for (int flips = 0; flips < 20; ++flips)
                member[rng() % member.size()] ^= 1 << (rng() % 8);
        }
        StartLzw(d);
        size_t at = 0;
        bool finished = false;
        Bytes out(1000 + rng() % 5000);
        for (int calls = 0; calls < 2000000 && !finished; ++calls) {
            const size_t n = std::min<size_t>(1 + rng() % 6000, member.size() - at);
            const bool final = at + n == member.size();
            const auto r = DecodeLzw(d, std::span(member).subspan(at, n), out, final);
            ASSERT_LE(r.consumed, n);
            ASSERT_LE(r.produced, out.size());
            at += r.consumed;
            finished = r.finished;
        }
        EXPECT_TRUE(finished) << "round " << round;
    }
}

}  // namespace
}  // namespace kvx::codec
