// The MemberDecoder: every vector through the one front end in installer-sized pieces, with
// its status and running CRC; headers naming no usable tree answer bad data; stored members
// and PackingTypes of no method.
#include "library/codec/member_decoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tests/library/vector_table.h"

namespace kvx::codec {
namespace {

using Bytes = std::vector<uint8_t>;

// Status keeps kMore when Feed runs out of input, or of steps, without an end or an error.
struct Decoded {
    Bytes bytes;
    DecodeStatus status = DecodeStatus::kMore;
};

// Feeds member in pieces of in_piece bytes into outputs of out_piece bytes until the decoder
// stops answering kMore (or the pieces run out without an answer).
Decoded Feed(MemberDecoder& d, std::span<const uint8_t> member, size_t in_piece, size_t out_piece) {
    Decoded got;
    Bytes out(out_piece);
    size_t at = 0;
    // The guard caps the loop at 4194304 steps, so a decoder that stops making progress gives a
    // failed status check instead of a hang.
    for (int guard = 0; guard < 1 << 22; ++guard) {
        // Bytes the last step did not consume are offered again, because each piece starts at the
        // running position. Once a piece reaches the member's end, final stays true for all
        // further steps, even while output is still pending.
        const size_t n = std::min(in_piece, member.size() - at);
        const bool final = at + n == member.size();
        const MemberStep step = DecodeMemberStep(d, member.subspan(at, n), out, final);
        EXPECT_LE(step.consumed, n);
        // The output buffer is reused, so only its first produced bytes belong to this step.
        got.bytes.insert(got.bytes.end(), out.begin(), out.begin() + step.produced);
        at += step.consumed;
        got.status = step.status;
        if (step.status != DecodeStatus::kMore) break;
        // A last step that still produced output may have more waiting, so only an empty one ends
        // the loop here.
        if (final && at == member.size() && step.produced == 0) break;
    }
    return got;
}

TEST(MemberDecoder, EveryVectorEndsWithItsBytesAndCrc) {
    auto d = std::make_unique<MemberDecoder>();
    for (const test::VectorRow& row : test::ReadVectorTable()) {
        SCOPED_TRACE(row.name);
        const Bytes member = test::ReadVectorFile(test::MemberFileName(row));
        const Bytes expected = test::ReadVectorFile(row.name + ".out");
        // The flag is set for both methods, as a coded member's CRC is not kept without it.
        const uint8_t type =
            (row.method == "lzw" ? kPackAdaptiveLzw : kPackWindowHuffman) | kCrcCheckFlag;
        ASSERT_TRUE(StartMemberDecoder(*d, type));
        const Decoded got = Feed(*d, member, kInputBufferBytes, kOutputBufferBytes);
        EXPECT_TRUE(got.bytes == expected);
        EXPECT_EQ(d->crc, row.crc);
        // Only a header that names no usable tree is bad data.
        EXPECT_EQ(got.status,
                  row.name == "window_tree_size_630" ? DecodeStatus::kBadData : DecodeStatus::kEnd);
    }
}

TEST(MemberDecoder, UnusableTreeHeadersAreBadDataAndStaySo) {
    struct Case {
        const char* what;
        Bytes member;
    };
    // The first two bytes are TreeSize, low byte first: 0x76 0x02 is 0x0276, or 630. The third is
    // SlotBits, 0x11 being 17.
    const std::vector<Case> cases = {
        {"TreeSize 0", {0x00, 0x00, 0x09, 0xFF}},
        {"TreeSize 1", {0x01, 0x00, 0x09, 0xFF}},
        {"TreeSize 630", {0x76, 0x02, 0x09, 0xFF}},
        {"SlotBits 17", {0x02, 0x00, 0x11, 0xFF, 0xFF}},
    };
    auto d = std::make_unique<MemberDecoder>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(StartMemberDecoder(*d, kPackWindowHuffman | kCrcCheckFlag));
        Bytes out(kOutputBufferBytes);
        // With final false, the error has to come from the header alone and not from running out
        // of input.
        const MemberStep first = DecodeMemberStep(*d, c.member, out, false);
        EXPECT_EQ(first.status, DecodeStatus::kBadData);
        EXPECT_EQ(first.produced, 0u);
        EXPECT_EQ(first.consumed, c.member.size());
        // The decoder is not restarted, so this checks that the error sticks and that final does
        // not turn it into kEnd.
        const MemberStep again = DecodeMemberStep(*d, c.member, out, true);
        EXPECT_EQ(again.status, DecodeStatus::kBadData);
        EXPECT_EQ(again.consumed, c.member.size());
        EXPECT_EQ(again.produced, 0u);
        EXPECT_EQ(d->crc, kCrcInitial);
    }
}

TEST(MemberDecoder, StoredCopiesPieceByPieceAndAlwaysKeepsTheCrc) {
    Bytes data(10000);
    // i * 7 alone repeats every 256 bytes, and 4096 is a multiple of that, so swapped input pieces
    // would look the same. The i / 300 term shifts the pattern: byte 300 is 2101 mod 256 = 53, not
    // 52.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 300);
    auto d = std::make_unique<MemberDecoder>();
    for (uint8_t type : {kPackStored, static_cast<uint8_t>(kPackStored | kCrcCheckFlag)}) {
        SCOPED_TRACE(int(type));
        ASSERT_TRUE(StartMemberDecoder(*d, type));
        EXPECT_TRUE(KeepsCrc(*d));
        // Output pieces smaller than input pieces: a piece takes several steps.
        const Decoded got = Feed(*d, data, 4096, 1000);
        // When each step takes 1000 bytes, final is already true at offset 6000, with 4000 bytes
        // left. An end reported there would stop Feed early and leave the bytes short.
        EXPECT_EQ(got.status, DecodeStatus::kEnd);
        EXPECT_TRUE(got.bytes == data);
        EXPECT_EQ(d->crc, UpdateCrc(kCrcInitial, data));
    }
    // Without final the member goes on however much is copied.
    ASSERT_TRUE(StartMemberDecoder(*d, kPackStored));
    Bytes out(kOutputBufferBytes);
    const MemberStep open = DecodeMemberStep(*d, std::span(data).first(100), out, false);
    EXPECT_EQ(open.status, DecodeStatus::kMore);
    EXPECT_EQ(open.produced, 100u);
}

TEST(MemberDecoder, CrcOfCodedMethodsOnlyWithTheFlag) {
    const std::vector<test::VectorRow> rows = test::ReadVectorTable("lzw");
    // Calling back() on an empty vector is undefined, so the test must stop here if no row
    // matches.
    ASSERT_FALSE(rows.empty());
    const test::VectorRow& row = rows.back();
    const Bytes member = test::ReadVectorFile(test::MemberFileName(row));
    auto d = std::make_unique<MemberDecoder>();
    ASSERT_TRUE(StartMemberDecoder(*d, kPackAdaptiveLzw));
    EXPECT_FALSE(KeepsCrc(*d));
    const Decoded got = Feed(*d, member, kInputBufferBytes, kOutputBufferBytes);
    EXPECT_EQ(got.status, DecodeStatus::kEnd);
    EXPECT_EQ(got.bytes.size(), row.original_size);
    // Without the flag the CRC stays at its starting value although the whole member was decoded.
    EXPECT_EQ(d->crc, kCrcInitial);
}

TEST(MemberDecoder, PackingTypesOfNoMethodAreRefused) {
    auto d = std::make_unique<MemberDecoder>();
    const Bytes piece = {1, 2, 3};
    for (uint8_t type : {uint8_t{0x00}, uint8_t{0x80}, uint8_t{0xB8}, uint8_t{0x08}}) {
        SCOPED_TRACE(int(type));
        EXPECT_FALSE(StartMemberDecoder(*d, type));
        Bytes out(16);
        // A refused start still leaves a decoder that can be stepped: it answers bad data, takes
        // the whole piece and writes nothing.
        const MemberStep step = DecodeMemberStep(*d, piece, out, true);
        EXPECT_EQ(step.status, DecodeStatus::kBadData);
        EXPECT_EQ(step.consumed, piece.size());
        EXPECT_EQ(step.produced, 0u);
    }
}

}  // namespace
}  // namespace kvx::codec
