// The dictionary decoder while its dictionary grows, where a code copies its string from the
// recent decoded bytes and touches only its own entry: generated streams whose strings leave
// those bytes, hold the marker, or come after a code above NextCode, checked byte for byte and
// usage count for usage count against a plain one-code-at-a-time model, in many piece sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "library/codec/lzw_decoder.h"
#include "tests/library/bit_writer.h"
#include "tests/library/lzw_pieces.h"
#include "tests/library/lzw_reference_model.h"

namespace kvx::codec {
namespace {

using Bytes = std::vector<uint8_t>;
using test::BitWriter;

using Model = test::LzwModel;

// How a generated stream picks its codes; the percentages are of the codes after the first.
struct GrowthCase {
    const char* name = "";
    int codes = 0;
    int literal_percent = 0;
    int alphabet = 256;        // literals are bytes below this
    int marker_percent = 0;    // of literals: the marker, then a count byte 0..5
    int newest_percent = 0;    // of entries: the newest (strings one byte longer each time) ...
    int newest_run = 1;        // ... for so many codes in a row
    int early_percent = 0;     // of entries: one of the first 64 made
    int above_percent = 0;     // of entries: a code above NextCode
    bool first_above = false;  // the member starts with a code above NextCode
    // What the stream must reach, so that the case tests what it is named for.
    bool far = false;     // a code naming a string further back than the decoder keeps
    bool marker = false;  // the marker among the strings of dictionary codes
    bool full = false;    // a full dictionary
    bool mode_0 = false;
};

const GrowthCase kCases[] = {
    // Strings grow to hundreds of bytes, so the early ones drop out of the recent bytes and
    // must be walked.
    {"strings_leave_recent", 3000, 20, 8, 0, 5, 100, 40, 0, false, true, false, false, true},
    {"markers_in_strings", 6000, 45, 12, 15, 15, 1, 10, 0, false, false, true, false, false},
    {"markers_in_long_strings", 3000, 15, 6, 20, 5, 100, 30, 0, false, true, true, false, true},
    // A code above NextCode, then entries made from it (their prefix is made later).
    {"codes_above_next_code", 6000, 40, 16, 5, 20, 1, 20, 3, false, false, true, false, false},
    {"first_code_above_next_code", 3000, 40, 16, 5, 20, 1, 10, 1, true, false, false, false, false},
    {"grows_then_full", 12000, 40, 16, 3, 5, 20, 10, 0, false, false, true, true, false},
    {"grows_then_full_after_above", 12000, 40, 16, 3, 15, 1, 10, 1, false, false, true, true,
     false},
};

struct Stream {
    Bytes member;
    Model model;
};

Stream Generate(const GrowthCase& c, uint32_t seed) {
    std::mt19937 rng(seed);
    auto percent = [&](int p) { return static_cast<int>(rng() % 100) < p; };
    Stream s;
    Model& m = s.model;
    BitWriter w;
    auto put = [&](int code) {
        m.Put(w, code);
        m.Step(code);
    };
    int newest_left = 0;
    for (int i = 0; i < c.codes; ++i) {
        const int next = m.next_code();
        if (newest_left > 0 && next != 0) {
            --newest_left;
            put(next);
        } else if (i == 0 && c.first_above) {
            put(1);
        } else if (i == 0 || next == 0 || percent(c.literal_percent)) {
            if (percent(c.marker_percent)) {
                put(-kRunMarker - 1);
                put(-static_cast<int>(rng() % 6) - 1);
            } else {
                put(-static_cast<int>(rng() % static_cast<unsigned>(c.alphabet)) - 1);
            }
        } else if (percent(c.above_percent)) {
            const int top = (1 << m.width()) - 1 - (m.mode() == 0 ? 256 : 0);
            put(std::min(top, next + 1 + static_cast<int>(rng() % 3)));
        } else if (percent(c.newest_percent)) {
            newest_left = c.newest_run - 1;
            put(next);
        } else if (percent(c.early_percent)) {
            put(1 + static_cast<int>(rng() % static_cast<unsigned>(std::min(next, 64))));
        } else {
            put(1 + static_cast<int>(rng() % static_cast<unsigned>(next)));
        }
    }
    m.Put(w, 0);
    s.member = w.bytes();
    return s;
}

TEST(LzwGrowth, GeneratedStreamsDecodeAndCountLikeTheModelInEveryPieceSize) {
    // One decoder for every member and piece size, as the installer keeps it.
    auto d = std::make_unique<LzwDecoder>();
    for (const auto& c : kCases) {
        for (uint32_t seed = 1; seed <= 2; ++seed) {
            const Stream s = Generate(c, seed);
            const Model& m = s.model;
            EXPECT_TRUE(m.far_strings() > 0 || !c.far) << c.name;
            EXPECT_TRUE(m.marker_strings() > 0 || !c.marker) << c.name;
            EXPECT_TRUE(m.next_code() == kLzwMaxEntries || !c.full) << c.name;
            EXPECT_TRUE(m.next_code() < kLzwMaxEntries || c.full) << c.name;
            EXPECT_TRUE(m.mode() == 0 || !c.mode_0) << c.name;
            for (const auto& p : test::kLzwPieces) {
                SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(seed) + " in " +
                             std::to_string(p.in) + " out " + std::to_string(p.out));
                const Bytes got = test::DecodeLzwInPieces(*d, s.member, m.output().size(), p);
                ASSERT_EQ(got.size(), m.output().size());
                ASSERT_TRUE(got == m.output());
                ASSERT_EQ(d->next_code, m.next_code());
                int differing = 0;
                for (int e = 1; e <= m.next_code(); ++e) differing += LzwUsage(*d, e) != m.usage(e);
                ASSERT_EQ(differing, 0);
            }
        }
    }
}

}  // namespace
}  // namespace kvx::codec
