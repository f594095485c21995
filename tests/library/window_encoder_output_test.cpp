// The window encoder's output pinned byte for byte: inputs of every kind the match search and
// the parse treat apart (text, long histories of one hash, runs, many busy buckets, noise,
// the smallest members), each with the size and hash of the member it must give, and each
// decoding back to its input. Speed work on the encoder must leave these members unchanged; a
// change meant to make members smaller updates the pins, with the corpus sizes it gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "library/codec/window_decoder.h"
#include "library/codec/window_encoder.h"

namespace kvx::codec {
namespace {

using Bytes = std::vector<uint8_t>;

// A small generator of its own, so that the inputs never change with the library. Each draw
// is a statement of its own: the order in which a call's arguments are evaluated is the
// compiler's choice (g++ and clang differ), and two draws in one call would make the input
// depend on it.
struct Lcg {
    uint64_t state = 0;
    uint32_t Next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 33);
    }
    uint32_t Below(uint32_t n) { return Next() % n; }
};

// Words of a small vocabulary in lines, as in a text file.
Bytes Text(size_t size, uint64_t seed) {
    static const char* const kWords[] = {"the ",    "window ", "method ", "of ",       "a ",
                                         "member ", "match ",  "length ", "tree ",     "slot ",
                                         "code\n",  "    ",    "and ",    "installs ", "file.\n"};
    Lcg rng{seed};
    Bytes out;
    while (out.size() < size) {
        const char* w = kWords[rng.Below(15)];
        while (*w != 0 && out.size() < size) out.push_back(static_cast<uint8_t>(*w++));
    }
    return out;
}

// Words of a vocabulary of 600 made up ones: hundreds of buckets with long histories.
Bytes ManyWords(size_t size, uint64_t seed) {
    Lcg rng{seed};
    std::vector<std::string> words(600);
    for (std::string& w : words) {
        for (uint32_t n = 3 + rng.Below(6); n > 0; --n)
            w.push_back(static_cast<char>('a' + rng.Below(26)));
        w.push_back(rng.Below(9) == 0 ? '\n' : ' ');
    }
    Bytes out;
    while (out.size() < size) {
        const std::string& w = words[rng.Below(600)];
        out.insert(out.end(), w.begin(), w.end());
    }
    out.resize(size);
    return out;
}

// Bytes of a five-letter alphabet, another five every 20000 bytes: each stretch fills more
// than a hundred buckets, and later stretches take over from earlier ones.
Bytes FewLetters(size_t size, uint64_t seed) {
    Lcg rng{seed};
    Bytes out(size);
    for (size_t i = 0; i < size; ++i) {
        out[i] = static_cast<uint8_t>('a' + 5 * (i / 20000 % 4) + rng.Below(5));
    }
    return out;
}

// Records of small little-endian numbers with runs of zeros between them, as in a program:
// many positions share their first three bytes, and the chains get long.
Bytes Binary(size_t size, uint64_t seed) {
    Lcg rng{seed};
    Bytes out;
    while (out.size() < size) {
        switch (rng.Below(4)) {
            case 0:
                out.insert(out.end(), 1 + rng.Below(40), 0);
                break;
            case 1: {
                const uint32_t v = rng.Below(300);
                for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(v >> (8 * b)));
                break;
            }
            case 2:
                out.push_back(static_cast<uint8_t>(rng.Next()));
                break;
            default: {
                const auto value = static_cast<uint8_t>(rng.Below(3));
                const uint32_t count = 1 + rng.Below(300);
                out.insert(out.end(), count, value);
                break;
            }
        }
    }
    out.resize(size);
    return out;
}

// Runs of a few byte values, short and long, with spaces among them (the window's filling).
Bytes Runs(size_t size, uint64_t seed) {
    Lcg rng{seed};
    Bytes out;
    const uint8_t kValues[] = {0x00, 0x20, 0xff, 0x41};
    while (out.size() < size) {
        const uint8_t value = kValues[rng.Below(4)];
        const uint32_t count = 1 + rng.Below(rng.Below(2) == 0 ? 6 : 400);
        out.insert(out.end(), count, value);
    }
    out.resize(size);
    return out;
}

Bytes Noise(size_t size, uint64_t seed) {
    Lcg rng{seed};
    Bytes out(size);
    for (uint8_t& b : out) b = static_cast<uint8_t>(rng.Next());
    return out;
}

// A short period with a changed byte now and then.
Bytes Periodic(size_t size, uint64_t seed) {
    Lcg rng{seed};
    Bytes out(size);
    for (size_t i = 0; i < size; ++i) {
        out[i] = rng.Below(97) == 0 ? static_cast<uint8_t>(rng.Next()) : "abcab"[i % 5];
    }
    return out;
}

uint64_t Fnv1a(const Bytes& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : bytes) {
        h ^= b;
        h *= 1099511628211ull;
    }
    return h;
}

struct OutputCase {
    const char* name = "";
    Bytes (*make)(size_t, uint64_t) = nullptr;
    size_t size = 0;
    uint64_t seed = 0;
};

const OutputCase kOutputCases[] = {
    {"text", Text, 200000, 1},
    {"text_small", Text, 3000, 2},
    {"many_words", ManyWords, 400000, 11},
    {"few_letters", FewLetters, 200000, 12},
    {"binary", Binary, 300000, 3},
    {"binary_small", Binary, 9000, 4},
    {"runs", Runs, 150000, 5},
    {"noise", Noise, 40000, 6},
    {"periodic", Periodic, 60000, 7},
    {"empty", Noise, 0, 8},
    {"one_byte", Noise, 1, 9},
    {"three_bytes", Runs, 3, 10},
};

// The input's hash is pinned too, so that a member off its pin means the encoder changed
// rather than its input.
struct Pinned {
    const char* name = "";
    uint64_t input_hash = 0;
    size_t member_bytes = 0;
    uint64_t member_hash = 0;
};

const Pinned kPinned[] = {
    {"text", 0x6a673036a6a1c7fcull, 30251, 0xf49f04049bd13321ull},
    {"text_small", 0x34cae54fa2258886ull, 660, 0xd06179e9f5526bbaull},
    {"many_words", 0xa9bc563227732a6dull, 139728, 0x3cf22e45e6c60e29ull},
    {"few_letters", 0xa54d057d9fa17ca2ull, 68250, 0xb55adcca5c6508faull},
    {"binary", 0x78145c23d9a3c051ull, 14072, 0x0ee56fa6f42904faull},
    {"binary_small", 0xf8279067a799e45eull, 516, 0xa752bd72ac529f01ull},
    {"runs", 0x61ff75cac6995a5eull, 2808, 0x306514a2d36b1974ull},
    {"noise", 0xdc29d30f7d9400bbull, 40641, 0xc5375b3c76a08bbeull},
    {"periodic", 0x301123962bd5fa36ull, 3279, 0x096e7af53b39b093ull},
    {"empty", 0x14650fb0739d0383ull, 6, 0x19dc89aae9fd5320ull},
    {"one_byte", 0x44bcb0d473cc2698ull, 6, 0x246752a8abf5eef9ull},
    {"three_bytes", 0xbe06c54fd7358c61ull, 6, 0x04ad4daa4cfdbaecull},
};
static_assert(std::size(kPinned) == std::size(kOutputCases));

Bytes DecodeWhole(const Bytes& member, size_t size) {
    auto decoder = std::make_unique<WindowDecoder>();
    StartWindow(*decoder);
    Bytes out(size + 1);  // one more, which must stay unused
    const DecodeResult r = DecodeWindow(*decoder, member, out, true);
    EXPECT_TRUE(r.finished);
    out.resize(r.produced);
    return out;
}

TEST(WindowEncoderOutput, MembersAreTheSameByteForByte) {
    for (size_t i = 0; i < std::size(kOutputCases); ++i) {
        const OutputCase& c = kOutputCases[i];
        SCOPED_TRACE(c.name);
        ASSERT_STREQ(c.name, kPinned[i].name);
        const Bytes data = c.make(c.size, c.seed);
        ASSERT_EQ(data.size(), c.size);
        const uint64_t input_hash = Fnv1a(data);
        EXPECT_EQ(input_hash, kPinned[i].input_hash) << "the input itself is not the pinned one";
        if (input_hash != kPinned[i].input_hash) continue;
        const Bytes member = EncodeWindow(data);
        EXPECT_EQ(member.size(), kPinned[i].member_bytes);
        EXPECT_EQ(Fnv1a(member), kPinned[i].member_hash);
        EXPECT_TRUE(DecodeWhole(member, data.size()) == data);
    }
}

}  // namespace
}  // namespace kvx::codec
