// Adaptive dictionary decoder. Each code's string is built once on a fixed stack (walking the
// prefix chain sets the usage of every entry on it, which the replacement scan relies on),
// the dictionary is updated at once, and the string then goes through the run-length stage
// into the output. A stop can therefore only happen between codes (with the partial code's
// bits kept in the bit buffer) or while a string or a run is draining into a full output.
//
// Speed: the model's scalars live in a local copy during a call, since every byte store to
// the stack or the usage counts could otherwise alias them; literals and strings without a
// marker that fit the output skip the run-length loop; the replacement scan reads usage
// counts 16 at a time.
#include "library/codec/lzw_decoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kvx::codec {
namespace {

// Bits the widest code needs: the mode-1 flag plus 13 bits.
constexpr int kMaxCodeBits = 1 + kLzwMaxWidthBits;
static_assert(kMaxCodeBits <= 56, "one refill must cover the widest code");
static_assert(kLzwMaxEntries <= INT16_MAX, "prefix codes are 16-bit");
constexpr int kNoBestUsage = 257;  // above every 8-bit usage

// kAgeLanes[n]: 1 in the first n lanes, the amount a vector step ages its visited entries.
constexpr auto kAgeLanes = [] {
    std::array<std::array<uint8_t, 16>, 17> lanes{};
    for (int n = 0; n <= 16; ++n) {
        for (int i = 0; i < n; ++i) lanes[n][i] = 1;
    }
    return lanes;
}();

// The model's scalar state, copied out of LzwDecoder for the length of a call.
struct Scalars {
    int width_bits = 1;
    uint32_t limit = 2;
    int mode = 1;
    int next_code = 0;
    int prev_code = 0;
    int lru = 1;
    int history_pos = 0;
    int dict_count = 0;
};

Scalars Load(const LzwDecoder& d) {
    return Scalars{d.width_bits, d.limit, d.mode,        d.next_code,
                   d.prev_code,  d.lru,   d.history_pos, d.dict_count};
}

void Store(LzwDecoder& d, const Scalars& s) {
    d.width_bits = s.width_bits;
    d.limit = s.limit;
    d.mode = s.mode;
    d.next_code = s.next_code;
    d.prev_code = s.prev_code;
    d.lru = s.lru;
    d.history_pos = s.history_pos;
    d.dict_count = s.dict_count;
}

constexpr uint32_t LimitFor(int width_bits, int mode) {
    const int limit = (1 << width_bits) - (mode == 0 ? kLzwMode0Offset : 0);
    return static_cast<uint32_t>(limit);  // a negative limit becomes huge, as intended
}

// Visits entries after Lru, wrapping, and returns the one with the lowest usage seen (the
// first of equals), ageing every visited entry by one (an 8-bit count, so 0 wraps to 255).
// Stops after an entry that reaches 0 or after a full round.
//
// The vector path tracks only usage 0 and 1: a scan stops at the first 1, so the lowest value
// is 0 if one was seen, else the 1 it stopped at. Only a full round that met neither needs
// the true minimum; every entry was then aged once, which keeps their order, so a second
// pass over the aged counts finds it.
int ReplacementScan(LzwDecoder& d, Scalars& s) {
    uint8_t* const usage = d.usage.data();
    int best = 0;
    int best_usage = kNoBestUsage;
    const int lru = s.lru;
    int e = lru;  // last entry visited
    for (;;) {
        const int next = (e == kLzwMaxEntries) ? 1 : e + 1;
#if defined(__SSE2__)
        // Sixteen entries at once while they do not reach past the last one.
        if (next + 15 <= kLzwMaxEntries) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(usage + next));
            const auto ones =
                static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(1))));
            auto zeros =
                static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
            uint32_t stop = ones;
            const auto lru_lane = static_cast<unsigned>(lru - next);
            if (lru_lane < 16) stop |= 1u << lru_lane;
            const int count = stop != 0 ? std::countr_zero(stop) + 1 : 16;
            const uint32_t visited = (2u << (count - 1)) - 1;
            zeros &= visited;
            if (zeros != 0 && best_usage > 0) {
                best = next + std::countr_zero(zeros);
                best_usage = 0;
            } else if ((ones & visited) != 0 && best_usage > 1) {
                best = next + count - 1;
                best_usage = 1;
            }
            const __m128i age =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(kAgeLanes[count].data()));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(usage + next), _mm_sub_epi8(v, age));
            e = next + count - 1;
            if (stop != 0) break;
            continue;
        }
#endif
        e = next;
        const uint8_t u = usage[e];
        if (u < best_usage) {
            best = e;
            best_usage = u;
        }
        usage[e] = static_cast<uint8_t>(u - 1);
        if (u == 1 || e == lru) break;
    }
    if (best_usage > 1) {
        // A full round without a 0 or a 1 (only then is best_usage above 1 here).
        best_usage = kNoBestUsage;
        int k = lru;
        do {
            k = (k == kLzwMaxEntries) ? 1 : k + 1;
            if (usage[k] < best_usage) {
                best = k;
                best_usage = usage[k];
            }
        } while (k != lru);
    }
    s.lru = e;
    return best;
}

// History, mode choice and the entry made by every code but the first; then PrevCode := code.
// Returns the slot written, or 0.
inline int AfterCode(LzwDecoder& d, Scalars& s, int code, uint8_t first) {
    if (s.prev_code == 0) {
        s.prev_code = code;
        return 0;
    }
    uint8_t& flag = d.history[s.history_pos];
    const uint8_t is_dict = code > 0 ? 1 : 0;
    s.dict_count += is_dict - flag;
    flag = is_dict;
    s.history_pos = (s.history_pos + 1 == kLzwHistoryCodes) ? 0 : s.history_pos + 1;

    // The mode flips often while DictCount hovers near the threshold; recomputing Limit every
    // time is cheaper than a mispredicted test (Limit only changes when the mode does).
    s.mode = s.dict_count < kLzwDictCodesForMode0 ? 1 : 0;
    s.limit = LimitFor(s.width_bits, s.mode);

    int slot = 0;
    if (s.next_code < kLzwMaxEntries) {
        slot = ++s.next_code;
        if (static_cast<uint32_t>(s.next_code) >= s.limit) {
            ++s.width_bits;
            s.limit = LimitFor(s.width_bits, s.mode);
        }
    } else {
        slot = ReplacementScan(d, s);
    }
    d.prefix[slot] = static_cast<int16_t>(s.prev_code);
    d.suffix[slot] = first;
    d.usage[slot] = kLzwNewUsage;
    s.prev_code = code;
    return slot;
}

// Builds the string of dictionary code (1 and up) on the stack, ending at its top, and
// returns where it starts. A code above NextCode is the byte FF. A chain that leaves the
// dictionary, or that runs through more entries than the dictionary holds (a cycle, which
// only corrupt data can build), ends there as if at the byte FF, so the walk always stops
// within the stack. has_marker tells whether the string holds the run-length marker.
inline int BuildString(LzwDecoder& d, const Scalars& s, int code, bool& has_marker) {
    int pos = kLzwStringStackBytes;
    uint8_t first = kLzwInvalidByte;
    uint8_t marker_seen = 0;
    if (code <= s.next_code) {
        int c = code;
        // pos > 1 leaves room for the first byte after the longest possible chain.
        while (static_cast<unsigned>(c - 1) < static_cast<unsigned>(kLzwMaxEntries) && pos > 1) {
            const uint8_t b = d.suffix[c];
            d.usage[c] = kLzwTouchedUsage;
            d.stack[--pos] = b;
            marker_seen |= static_cast<uint8_t>(b == kRunMarker);
            c = d.prefix[c];
        }
        // Prefix 0 (an entry never made) reads as the byte FF, like any code that is no byte.
        first = (c <= 0) ? static_cast<uint8_t>(-c - 1) : kLzwInvalidByte;
    }
    d.stack[--pos] = first;
    has_marker = (marker_seen | (first == kRunMarker)) != 0;
    return pos;
}

// Drains the pending run and the pending string through the run-length stage. Returns false
// when the output filled up before everything was written.
bool Drain(LzwDecoder& d, uint8_t*& out, uint8_t* const out_end) {
    auto run = [&]() {
        const size_t n = std::min<size_t>(d.repeat_left, static_cast<size_t>(out_end - out));
        if (n != 0) std::memset(out, d.last_byte, n);
        out += n;
        d.repeat_left -= static_cast<uint32_t>(n);
        return d.repeat_left == 0;
    };
    if (d.repeat_left != 0 && !run()) return false;
    int pos = d.string_pos;
    while (pos < kLzwStringStackBytes) {
        const uint8_t b = d.stack[pos];
        if (d.marker_pending) {
            if (b == 0) {
                if (out == out_end) break;
                *out++ = kRunMarker;
            } else {
                d.repeat_left = b - 1u;
            }
            d.marker_pending = false;
            ++pos;
            if (d.repeat_left != 0 && !run()) break;
        } else if (b == kRunMarker) {
            d.marker_pending = true;
            ++pos;
        } else {
            if (out == out_end) break;
            *out++ = b;
            d.last_byte = b;
            ++pos;
        }
    }
    d.string_pos = pos;
    return pos == kLzwStringStackBytes && d.repeat_left == 0;
}

}  // namespace

namespace detail {
int LzwAfterCode(LzwDecoder& d, int code, uint8_t first) {
    Scalars s = Load(d);
    const int slot = AfterCode(d, s, code, first);
    Store(d, s);
    return slot;
}
}  // namespace detail

void StartLzw(LzwDecoder& d) {
    // Entries above NextCode are never written (slots are only taken in order until the
    // dictionary is full), so clearing the ones the last member made restores an all-zero
    // dictionary; a chain that strays onto an unmade entry then always reads zeros. Usage
    // counts need no clearing: making an entry sets its count, and only a full dictionary,
    // whose entries this member made, is scanned.
    const auto made = static_cast<size_t>(std::clamp(d.next_code, 0, kLzwMaxEntries)) + 1;
    std::fill_n(d.prefix.begin(), made, int16_t{0});
    std::fill_n(d.suffix.begin(), made, uint8_t{0});
    Store(d, Scalars{});
    d.history.fill(0);
    d.marker_pending = false;
    d.last_byte = 0;
    d.repeat_left = 0;
    d.string_pos = kLzwStringStackBytes;
    d.bit_buffer = 0;
    d.bit_count = 0;
    d.finished = false;
}

DecodeResult DecodeLzw(LzwDecoder& d, std::span<const uint8_t> input, std::span<uint8_t> output,
                       bool final) {
    DecodeResult result;
    if (d.finished) {
        result.consumed = input.size();
        result.finished = true;
        return result;
    }
    const uint8_t* in = input.data();
    const uint8_t* const in_end = in + input.size();
    uint8_t* out = output.data();
    uint8_t* const out_end = out + output.size();

    Scalars s = Load(d);
    // bits holds bit_count valid bits; every bit above them is zero.
    uint64_t bits = d.bit_buffer;
    int bit_count = d.bit_count;
    // Whether a run or a string is waiting for the run-length stage.
    bool pending = d.repeat_left != 0 || d.string_pos < kLzwStringStackBytes;

    for (;;) {
        if (pending) {
            if (!Drain(d, out, out_end)) break;
            pending = false;
        }

        // Read the next code; keep what has been read if the input ends inside it.
        if (bit_count < kMaxCodeBits) {
            if (in_end - in >= 8) {
                uint64_t word = 0;
                std::memcpy(&word, in, 8);
                if constexpr (std::endian::native == std::endian::big) {
                    word = __builtin_bswap64(word);
                }
                bits |= word << bit_count;
                in += (63 - bit_count) >> 3;
                bit_count |= 56;
                bits &= (uint64_t{1} << bit_count) - 1;
            } else {
                while (bit_count <= 56 && in < in_end) {
                    bits |= uint64_t{*in++} << bit_count;
                    bit_count += 8;
                }
            }
        }
        const uint64_t width_mask = (uint64_t{1} << s.width_bits) - 1;
        int code = 0;
        int need = 0;
        if (s.mode == 1) {
            // Flag 1: an entry of width_bits; flag 0: a byte. Selected without a branch, as
            // the flag is close to random.
            const int is_entry = static_cast<int>(bits & 1);
            const int select = -is_entry;
            const int entry = static_cast<int>((bits >> 1) & width_mask);
            const int literal = -static_cast<int>(((bits >> 1) & 0xFF) + 1);
            need = 9 + is_entry * (s.width_bits - 8);
            code = (entry & select) | (literal & ~select);
            if (bit_count < 1) need = 1;
        } else {
            need = s.width_bits;
            code = static_cast<int>(bits & width_mask) - kLzwMode0Offset;
        }
        if (bit_count < need) {
            // Only reached with the input used up (a refill takes at least 56 bits).
            if (final) {
                d.finished = true;
                result.consumed = input.size();
            }
            break;
        }
        bits >>= need;
        bit_count -= need;
        if (code == 0) {
            d.finished = true;
            result.consumed = input.size();
            break;
        }

        const bool clear = !d.marker_pending;  // no run is pending here: Drain emptied it
        if (code < 0) {
            const auto b = static_cast<uint8_t>(-code - 1);
            AfterCode(d, s, code, b);
            if (clear && b != kRunMarker && out != out_end) {
                *out++ = b;
                d.last_byte = b;
            } else {
                d.stack[kLzwStringStackBytes - 1] = b;
                d.string_pos = kLzwStringStackBytes - 1;
                pending = true;
            }
            continue;
        }
        bool has_marker = false;
        const int pos = BuildString(d, s, code, has_marker);
        AfterCode(d, s, code, d.stack[pos]);
        const auto length = static_cast<size_t>(kLzwStringStackBytes - pos);
        const auto space = static_cast<size_t>(out_end - out);
        if (clear && !has_marker && length <= space) {
            // Most strings are short: one fixed 16-byte copy (the stack has 16 bytes of slack
            // after its top, the output must have room) beats a call sized per string.
            if (length <= kLzwStackSlackBytes && space >= kLzwStackSlackBytes) {
                std::memcpy(out, &d.stack[pos], kLzwStackSlackBytes);
            } else {
                std::memcpy(out, &d.stack[pos], length);
            }
            out += length;
            d.last_byte = d.stack[kLzwStringStackBytes - 1];
        } else {
            d.string_pos = pos;
            pending = true;
        }
    }

    Store(d, s);
    d.bit_buffer = bits;
    d.bit_count = bit_count;
    if (!d.finished) result.consumed = static_cast<size_t>(in - input.data());
    result.produced = static_cast<size_t>(out - output.data());
    result.finished = d.finished;
    return result;
}

}  // namespace kvx::codec
