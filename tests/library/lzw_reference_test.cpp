// The dictionary decoder against a plain reference written straight from the format's rules
// (one code at a time, real usage counts, no fast paths), on generated code streams: long
// strings, markers and runs, codes above NextCode (whose entries name entries not made yet),
// both modes and a full dictionary, in many piece sizes, with one decoder reused across them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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

using Reference = test::LzwModel;

// How a generated stream picks its codes.
struct StreamCase {
    const char* name = "";
    int codes = 0;
    int literal_percent = 0;  // the rest are entries
    int alphabet = 256;       // literals are bytes below this
    int marker_percent = 0;   // of literals: the marker, followed by a count byte
    int newest_percent = 0;   // of entries: the newest entry (strings one byte longer each time)
    int above_percent = 0;    // of entries: a code above NextCode
    int flip_codes = 0;       // if not 0: after every so many codes, literal_percent := 100 - it
    // What the stream must reach (at least), so that the case tests what it is named for.
    bool full = false;         // a full dictionary, with replacements
    bool mode_0 = false;       // mode 0 at some point
    bool long_string = false;  // a string longer than 255 bytes
};

const StreamCase kCases[] = {
    {"text_like", 6000, 40, 24, 0, 10, 0, 0, false, false, false},
    {"mostly_entries_mode_0", 6000, 15, 16, 0, 10, 0, 0, false, true, false},
    {"markers_and_runs", 6000, 45, 32, 12, 10, 0, 0, false, false, false},
    {"long_strings", 1200, 0, 4, 0, 100, 0, 0, false, true, true},
    {"codes_above_next_code", 6000, 40, 24, 3, 15, 4, 0, false, false, false},
    {"fills_dictionary", 20000, 45, 20, 2, 10, 1, 0, true, false, false},
    {"full_in_mode_0", 20000, 10, 20, 1, 10, 0, 0, true, true, false},
    {"incompressible_full", 12000, 97, 256, 1, 0, 0, 0, true, false, false},
    // A full dictionary whose codes turn from nearly all literals to mostly entries and back
    // (the decoder's fast loop keeps length hints only in the second kind of stretch).
    {"full_literals_then_entries", 30000, 97, 24, 1, 10, 0, 3000, true, false, false},
};

struct Stream {
    Bytes member;
    Bytes expected;
    bool full = false;
    bool mode_0 = false;
    size_t longest_string = 0;
};

Stream Generate(const StreamCase& c, uint32_t seed) {
    std::mt19937 rng(seed);
    auto percent = [&](int p) { return static_cast<int>(rng() % 100) < p; };
    Reference ref;
    BitWriter w;
    Stream s;
    auto put = [&](int code) {
        ref.Put(w, code);
        ref.Step(code);
        s.full = s.full || ref.next_code() == kLzwMaxEntries;
        s.mode_0 = s.mode_0 || ref.mode() == 0;
        s.longest_string = std::max(s.longest_string, ref.last_string_bytes());
    };
    int literal_percent = c.literal_percent;
    for (int i = 0; i < c.codes; ++i) {
        if (c.flip_codes != 0 && i != 0 && i % c.flip_codes == 0) {
            literal_percent = 100 - literal_percent;
        }
        const int next = ref.next_code();
        if (i == 0 || next == 0 || percent(literal_percent)) {
            if (percent(c.marker_percent)) {
                put(-kRunMarker - 1);
                put(-static_cast<int>(rng() % 6) - 1);  // count 0 (the marker itself) .. 5
            } else {
                put(-static_cast<int>(rng() % static_cast<unsigned>(c.alphabet)) - 1);
            }
        } else if (percent(c.above_percent)) {
            const int top = (1 << ref.width()) - 1 - (ref.mode() == 0 ? 256 : 0);
            put(std::min(top, next + 1 + static_cast<int>(rng() % 3)));
        } else if (percent(c.newest_percent)) {
            put(next);
        } else {
            put(1 + static_cast<int>(rng() % static_cast<unsigned>(next)));
        }
    }
    ref.Put(w, 0);
    s.member = w.bytes();
    s.expected = ref.output();
    return s;
}

TEST(LzwReference, GeneratedStreamsDecodeLikeTheReferenceInEveryPieceSize) {
    // One decoder for every member, as the installer keeps it: whatever a member leaves in
    // the dictionary must not show in the next.
    auto d = std::make_unique<LzwDecoder>();
    for (const auto& c : kCases) {
        for (uint32_t seed = 1; seed <= 2; ++seed) {
            const Stream s = Generate(c, seed);
            EXPECT_TRUE(s.full || !c.full) << c.name;
            EXPECT_TRUE(s.mode_0 || !c.mode_0) << c.name;
            EXPECT_TRUE(s.longest_string > 255 || !c.long_string) << c.name;
            for (const auto& p : test::kLzwPieces) {
                SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(seed) + " in " +
                             std::to_string(p.in) + " out " + std::to_string(p.out));
                const Bytes got = test::DecodeLzwInPieces(*d, s.member, s.expected.size(), p);
                ASSERT_EQ(got.size(), s.expected.size());
                ASSERT_TRUE(got == s.expected);
            }
        }
    }
}

}  // namespace
}  // namespace kvx::codec
