// Extraction memory on the DOS memory budget of machine profiles (messages, input buffers,
// the budget given back), and the decoding front end fed the shared vectors in 4096-byte
// pieces the way the installation's writer feeds it, with the running CRC.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "core/run.h"
#include "library/codec/crc16.h"
#include "library/extraction.h"
#include "platform/vpc/machine.h"
#include "platform/vpc/profile.h"
#include "tests/library/vector_table.h"
#include "tests/ui/ui_test_util.h"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using library::ExtractionState;
using testing::ExitCodeOf;
using testing::ScreenHas;
using testing::TestRun;
using Bytes = std::vector<uint8_t>;

// A run on a machine whose profile sets free_memory_bytes; keys answer the messages.
struct MemoryRun {
    MemoryRun(uint32_t free_memory_bytes, std::string_view keys) : t(keys) {
        static int serial = 0;
        dir = fs::path(::testing::TempDir()) /
              ("extraction_" + std::to_string(::getpid()) + "_" + std::to_string(++serial));
        fs::create_directories(dir);
        std::ofstream(dir / "INSTALL.EXE") << "installer";
        std::ofstream(dir / "machine.toml") << "free_memory_bytes = " << free_memory_bytes << "\n";
        t.run->pc = vpc::CreateVirtualPc(vpc::LoadMachineProfile(dir / "machine.toml").value(),
                                         dir / "INSTALL.EXE")
                        .value();
    }
    ~MemoryRun() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    Run& run() { return *t.run; }
    uint32_t free_bytes() { return vpc::LargestFreeBlock(t.run->pc); }

    TestRun t;
    fs::path dir;
};

struct MemoryCase {
    uint32_t free_memory_bytes = 0;
    std::vector<std::string> messages;  // shown in this order, each waiting for a key
    int input_buffers = 0;              // 0: the run ends
};

// Needs after the 10000 reserve: 40214 work area, 4096 output, at least 6000 for input
// buffers, which are taken while more than 4096 bytes are free, at most 100.
const MemoryCase kMemoryCases[] = {
    {0, {"Not enough memory for extraction."}, 0},
    {9999, {"Not enough memory for extraction."}, 0},
    {10000, {"Maxavail less than variable_size", "Not enough memory for variables"}, 0},
    {50213, {"Maxavail less than variable_size", "Not enough memory for variables"}, 0},
    {50214, {"Not enough memory for output buffer"}, 0},
    {54309, {"Not enough memory for output buffer"}, 0},
    {54310, {"Not enough memory for input buffers"}, 0},
    {60309, {"Not enough memory for input buffers"}, 0},
    {60310, {}, 1},             // 6000 left: one buffer, then 1904
    {54310 + 8192, {}, 1},      // 8192 left: one buffer leaves exactly 4096
    {54310 + 8193, {}, 2},      // 4097 after the first
    {450000, {}, 96},           // the default machine
    {54310 + 409600, {}, 99},   // 4096 left after 99
    {54310 + 409601, {}, 100},  // 4097 left after 99
    {2000000, {}, 100},
};

class MemoryBudget : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(MemoryBudget, TakesWhatFitsOrReportsTheShortage) {
    const MemoryCase& c = GetParam();
    MemoryRun m(c.free_memory_bytes, "a b c d");
    const int exit_code = ExitCodeOf(m.run(), [&] { library::AllocateExtractionMemory(m.run()); });

    ASSERT_EQ(m.t.backend->at_key.size(), c.messages.size());
    for (size_t i = 0; i < c.messages.size(); ++i) {
        EXPECT_TRUE(ScreenHas(m.t.backend->at_key[i], c.messages[i])) << c.messages[i];
    }
    const ExtractionState& state = m.run().extraction;
    if (c.input_buffers == 0) {
        EXPECT_NE(exit_code, -1) << "the run goes on";
        EXPECT_FALSE(library::ExtractionMemoryReady(state));
        return;
    }
    EXPECT_EQ(exit_code, -1);
    ASSERT_TRUE(library::ExtractionMemoryReady(state));
    EXPECT_EQ(library::InputBufferCount(state), c.input_buffers);
    const uint32_t held = library::kDecoderWorkAreaBytes + library::kExtractionOutputBytes +
                          library::kExtractionInputBytes * static_cast<uint32_t>(c.input_buffers);
    EXPECT_EQ(m.free_bytes(), c.free_memory_bytes - held) << "the reserve is given back";

    library::ReleaseExtractionMemory(m.run());
    EXPECT_FALSE(library::ExtractionMemoryReady(state));
    EXPECT_EQ(library::InputBufferCount(state), 0);
    EXPECT_EQ(m.free_bytes(), c.free_memory_bytes);
}

INSTANTIATE_TEST_SUITE_P(Budgets, MemoryBudget, ::testing::ValuesIn(kMemoryCases),
                         [](const auto& info) {
                             return "Free" + std::to_string(info.param.free_memory_bytes);
                         });

TEST(ExtractionMemory, AllocatingTwiceTakesOnceAndReleaseAgainGivesNothing) {
    MemoryRun m(100000, "");
    library::AllocateExtractionMemory(m.run());
    const uint32_t after_first = m.free_bytes();
    const uint8_t count = library::InputBufferCount(m.run().extraction);
    const library::ExtractionArea* area = m.run().extraction.area.get();
    library::AllocateExtractionMemory(m.run());
    EXPECT_EQ(m.free_bytes(), after_first);
    EXPECT_EQ(library::InputBufferCount(m.run().extraction), count);

    library::ReleaseExtractionMemory(m.run());
    library::ReleaseExtractionMemory(m.run());
    EXPECT_EQ(m.free_bytes(), 100000u);

    // Memory taken by others meanwhile leaves fewer buffers; the host memory is reused.
    ASSERT_TRUE(vpc::TakeMemory(m.run().pc, 3 * library::kExtractionInputBytes));
    library::AllocateExtractionMemory(m.run());
    EXPECT_EQ(library::InputBufferCount(m.run().extraction), count - 3);
    EXPECT_EQ(m.run().extraction.area.get(), area);
}

TEST(ExtractionMemory, BuffersExistOnlyWhileReadyAndInRange) {
    MemoryRun m(60310 + library::kExtractionInputBytes, "");
    ExtractionState& state = m.run().extraction;
    EXPECT_THROW(library::OutputBuffer(state), std::logic_error);
    EXPECT_THROW(library::InputBuffer(state, 1), std::logic_error);

    library::AllocateExtractionMemory(m.run());
    ASSERT_EQ(library::InputBufferCount(state), 2);
    EXPECT_THROW(library::InputBuffer(state, 0), std::out_of_range);
    EXPECT_THROW(library::InputBuffer(state, 3), std::out_of_range);
    library::InputBufferSpan first = library::InputBuffer(state, 1);
    library::InputBufferSpan second = library::InputBuffer(state, 2);
    library::OutputBufferSpan out = library::OutputBuffer(state);
    std::fill(first.begin(), first.end(), uint8_t{1});
    std::fill(second.begin(), second.end(), uint8_t{2});
    std::fill(out.begin(), out.end(), uint8_t{3});
    EXPECT_TRUE(std::all_of(first.begin(), first.end(), [](uint8_t b) { return b == 1; }));
    EXPECT_TRUE(std::all_of(second.begin(), second.end(), [](uint8_t b) { return b == 2; }));

    library::ReleaseExtractionMemory(m.run());
    EXPECT_THROW(library::InputBuffer(state, 1), std::logic_error);
    EXPECT_THROW(library::OutputBuffer(state), std::logic_error);
}

// ---- the decoding front end ----

struct Vector {
    std::string name;
    std::string method;  // lzw or window
    uint16_t crc = 0;
    Bytes member;
    Bytes expected;
};

std::vector<Vector> ReadVectors() {
    std::vector<Vector> list;
    for (const test::VectorRow& row : test::ReadVectorTable()) {
        Vector v{row.name, row.method, row.crc, test::ReadVectorFile(test::MemberFileName(row)),
                 test::ReadVectorFile(row.name + ".out")};
        EXPECT_EQ(v.member.size(), row.compressed_size) << row.name;
        EXPECT_EQ(v.expected.size(), row.original_size) << row.name;
        list.push_back(std::move(v));
    }
    return list;
}

// Read once for all tests.
const std::vector<Vector>& Vectors() {
    static const std::vector<Vector> list = ReadVectors();
    return list;
}

const Vector& VectorNamed(const std::vector<Vector>& list, std::string_view name) {
    for (const Vector& v : list)
        if (v.name == name) return v;
    throw std::runtime_error("no vector " + std::string(name));
}

library::FileEntry Entry(uint32_t number, uint8_t packing_type, size_t original_size) {
    library::FileEntry e;
    e.entry_number = number;
    e.record.packing_type = packing_type;
    e.record.original_size = static_cast<uint32_t>(original_size);
    return e;
}

uint8_t CheckedTypeOf(const Vector& v) {
    return static_cast<uint8_t>(
        (v.method == "lzw" ? codec::kPackAdaptiveLzw : codec::kPackWindowHuffman) |
        codec::kCrcCheckFlag);
}

// Feeds member data from the input buffers as the writer does: each piece of up to 4096
// bytes is decoded into the output buffer until it is consumed and, for the member's last
// piece, until the end is reported or the original size is written. StartMember is called
// before every piece, as the writer calls it once per buffer load.
struct Fed {
    Bytes bytes;
    bool finished = false;
    bool unsupported = false;
};

Fed Feed(ExtractionState& state, const library::FileEntry& entry, const Bytes& member,
         size_t from = 0, size_t to = SIZE_MAX) {
    Fed fed;
    to = std::min(to, member.size());
    size_t pos = from;
    do {
        const size_t n = std::min<size_t>(codec::kInputBufferBytes, to - pos);
        library::InputBufferSpan buffer = library::InputBuffer(state, 1);
        std::copy_n(member.begin() + static_cast<std::ptrdiff_t>(pos), n, buffer.begin());
        pos += n;
        const bool final = pos == member.size();
        library::StartMember(state, entry);
        size_t offset = 0;
        size_t avail = n;
        int calls = 0;
        for (;;) {
            const auto r = library::Decode(state, std::span(buffer).subspan(offset, avail),
                                           library::OutputBuffer(state), final);
            if (!r) {
                fed.unsupported = true;
                return fed;
            }
            const auto out = library::OutputBuffer(state);
            fed.bytes.insert(fed.bytes.end(), out.begin(),
                             out.begin() + static_cast<std::ptrdiff_t>(r->produced));
            offset += r->consumed;
            avail -= r->consumed;
            fed.finished = r->finished;
            const bool more = avail > 0 || (final && !r->finished &&
                                            fed.bytes.size() < entry.record.original_size);
            if (!more) break;
            if (++calls > 100000) {
                ADD_FAILURE() << "the piece is never consumed";
                return fed;
            }
        }
    } while (pos < to);
    return fed;
}

struct DecodingRun : MemoryRun {
    DecodingRun() : MemoryRun(450000, "") { library::AllocateExtractionMemory(run()); }
    ExtractionState& state() { return run().extraction; }
};

TEST(ExtractionDecode, EveryVectorInPiecesGivesItsBytesAndCrc) {
    const auto& vectors = Vectors();
    ASSERT_GE(vectors.size(), 30u);
    DecodingRun d;
    uint32_t number = 0;
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.name);
        const library::FileEntry e = Entry(++number, CheckedTypeOf(v), v.expected.size());
        const Fed fed = Feed(d.state(), e, v.member);
        EXPECT_TRUE(fed.finished);
        ASSERT_EQ(fed.bytes.size(), v.expected.size());
        EXPECT_TRUE(fed.bytes == v.expected);
        EXPECT_EQ(library::MemberCrc(d.state()), v.crc);
    }
}

// The entry number identifies the member: the same number is continued, another one (or the
// same after ClearCurrentMember) starts afresh.
TEST(ExtractionDecode, StartMemberContinuesOnlyTheMemberBeingDecoded) {
    const auto& vectors = Vectors();
    const Vector& text = VectorNamed(vectors, "lzw_text");
    const Vector& other = VectorNamed(vectors, "window_text");
    ASSERT_GT(text.member.size(), 2 * codec::kInputBufferBytes);
    const size_t half = 2 * codec::kInputBufferBytes;
    DecodingRun d;
    const library::FileEntry a = Entry(7, CheckedTypeOf(text), text.expected.size());
    const library::FileEntry b = Entry(8, CheckedTypeOf(other), other.expected.size());

    struct Case {
        const char* between;  // what happens after the first half of a
        bool restarts;
    };
    const Case cases[] = {{"nothing", false}, {"another member", true}, {"clear", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.between);
        library::ClearCurrentMember(d.state());
        Fed first = Feed(d.state(), a, text.member, 0, half);
        ASSERT_FALSE(first.finished);
        if (std::string_view(c.between) == "another member") {
            const Fed fed = Feed(d.state(), b, other.member);
            EXPECT_TRUE(fed.bytes == other.expected);
            EXPECT_EQ(library::MemberCrc(d.state()), other.crc);
        } else if (std::string_view(c.between) == "clear") {
            library::ClearCurrentMember(d.state());
        }
        if (c.restarts) {
            const Fed fed = Feed(d.state(), a, text.member);
            EXPECT_TRUE(fed.bytes == text.expected);
        } else {
            const Fed rest = Feed(d.state(), a, text.member, half);
            first.bytes.insert(first.bytes.end(), rest.bytes.begin(), rest.bytes.end());
            EXPECT_TRUE(first.bytes == text.expected);
        }
        EXPECT_EQ(library::MemberCrc(d.state()), text.crc);
    }
}

// PackingType: the value masked with B8h selects the method, 40h the CRC check, bits 0-2
// are ignored. Stored members are fed a vector's decoded bytes.
struct TypeCase {
    uint8_t packing_type = 0;
    const char* method = "";  // stored, lzw, window or "" for none
};
const TypeCase kTypeCases[] = {
    {0x88, "stored"}, {0xC8, "stored"}, {0x8F, "stored"}, {0xCF, "stored"}, {0xA0, "lzw"},
    {0xE0, "lzw"},    {0xE7, "lzw"},    {0x90, "window"}, {0xD0, "window"}, {0xD5, "window"},
    {0x00, ""},       {0x80, ""},       {0x08, ""},       {0x98, ""},       {0xA8, ""},
    {0xB0, ""},       {0xB8, ""},       {0xFF, ""},       {0x20, ""},       {0x10, ""},
};

class PackingTypes : public ::testing::TestWithParam<TypeCase> {};

TEST_P(PackingTypes, SelectTheMethodAndTheCrc) {
    const TypeCase& c = GetParam();
    const auto& vectors = Vectors();
    const std::string method = c.method;
    const Vector& v = VectorNamed(vectors, method == "window" ? "window_mixed" : "lzw_mixed");
    const Bytes& member = method == "stored" ? v.expected : v.member;
    DecodingRun d;
    const library::FileEntry e = Entry(1, c.packing_type, v.expected.size());
    const Fed fed = Feed(d.state(), e, member);
    if (method.empty()) {
        EXPECT_TRUE(fed.unsupported);
        return;
    }
    ASSERT_FALSE(fed.unsupported);
    EXPECT_TRUE(fed.finished);
    EXPECT_TRUE(fed.bytes == v.expected);
    // A stored member's CRC is always kept; a coded one's only with the check flag.
    const bool crc_kept = method == "stored" || (c.packing_type & codec::kCrcCheckFlag) != 0;
    EXPECT_EQ(library::MemberCrc(d.state()), crc_kept ? v.crc : codec::kCrcInitial);
}

INSTANTIATE_TEST_SUITE_P(Types, PackingTypes, ::testing::ValuesIn(kTypeCases),
                         [](const auto& info) {
                             char name[8];
                             std::snprintf(name, sizeof name, "Type%02X", info.param.packing_type);
                             return std::string(name);
                         });

// A stored piece larger than the output goes out in parts; only the last part of the last
// piece finishes the member.
TEST(ExtractionDecode, StoredPieceLargerThanTheOutputTakesSeveralCalls) {
    const auto& vectors = Vectors();
    const Vector& v = VectorNamed(vectors, "lzw_text");
    DecodingRun d;
    library::StartMember(d.state(), Entry(3, codec::kPackStored, v.expected.size()));
    const std::span<const uint8_t> piece(v.expected.data(), 5000);
    Bytes out(1500);
    Bytes got;
    size_t offset = 0;
    std::vector<bool> finished;
    while (offset < piece.size()) {
        const auto r = library::Decode(d.state(), piece.subspan(offset), out, true);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->consumed, r->produced);
        ASSERT_GT(r->consumed, 0u);
        got.insert(got.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(r->produced));
        offset += r->consumed;
        finished.push_back(r->finished);
    }
    EXPECT_TRUE(std::equal(got.begin(), got.end(), piece.begin(), piece.end()));
    EXPECT_EQ(finished, (std::vector<bool>{false, false, false, true}));
    EXPECT_EQ(library::MemberCrc(d.state()), codec::UpdateCrc(codec::kCrcInitial, piece));
}

// After the end has been reported, more pieces of the member are taken whole and add
// nothing: the window decoder stops at the end symbol and at a tree that is too large, so
// a caller looping until the piece is consumed depends on this.
TEST(ExtractionDecode, PiecesAfterTheEndAreConsumedWithoutOutput) {
    const auto& vectors = Vectors();
    for (const char* name :
         {"window_bytes_after_end", "window_tree_size_630", "lzw_bytes_after_end"}) {
        SCOPED_TRACE(name);
        const Vector& v = VectorNamed(vectors, name);
        DecodingRun d;
        library::StartMember(d.state(), Entry(5, CheckedTypeOf(v), v.expected.size()));
        Bytes out(v.expected.size() + 1);
        const auto r = library::Decode(d.state(), v.member, out, false);
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->finished);
        EXPECT_EQ(r->consumed, v.member.size());
        EXPECT_EQ(r->produced, v.expected.size());
        const Bytes more(300, 0x5A);
        const auto again = library::Decode(d.state(), more, out, true);
        ASSERT_TRUE(again);
        EXPECT_TRUE(again->finished);
        EXPECT_EQ(again->consumed, more.size());
        EXPECT_EQ(again->produced, 0u);
        EXPECT_EQ(library::MemberCrc(d.state()), v.crc);
    }
}

TEST(ExtractionDecode, NeedsMemoryAndAStartedMember) {
    MemoryRun m(450000, "");
    ExtractionState& state = m.run().extraction;
    const library::FileEntry e = Entry(1, 0xE0, 0);
    EXPECT_THROW(library::StartMember(state, e), std::logic_error);
    library::AllocateExtractionMemory(m.run());
    const Bytes piece(10);
    Bytes out(10);
    EXPECT_THROW(library::Decode(state, piece, out, true), std::logic_error);
    library::StartMember(state, e);
    EXPECT_TRUE(library::Decode(state, piece, out, true));
    library::ReleaseExtractionMemory(m.run());
    EXPECT_THROW(library::Decode(state, piece, out, true), std::logic_error);
}

}  // namespace
}  // namespace kvx
