// The window decoder's byte path for a flat tree (all 256 literals at depth 8, no end symbol):
// the same bytes as through the general path whatever the pieces, the bit phase or where the
// input ends, and trees that are nearly flat stay on the general path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "library/codec/bit_sink.h"
#include "library/codec/window_decoder.h"
#include "library/codec/window_encoder.h"
#include "tests/library/window_stream.h"

namespace kvx::codec {
namespace {

using Bytes = std::vector<uint8_t>;

using test::MakeSlotTree;
using Tree = test::SlotTree;

// Header (TreeSize, SlotBits, the slots), then the data's codes. With 10-bit slots a flat
// tree's data starts 4 bits into a byte, with 12-bit slots on a byte boundary.
Bytes Member(const Tree& t, const Bytes& data, uint32_t slot_bits, bool end_symbol) {
    BitSink w;
    w.Put(static_cast<uint32_t>(t.slots.size()), 16);
    w.Put(slot_bits, 8);
    for (uint16_t v : t.slots) w.Put(v, slot_bits);
    for (uint8_t b : data) w.Put(t.code[b], t.length[b]);
    if (end_symbol) w.Put(t.code[kEndSymbol], t.length[kEndSymbol]);
    return w.Finish();
}

// Decodes in pieces; flat tells whether the decoder took the byte path.
Bytes Decode(const Bytes& member, size_t in_piece, size_t out_piece, bool& finished,
             bool* flat = nullptr) {
    auto d = std::make_unique<WindowDecoder>();
    StartWindow(*d);
    Bytes got;
    Bytes out(out_piece);
    size_t at = 0;
    finished = false;
    for (int guard = 0; guard < 1 << 22 && !finished; ++guard) {
        const size_t n = std::min(in_piece, member.size() - at);
        const bool final = at + n == member.size();
        const DecodeResult r = DecodeWindow(*d, std::span(member).subspan(at, n), out, final);
        got.insert(got.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(r.produced));
        at += r.consumed;
        finished = r.finished;
    }
    if (flat != nullptr) *flat = d->flat;
    return got;
}

std::vector<std::pair<uint32_t, uint32_t>> FlatLeaves(std::mt19937& rng) {
    std::vector<uint32_t> order(256);
    for (uint32_t i = 0; i < 256; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<std::pair<uint32_t, uint32_t>> leaves;
    for (uint32_t s : order) leaves.push_back({s, 8});
    return leaves;
}

TEST(WindowFlatTree, DecodesInEveryPieceSize) {
    std::mt19937 rng(5);
    const Tree t = MakeSlotTree(FlatLeaves(rng));
    for (const uint32_t slot_bits : {10u, 12u})
        for (size_t size : {0u, 1u, 7u, 4095u, 20000u}) {
            Bytes data(size);
            for (auto& b : data) b = static_cast<uint8_t>(rng());
            const Bytes member = Member(t, data, slot_bits, false);
            struct Pieces {
                size_t in;
                size_t out;
            };
            for (const Pieces p :
                 {Pieces{member.size(), 1 << 16}, Pieces{4096, 4096}, Pieces{1, 4096},
                  Pieces{4096, 1}, Pieces{3, 5}, Pieces{641, 4096}}) {
                SCOPED_TRACE(testing::Message() << "slots of " << slot_bits << " bits, size "
                                                << size << " in " << p.in << " out " << p.out);
                bool finished = false;
                bool flat = false;
                const Bytes got = Decode(member, p.in, p.out, finished, &flat);
                EXPECT_TRUE(finished);
                EXPECT_TRUE(flat);
                EXPECT_TRUE(got == data) << "got " << got.size() << " bytes";
            }
        }
}

// A first piece that ends anywhere around the end of the header or inside the first codes,
// then the rest; and final input that stops inside a code.
TEST(WindowFlatTree, InputEndingInsideACodeResumesOrFinishes) {
    std::mt19937 rng(6);
    const Tree t = MakeSlotTree(FlatLeaves(rng));
    Bytes data(300);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    const Bytes member = Member(t, data, 10, false);
    for (size_t cut = 640; cut < 660; ++cut) {
        SCOPED_TRACE(cut);
        auto d = std::make_unique<WindowDecoder>();
        StartWindow(*d);
        Bytes out(1 << 12);
        DecodeResult a = DecodeWindow(*d, std::span(member).first(cut), out, false);
        Bytes got(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(a.produced));
        EXPECT_FALSE(a.finished);
        const DecodeResult b = DecodeWindow(*d, std::span(member).subspan(a.consumed), out, true);
        got.insert(got.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(b.produced));
        EXPECT_TRUE(b.finished);
        EXPECT_TRUE(got == data);
    }
    // Final input that stops inside a code: the whole codes before it, then finished.
    auto d = std::make_unique<WindowDecoder>();
    StartWindow(*d);
    Bytes out(1 << 12);
    const DecodeResult r = DecodeWindow(*d, std::span(member).first(member.size() - 1), out, true);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.produced, data.size() - 1);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(r.produced),
                           data.begin()));
}

// Trees close to flat go through the general path and still decode exactly: one literal and
// the end symbol at depth 9, or a match length in place of a literal.
TEST(WindowFlatTree, NearlyFlatTreesDecodeThroughTheTable) {
    std::mt19937 rng(7);
    std::vector<std::pair<uint32_t, uint32_t>> with_end = FlatLeaves(rng);
    const uint32_t split = with_end.back().first;
    with_end.back() = {split, 9};
    with_end.push_back({kEndSymbol, 9});
    const Tree t = MakeSlotTree(with_end);
    Bytes data(5000);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    const Bytes member = Member(t, data, 10, true);
    bool finished = false;
    bool flat = true;
    EXPECT_TRUE(Decode(member, 4096, 4096, finished, &flat) == data);
    EXPECT_TRUE(finished);
    EXPECT_FALSE(flat);

    std::vector<std::pair<uint32_t, uint32_t>> with_match = FlatLeaves(rng);
    const uint32_t dropped = with_match.front().first;
    with_match.front() = {kFirstMatchSymbol, 8};  // a length-3 match nobody uses
    const Tree m = MakeSlotTree(with_match);
    for (auto& b : data) {
        if (b == dropped) b = static_cast<uint8_t>(dropped ^ 1);
    }
    flat = true;
    EXPECT_TRUE(Decode(Member(m, data, 10, false), 4096, 4096, finished, &flat) == data);
    EXPECT_TRUE(finished);
    EXPECT_FALSE(flat);
}

// The encoder writes a flat tree for data that does not compress (every byte value, near
// uniform), where it costs next to nothing, and not for data that does.
TEST(WindowFlatTree, EncoderChoosesItOnlyForIncompressibleData) {
    std::mt19937 rng(8);
    Bytes random(30000);
    for (auto& b : random) b = static_cast<uint8_t>(rng());
    Bytes text;
    while (text.size() < 30000) {
        for (const char* w : {"copy ", "the ", "files ", "to ", "drive ", "C:\\", "\r\n"}) {
            if (rng() % 3 != 0) text.insert(text.end(), w, w + std::strlen(w));
        }
    }
    struct Case {
        const char* name;
        const Bytes& data;
        bool flat;
    };
    for (const Case& c : {Case{"random", random, true}, Case{"text", text, false}}) {
        SCOPED_TRACE(c.name);
        const Bytes member = EncodeWindow(c.data);
        bool finished = false;
        bool flat = !c.flat;
        EXPECT_TRUE(Decode(member, 4096, 4096, finished, &flat) == c.data);
        EXPECT_TRUE(finished);
        EXPECT_EQ(flat, c.flat);
        if (c.flat) {
            // The header of a flat tree and a byte a byte, nothing more.
            EXPECT_EQ(member.size(), (16 + 8 + 510 * 10 + 8 * c.data.size() + 7) / 8);
        }
    }
}

}  // namespace
}  // namespace kvx::codec
