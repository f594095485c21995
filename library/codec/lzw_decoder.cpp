// Adaptive dictionary decoder. Each code's string is built once on a fixed stack (walking the
// prefix chain sets the usage of every entry on it, which the replacement scan relies on),
// the dictionary is updated at once, and the string then goes through the run-length stage
// into the output. A stop can therefore only happen between codes (with the partial code's
// bits kept in the bit buffer) or while a string or a run is draining into a full output.
//
// Speed: the model's scalars live in a local copy during a call, since every byte store to
// the stack or the usage counts could otherwise alias them; literals and strings without a
// marker that fit the output skip the run-length loop; the replacement scan reads usage
// counts 16 at a time. In the fast loop a dictionary code whose entry carries a length hint is
// walked a counted number of steps straight into the output, so the end of the walk is known
// before its chain of prefix loads has been followed (a walk that must find its own end waits
// for the last load, and then often for a mispredicted exit on top of it). While a clean
// member's dictionary grows (CleanGrowingCodes), a code touches only its own entry and its
// string is copied from where it last appeared, with no chain walk at all.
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
constexpr int kNoBestUsage = 257;      // above every 8-bit usage
constexpr int kLzwMaxHintBytes = 255;  // longest string a length hint records
// Dictionary codes among the last kLzwHistoryCodes codes from which a full dictionary's fast
// loop keeps length hints.
constexpr int kHintDictCodes = 100;

// The model's scalar state, copied out of LzwDecoder for the length of a call.
struct Scalars {
    int width_bits = 1;
    uint32_t limit = 2;
    int mode = 1;
    int next_code = 0;
    int prev_code = 0;
    int lru = 1;
    uint8_t laps = 0;
    int history_pos = 0;
    int dict_count = 0;
};

Scalars Load(const LzwDecoder& d) {
    return Scalars{d.width_bits, d.limit,     d.mode,        d.next_code, d.prev_code,
                   d.lru,        d.scan_laps, d.history_pos, d.dict_count};
}

void Store(LzwDecoder& d, const Scalars& s) {
    d.width_bits = s.width_bits;
    d.limit = s.limit;
    d.mode = s.mode;
    d.next_code = s.next_code;
    d.prev_code = s.prev_code;
    d.lru = s.lru;
    d.scan_laps = s.laps;
    d.history_pos = s.history_pos;
    d.dict_count = s.dict_count;
}

constexpr uint32_t LimitFor(int width_bits, int mode) {
    const int limit = (1 << width_bits) - (mode == 0 ? kLzwMode0Offset : 0);
    return static_cast<uint32_t>(limit);  // a negative limit becomes huge, as intended
}

// The key that gives entry e the usage u, with the scan at lru after laps wraps (as
// SetLzwUsage does).
constexpr uint8_t KeyFor(uint8_t usage, int e, int lru, uint8_t laps) {
    return static_cast<uint8_t>(usage + laps + (e <= lru ? 1 : 0));
}

// Visits entries after Lru, wrapping, and returns the one with the lowest usage seen (the
// first of equals), ageing every visited entry by one (an 8-bit count, so 0 wraps to 255).
// Stops after an entry that reaches 0 or after a full round; lru becomes the entry where it
// stopped. Ageing writes nothing: an entry's usage is its key minus its passes, and passing
// it moves lru over it (or, at the wrap, adds a lap).
//
// The vector path tracks only usage 0 and 1: a scan stops at the first 1, so the lowest value
// is 0 if one was seen, else the 1 it stopped at. Only a full round that met neither needs
// the true minimum; every entry was then aged once, which keeps their order, so a second
// pass over the aged counts finds it.
[[gnu::noinline]] int FullReplacementScan(const uint8_t* const key, int& lru_ref,
                                          uint8_t& laps_ref) {
    int best = 0;
    int best_usage = kNoBestUsage;
    const int lru = lru_ref;
    uint8_t laps = laps_ref;  // passes of the entries the scan is about to visit
    int e = lru;              // last entry visited
    for (;;) {
        int next = e + 1;
        if (e == kLzwMaxEntries) {
            next = 1;
            ++laps;
        }
#if defined(__SSE2__)
        // Sixteen entries at once while they do not reach past the last one.
        if (next + 15 <= kLzwMaxEntries) {
            const __m128i v =
                _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(key + next)),
                             _mm_set1_epi8(static_cast<char>(laps)));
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
            e = next + count - 1;
            if (stop != 0) break;
            continue;
        }
#endif
        e = next;
        const auto u = static_cast<uint8_t>(key[e] - laps);
        if (u < best_usage) {
            best = e;
            best_usage = u;
        }
        if (u == 1 || e == lru) break;
    }
    lru_ref = e;
    laps_ref = laps;
    if (best_usage > 1) {
        // A full round without a 0 or a 1 (only then is best_usage above 1 here): lru is back
        // where it started, a lap later.
        best_usage = kNoBestUsage;
        int k = lru;
        do {
            k = (k == kLzwMaxEntries) ? 1 : k + 1;
            const auto u = static_cast<uint8_t>(key[k] - KeyFor(0, k, lru, laps));
            if (u < best_usage) {
                best = k;
                best_usage = u;
            }
        } while (k != lru);
    }
    return best;
}

// The replacement scan. Its usual case, inline: one of the 16 entries after Lru, none of them
// past the last entry, has usage 1; the scan stops at the first such entry and picks the first
// 0 before it or else that entry (the first count below 2). Otherwise the full scan runs (on
// copies, so that the caller's never have their address taken).
inline int ReplacementScan(const uint8_t* const key, int& lru, uint8_t& laps) {
#if defined(__SSE2__)
    const int next = lru + 1;
    if (next + 15 <= kLzwMaxEntries) {
        // The next 16 entries have been passed laps times: a key of laps + 1 is a usage of 1,
        // a key of laps a usage of 0.
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + next));
        const __m128i ones_v = _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(laps + 1)));
        const auto ones = static_cast<uint32_t>(_mm_movemask_epi8(ones_v));
        if (ones != 0) {
            const __m128i zeros_v = _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(laps)));
            const auto low =
                static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(ones_v, zeros_v)));
            lru = next + std::countr_zero(ones);
            return next + std::countr_zero(low);
        }
    }
#endif
    int lru_copy = lru;
    uint8_t laps_copy = laps;
    const int best = FullReplacementScan(key, lru_copy, laps_copy);
    lru = lru_copy;
    laps = laps_copy;
    return best;
}

// History, mode choice and the entry made by every code but the first; then PrevCode := code.
// Returns the slot written. Limit is left alone: it always equals LimitFor(Width, Mode), and
// the callers set it when they hand their state back.
[[gnu::always_inline]] inline int AfterLaterCode(LzwDecoder& d, Scalars& s, int code,
                                                 uint8_t first) {
    uint8_t& flag = d.history[s.history_pos];
    const uint8_t is_dict = code > 0 ? 1 : 0;
    s.dict_count += is_dict - flag;
    flag = is_dict;
    s.history_pos = (s.history_pos + 1 == kLzwHistoryCodes) ? 0 : s.history_pos + 1;
    // The mode flips often while DictCount hovers near the threshold, so no branch on it.
    s.mode = s.dict_count < kLzwDictCodesForMode0 ? 1 : 0;
    int slot = 0;
    if (s.next_code < kLzwMaxEntries) {
        slot = ++s.next_code;
        if (static_cast<uint32_t>(s.next_code) >= LimitFor(s.width_bits, s.mode)) ++s.width_bits;
    } else {
        slot = ReplacementScan(d.usage_key.data(), s.lru, s.laps);
    }
    d.prefix[slot] = static_cast<int16_t>(s.prev_code);
    d.suffix[slot] = first;
    d.usage_key[slot] = KeyFor(kLzwNewUsage, slot, s.lru, s.laps);
    s.prev_code = code;
    return slot;
}

// As AfterLaterCode, for any code: the first one only becomes PrevCode. Returns the slot
// written, or 0.
inline int AfterCode(LzwDecoder& d, Scalars& s, int code, uint8_t first) {
    if (s.prev_code == 0) {
        s.prev_code = code;
        return 0;
    }
    const int slot = AfterLaterCode(d, s, code, first);
    s.limit = LimitFor(s.width_bits, s.mode);
    return slot;
}

// Builds the string of dictionary code (1 and up) on the stack, ending at its top, and
// returns where it starts. A code above NextCode is the byte FF. A chain that leaves the
// dictionary, or that runs through more entries than the dictionary holds (a cycle, which
// only corrupt data can build), ends there as if at the byte FF, so the walk always stops
// within the stack. Every entry on the chain gets the usage of a touched entry.
[[gnu::always_inline]] inline int BuildString(LzwDecoder& d, const Scalars& s, int code) {
    int pos = kLzwStringStackBytes;
    uint8_t first = kLzwInvalidByte;
    if (code <= s.next_code) {
        int c = code;
        // pos > 1 leaves room for the first byte after the longest possible chain.
        while (static_cast<unsigned>(c - 1) < static_cast<unsigned>(kLzwMaxEntries) && pos > 1) {
            d.stack[--pos] = d.suffix[c];
            d.usage_key[c] = KeyFor(kLzwTouchedUsage, c, s.lru, s.laps);
            c = d.prefix[c];
        }
        // Prefix 0 (an entry never made) reads as the byte FF, like any code that is no byte.
        first = (c <= 0) ? static_cast<uint8_t>(-c - 1) : kLzwInvalidByte;
    }
    d.stack[--pos] = first;
    return pos;
}

// Whether stack[pos..top) holds the run-length marker.
inline bool HasMarker(const LzwDecoder& d, int pos) {
    const size_t length = static_cast<size_t>(kLzwStringStackBytes - pos);
    return std::memchr(&d.stack[pos], kRunMarker, length) != nullptr;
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

enum class FastStop { kEdge, kFull, kPending, kEnd };

constexpr size_t kFastInputBytes = 8;                     // one word read per code
constexpr size_t kFastOutputBytes = kLzwStackSlackBytes;  // one short string's block

// recent slides back once its end has passed this point, checked before each dictionary code's
// string and each batch of codes (at most kLzwHistoryCodes): after a check one more string and
// a block's overrun still fit, and so do the batch's literals that follow it.
constexpr uint32_t kRecentSlideAt = kLzwRecentBytes + kLzwRecentSlideBytes;
static_assert(kRecentSlideAt + kLzwStringStackBytes + kLzwStackSlackBytes + kLzwHistoryCodes <=
              kLzwRecentBufferBytes);
// A clean member's growth puts fewer bytes through recent than its positions can count.
static_assert(uint64_t{kLzwSlots} * kLzwStringStackBytes < (uint64_t{1} << 32));
static_assert(kLzwStringStackBytes < kLzwStringMarkerFlag, "a length leaves the marker flag free");

// Keeps the newest kLzwRecentBytes of recent, moved to its front.
[[gnu::noinline]] void SlideRecent(uint8_t* const recent, uint32_t& end, uint32_t& base) {
    const uint32_t drop = end - kLzwRecentBytes;
    std::memmove(recent, recent + drop, kLzwRecentBytes);
    base += drop;
    end = kLzwRecentBytes;
}

// Copies 16 bytes from src to a (and b when kTwo).
template <bool kTwo>
[[gnu::always_inline]] inline void CopyBlock(const uint8_t* const src, uint8_t* const a,
                                             uint8_t* const b) {
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(a), v);
    if constexpr (kTwo) _mm_storeu_si128(reinterpret_cast<__m128i*>(b), v);
#else
    uint8_t block[16];
    std::memcpy(block, src, 16);
    std::memcpy(a, block, 16);
    if constexpr (kTwo) std::memcpy(b, block, 16);
#endif
}

// Copies a string of n bytes (1 and up) from src to a (and b when kTwo) in 16-byte blocks:
// a short one as one block, a longer one in blocks the last of which ends at n. So the targets
// are written up to max(n, 16) bytes on, and src is read up to 16 bytes on. src may lie before a
// in the same buffer when src + n <= a: the bytes of the string are then read before anything is
// written over them.
template <bool kTwo>
[[gnu::always_inline]] inline void CopyString(const uint8_t* const src, const size_t n,
                                              uint8_t* const a, uint8_t* const b) {
    size_t i = 0;
    if (n > 16) {
        for (; i + 16 < n; i += 16) CopyBlock<kTwo>(src + i, a + i, kTwo ? b + i : nullptr);
        i = n - 16;
    }
    CopyBlock<kTwo>(src + i, a + i, kTwo ? b + i : nullptr);
}

// Writes the string of entry code, length bytes long, to out by walking its chain back to front.
// Only for a clean member's growing dictionary, where the chain is known to be exactly that long.
inline void WalkString(const LzwDecoder& d, int code, const uint32_t length, uint8_t* const out) {
    uint8_t* p = out + length;
    int c = code;
    for (uint32_t n = length - 1; n != 0; --n) {
        *--p = d.suffix[c];
        c = d.prefix[c];
    }
    *--p = static_cast<uint8_t>(-c - 1);
}

// The place of the entry made from PrevCode's string (ending at at, with prev_info) and its
// first byte after it.
[[gnu::always_inline]] inline void PlaceEntry(LzwDecoder& d, int slot, const uint32_t at,
                                              const uint32_t prev_info,
                                              const bool first_is_marker) {
    d.string_at[slot] = at - (prev_info & ~uint32_t{kLzwStringMarkerFlag});
    d.string_info[slot] =
        static_cast<uint16_t>((prev_info + 1) | (first_is_marker ? kLzwStringMarkerFlag : 0u));
}

// Ends a member's clean growth: the dictionary is full, or a code above NextCode has come. The
// entries made so far get their length hints from their exact lengths, for the loops that
// follow.
void EndClean(LzwDecoder& d, int next_code) {
    d.clean = false;
    for (int e = 1; e <= next_code; ++e) {
        const unsigned length = d.string_info[e] & ~unsigned{kLzwStringMarkerFlag};
        d.length_hint[e] = length <= kLzwMaxHintBytes ? static_cast<uint8_t>(length) : 0;
    }
}

// The run-length stage of the fast loop for one code's string: a literal (first) or
// stack[pos..top). Returns false, with the drain's state set, when the string holds the
// marker or is a run's count, or when the string or run does not fit.
[[gnu::always_inline]] inline bool FastOutput(LzwDecoder& d, bool literal, uint8_t first, int pos,
                                              uint8_t*& out, uint8_t* const out_last,
                                              uint8_t*& plain_start, bool& marker_pending) {
    if (literal) {
        if (!marker_pending) {
            if (first != kRunMarker) {
                *out++ = first;
                return true;
            }
            marker_pending = true;
            if (out != plain_start) d.last_byte = out[-1];
            plain_start = out;
            return true;
        }
        marker_pending = false;
        if (first == 0) {
            *out++ = kRunMarker;
        } else {
            const size_t repeat = first - 1u;
            if (repeat > static_cast<size_t>(out_last - out) + kFastOutputBytes) {
                d.repeat_left = static_cast<uint32_t>(repeat);
                return false;
            }
            std::memset(out, d.last_byte, repeat);
            out += repeat;
        }
        plain_start = out;
        return true;
    }
    if (marker_pending) {
        d.string_pos = pos;
        return false;
    }
    const auto length = static_cast<size_t>(kLzwStringStackBytes - pos);
    bool marker = false;
    if (length <= kLzwStackSlackBytes) {
        // Most strings are short: one 16-byte block (the stack has that much slack after its
        // top, the output has room) is copied and searched at once.
#if defined(__SSE2__)
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&d.stack[pos]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
        const auto markers = static_cast<uint32_t>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(kRunMarker)))));
        marker = (markers & ((1u << length) - 1)) != 0;
#else
        std::memcpy(out, &d.stack[pos], kLzwStackSlackBytes);
        marker = HasMarker(d, pos);
#endif
    } else {
        marker = HasMarker(d, pos);
        if (!marker && length <= static_cast<size_t>(out_last - out) + kFastOutputBytes) {
            std::memcpy(out, &d.stack[pos], length);
        }
    }
    if (marker || length > static_cast<size_t>(out_last - out) + kFastOutputBytes) {
        d.string_pos = pos;
        return false;
    }
    out += length;
    return true;
}

// Reads the code at bit position bit_pos of base (a whole word of input is there) and moves
// past it. Mode is read off DictCount, with which it always agrees.
[[gnu::always_inline]] inline int ReadFastCode(const uint8_t* const base, size_t& bit_pos,
                                               const uint64_t width_mask, const int width_bits,
                                               const int dict_count) {
    uint64_t word = 0;
    std::memcpy(&word, base + (bit_pos >> 3), 8);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    const uint64_t bits = word >> (bit_pos & 7);  // at least 57 bits
    int code = 0;
    if (dict_count < kLzwDictCodesForMode0) {  // mode 1
        if (bits & 1) {
            code = static_cast<int>((bits >> 1) & width_mask);
            bit_pos += static_cast<size_t>(width_bits) + 1;
        } else {
            code = -static_cast<int>((bits >> 1) & 0xFF) - 1;
            bit_pos += 9;
        }
    } else {
        code = static_cast<int>(bits & width_mask) - kLzwMode0Offset;
        bit_pos += static_cast<size_t>(width_bits);
    }
    return code;
}

// Whole codes while a full word of input and a short string's block of output remain, reading the
// input at bit position bit_pos from base (no bit buffer) while bit_pos < bit_end and writing while
// out <= out_last. kFull: the dictionary is full (every new entry comes from the replacement scan);
// otherwise the loop stops with kFull when it becomes full. A string that holds the marker or is a
// run's count, and a string or run that does not fit, are left to the drain (kPending); kEnd is the
// end code; kEdge leaves the edges of the input and output to the code-by-code path. Mode is read
// off DictCount (they always agree) and Limit off Width and Mode; both are set on the way out. Each
// variable lives in a local of its own so that few of them have to leave the registers.
//
// kHints: entries get length hints, and a dictionary code whose hint holds goes straight to the
// output (see LzwDecoder::length_hint); it pays where dictionary codes are common, and costs
// members of almost only literals a little (one more value the loop keeps).
template <bool kFull, bool kHints>
FastStop FastCodes(LzwDecoder& d, Scalars& state, const uint8_t* const base, size_t& bit_pos_ref,
                   const size_t bit_end, uint8_t*& out_ref, uint8_t* const out_last) {
    size_t bit_pos = bit_pos_ref;
    uint8_t* out = out_ref;
    // The output since the last escaped marker or run: plain bytes, the last of which is
    // the byte a run repeats.
    uint8_t* plain_start = out;
    bool marker_pending = d.marker_pending;
    int width_bits = state.width_bits;
    int next_code = kFull ? kLzwMaxEntries : state.next_code;
    int prev_code = state.prev_code;
    int lru = state.lru;
    uint8_t laps = state.laps;
    int history_pos = state.history_pos;
    int dict_count = state.dict_count;
    uint8_t* const history = d.history.data();
    // The hint of the entry the next code makes: PrevCode's string length plus one, 0 (unknown)
    // for the first code of the loop.
    uint8_t next_hint = 0;
    FastStop stop = FastStop::kEdge;
    for (;;) {
        // A batch of codes that can neither run out of input, wrap the history nor (while it
        // grows) fill the dictionary, so that the loop below tests none of them.
        if (history_pos == kLzwHistoryCodes) history_pos = 0;
        size_t batch = bit_pos < bit_end ? (bit_end - bit_pos) / kMaxCodeBits : 0;
        batch = std::min(batch, static_cast<size_t>(kLzwHistoryCodes - history_pos));
        if (!kFull) {
            if (next_code == kLzwMaxEntries) {
                stop = FastStop::kFull;
                break;
            }
            batch = std::min(batch, static_cast<size_t>(kLzwMaxEntries - next_code));
        }
        if (batch == 0) break;
        const uint64_t width_mask = (uint64_t{1} << width_bits) - 1;
        do {
            if (out > out_last) goto done;
            const int code = ReadFastCode(base, bit_pos, width_mask, width_bits, dict_count);

            // The string and the history. A literal is one byte; a dictionary code's string
            // is built on the stack, touching every entry on its chain.
            uint8_t first = 0;
            int pos = kLzwStringStackBytes;
            int length = 1;          // of the string
            uint8_t hint_after = 2;  // the hint of an entry made from this string: length + 1
            bool direct = false;     // the string is in the output already
            const uint8_t leaving = history[history_pos];
            if (code < 0) {
                first = static_cast<uint8_t>(-code - 1);
                history[history_pos] = 0;
                dict_count -= leaving;
            } else {
                if (code == 0) {
                    stop = FastStop::kEnd;
                    goto done;
                }
                history[history_pos] = 1;
                dict_count += 1 - leaving;
                first = kLzwInvalidByte;
                // With the string's length known from its hint, the bytes go straight to the
                // output, back to front, and the loop's end does not wait for the chain; the
                // chain must then end at a byte exactly there and hold no marker.
                const int hint = kHints && code <= next_code ? d.length_hint[code] : 0;
                if (kHints && hint != 0 && !marker_pending &&
                    static_cast<size_t>(hint) <=
                        static_cast<size_t>(out_last - out) + kFastOutputBytes) {
                    uint8_t* p = out + hint;
                    int c = code;
                    unsigned markers = 0;
                    int n = hint - 1;
                    for (; n > 0; --n) {
                        if (static_cast<unsigned>(c - 1) >= static_cast<unsigned>(kLzwMaxEntries)) {
                            break;
                        }
                        const uint8_t b = d.suffix[c];
                        *--p = b;
                        markers |= b == kRunMarker ? 1u : 0u;
                        d.usage_key[c] = KeyFor(kLzwTouchedUsage, c, lru, laps);
                        c = d.prefix[c];
                    }
                    if (n == 0 && c < 0) {
                        first = static_cast<uint8_t>(~c);
                        *--p = first;
                        markers |= first == kRunMarker ? 1u : 0u;
                        direct = markers == 0;
                    }
                }
                if (!direct) {
                    if (code <= next_code) {
                        int c = code;
                        while (static_cast<unsigned>(c - 1) <
                                   static_cast<unsigned>(kLzwMaxEntries) &&
                               pos > 1) {
                            d.stack[--pos] = d.suffix[c];
                            d.usage_key[c] = KeyFor(kLzwTouchedUsage, c, lru, laps);
                            c = d.prefix[c];
                        }
                        if (c <= 0) first = static_cast<uint8_t>(-c - 1);
                    }
                    d.stack[--pos] = first;
                    length = kLzwStringStackBytes - pos;
                    hint_after = length < kLzwMaxHintBytes ? static_cast<uint8_t>(length + 1) : 0;
                } else {
                    length = hint;
                    hint_after = hint < kLzwMaxHintBytes ? static_cast<uint8_t>(hint + 1) : 0;
                }
            }
            ++history_pos;

            // The new entry; a wider code takes a new batch, for the new width mask.
            int slot = 0;
            bool wider = false;
            if constexpr (kFull) {
                slot = ReplacementScan(d.usage_key.data(), lru, laps);
            } else {
                slot = ++next_code;
                const int mode = dict_count < kLzwDictCodesForMode0 ? 1 : 0;
                if (static_cast<uint32_t>(next_code) >= LimitFor(width_bits, mode)) {
                    ++width_bits;
                    wider = true;
                }
            }
            d.prefix[slot] = static_cast<int16_t>(prev_code);
            d.suffix[slot] = first;
            d.usage_key[slot] = KeyFor(kLzwNewUsage, slot, lru, laps);
            if constexpr (kHints) {
                d.length_hint[slot] = next_hint;
                next_hint = hint_after;
            } else {
                d.length_hint[slot] = 0;  // unknown: no direct attempt when hints are back
            }
            prev_code = code;
            if (kHints && direct) {
                out += length;
            } else if (!FastOutput(d, code < 0, first, pos, out, out_last, plain_start,
                                   marker_pending)) {
                stop = FastStop::kPending;
                goto done;
            }
            if (!kFull && wider) break;
        } while (--batch != 0);
    }
done:
    if (out != plain_start) d.last_byte = out[-1];
    d.marker_pending = marker_pending;
    state.width_bits = width_bits;
    state.mode = dict_count < kLzwDictCodesForMode0 ? 1 : 0;
    state.limit = LimitFor(width_bits, state.mode);
    state.next_code = next_code;
    state.prev_code = prev_code;
    state.lru = lru;
    state.laps = laps;
    state.history_pos = history_pos == kLzwHistoryCodes ? 0 : history_pos;
    state.dict_count = dict_count;
    bit_pos_ref = bit_pos;
    out_ref = out;
    return stop;
}

// The growing dictionary of a clean member. No entry is replaced and no usage count falls
// before the dictionary is full, and every proper ancestor of an entry is the entry of a code
// decoded earlier (its PrevCode, that one's PrevCode, ...), whose chain was touched then: so
// touching a code's own entry leaves the same counts as touching its whole chain. Entries never
// change either, so a code's string is copied from its newest appearance in recent, or, once it
// has left recent, walked its known length along the chain; without the marker it goes straight
// to the output. Stops as FastCodes does, and with kEdge after a code above NextCode, which ends
// the member's clean state (the entry made from it names an entry not made yet).
FastStop CleanGrowingCodes(LzwDecoder& d, Scalars& state, const uint8_t* const base,
                           size_t& bit_pos_ref, const size_t bit_end, uint8_t*& out_ref,
                           uint8_t* const out_last) {
    // The scan has not run while the dictionary grows, so the usage keys are those of the start.
    constexpr Scalars kStart{};
    size_t bit_pos = bit_pos_ref;
    uint8_t* out = out_ref;
    uint8_t* plain_start = out;  // as in FastCodes
    bool marker_pending = d.marker_pending;
    int width_bits = state.width_bits;
    int next_code = state.next_code;
    int prev_code = state.prev_code;
    int dict_count = state.dict_count;
    uint8_t* const recent = d.recent.data();
    uint32_t recent_end = d.recent_end;
    uint32_t recent_base = d.recent_base;
    uint32_t prev_info = d.prev_string_info;
    // Within a batch the history position and NextCode step together (neither wraps), so the
    // history is indexed by NextCode and NextCode counts the batch's codes.
    int batch_start = next_code;
    int batch_history_pos = state.history_pos;
    FastStop stop = FastStop::kEdge;
    for (;;) {
        int history_pos = batch_history_pos + (next_code - batch_start);
        if (history_pos == kLzwHistoryCodes) history_pos = 0;
        if (next_code == kLzwMaxEntries) {
            stop = FastStop::kFull;
            break;
        }
        size_t batch = bit_pos < bit_end ? (bit_end - bit_pos) / kMaxCodeBits : 0;
        batch = std::min(batch, static_cast<size_t>(kLzwHistoryCodes - history_pos));
        batch = std::min(batch, static_cast<size_t>(kLzwMaxEntries - next_code));
        if (batch == 0) break;
        // A batch's literals add at most kLzwHistoryCodes bytes, which recent has room for;
        // a dictionary code checks for itself.
        if (recent_end > kRecentSlideAt) SlideRecent(recent, recent_end, recent_base);
        batch_start = next_code;
        batch_history_pos = history_pos;
        const int batch_end = next_code + static_cast<int>(batch);
        uint8_t* const history = d.history.data() + history_pos - next_code;
        const uint64_t width_mask = (uint64_t{1} << width_bits) - 1;
        // The entry made from PrevCode's string (which ends where this code's string, at stream
        // position at, starts) and first, this code's string's first byte; then PrevCode := code.
        // Returns whether the code is wider from now on.
        auto make_entry = [&](int code, uint8_t first, uint32_t at, uint32_t info,
                              bool first_is_marker) {
            const int slot = ++next_code;
            const int mode = dict_count < kLzwDictCodesForMode0 ? 1 : 0;
            const bool wider = static_cast<uint32_t>(next_code) >= LimitFor(width_bits, mode);
            width_bits += wider ? 1 : 0;
            d.prefix[slot] = static_cast<int16_t>(prev_code);
            d.suffix[slot] = first;
            d.usage_key[slot] = KeyFor(kLzwNewUsage, slot, kStart.lru, kStart.laps);
            PlaceEntry(d, slot, at, prev_info, first_is_marker);
            prev_code = code;
            prev_info = info;
            return wider;
        };
        do {
            if (out > out_last) goto done;
            const int code = ReadFastCode(base, bit_pos, width_mask, width_bits, dict_count);
            const uint8_t leaving = history[next_code];
            if (code < 0) {
                const auto first = static_cast<uint8_t>(-code - 1);
                history[next_code] = 0;
                dict_count -= leaving;
                recent[recent_end] = first;
                const uint32_t at = recent_base + recent_end;
                ++recent_end;
                bool wider = false;
                if (first != kRunMarker && !marker_pending) {
                    *out++ = first;
                    wider = make_entry(code, first, at, 1, false);
                } else {
                    const bool marker = first == kRunMarker;
                    wider = make_entry(code, first, at, marker ? 1u | kLzwStringMarkerFlag : 1u,
                                       marker);
                    if (!FastOutput(d, true, first, kLzwStringStackBytes, out, out_last,
                                    plain_start, marker_pending)) {
                        stop = FastStop::kPending;
                        goto done;
                    }
                }
                if (wider) break;
                continue;
            }
            if (code == 0) {
                stop = FastStop::kEnd;
                goto done;
            }
            history[next_code] = 1;
            dict_count += 1 - leaving;
            if (code > next_code) {
                // The byte FF; the entry made from this code names one not made yet, so the
                // member is clean no more.
                d.stack[kLzwStringStackBytes - 1] = kLzwInvalidByte;
                make_entry(code, kLzwInvalidByte, recent_base + recent_end, 1, false);
                ++recent_end;
                d.clean = false;
                if (!FastOutput(d, false, kLzwInvalidByte, kLzwStringStackBytes - 1, out, out_last,
                                plain_start, marker_pending)) {
                    stop = FastStop::kPending;
                }
                goto done;
            }

            // The string goes to recent, copied from its newest copy there or walked along its
            // chain; without the marker it goes to the output too, else it waits on the stack.
            if (recent_end > kRecentSlideAt) SlideRecent(recent, recent_end, recent_base);
            uint8_t* const string = recent + recent_end;
            const uint32_t at = recent_base + recent_end;
            const uint32_t info = d.string_info[code];
            const uint32_t length = info & ~uint32_t{kLzwStringMarkerFlag};
            d.usage_key[code] = KeyFor(kLzwTouchedUsage, code, kStart.lru, kStart.laps);
            const uint32_t back = at - d.string_at[code];
            d.string_at[code] = at;
            const bool direct = (info & kLzwStringMarkerFlag) == 0 && !marker_pending &&
                                length <= static_cast<size_t>(out_last - out) + kFastOutputBytes;
            if (back <= recent_end) {
                if (direct) {
                    CopyString<true>(string - back, length, string, out);
                } else {
                    CopyString<false>(string - back, length, string, nullptr);
                }
            } else {
                WalkString(d, code, length, string);
                if (direct) CopyString<false>(string, length, out, nullptr);
            }
            recent_end += length;
            const uint8_t first = *string;
            if (direct) {
                out += length;
                if (make_entry(code, first, at, info, false)) break;
            } else {
                const bool wider = make_entry(code, first, at, info, first == kRunMarker);
                const int pos = kLzwStringStackBytes - static_cast<int>(length);
                std::memcpy(&d.stack[pos], string, length);
                if (!FastOutput(d, false, first, pos, out, out_last, plain_start, marker_pending)) {
                    stop = FastStop::kPending;
                    goto done;
                }
                if (wider) break;
            }
        } while (next_code != batch_end);
    }
done:
    const int history_pos = batch_history_pos + (next_code - batch_start);
    if (out != plain_start) d.last_byte = out[-1];
    d.marker_pending = marker_pending;
    d.recent_end = recent_end;
    d.recent_base = recent_base;
    d.prev_string_info = static_cast<uint16_t>(prev_info);
    state.width_bits = width_bits;
    state.mode = dict_count < kLzwDictCodesForMode0 ? 1 : 0;
    state.limit = LimitFor(width_bits, state.mode);
    state.next_code = next_code;
    state.prev_code = prev_code;
    state.history_pos = history_pos == kLzwHistoryCodes ? 0 : history_pos;
    state.dict_count = dict_count;
    bit_pos_ref = bit_pos;
    out_ref = out;
    if (next_code == kLzwMaxEntries || !d.clean) EndClean(d, next_code);
    return stop;
}

// The code-by-code path's share of a clean member's growth: the code's string (bytes, length,
// marker) goes to recent, the entry just made (slot, 0 for none) gets its place, and the code's
// own entry moves to its newest copy.
void RecordString(LzwDecoder& d, int code, int slot, const uint8_t* const bytes,
                  const uint32_t length, const bool marker) {
    if (d.recent_end > kRecentSlideAt) SlideRecent(d.recent.data(), d.recent_end, d.recent_base);
    const uint32_t at = d.recent_base + d.recent_end;
    std::memcpy(&d.recent[d.recent_end], bytes, length);
    d.recent_end += length;
    if (slot != 0) PlaceEntry(d, slot, at, d.prev_string_info, bytes[0] == kRunMarker);
    if (code > 0) d.string_at[code] = at;
    d.prev_string_info = static_cast<uint16_t>(length | (marker ? kLzwStringMarkerFlag : 0));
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
    d.clean = true;
    d.recent_base = 0;
    d.recent_end = 0;
    d.prev_string_info = 0;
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

        // The fast loop reads the input directly, once the bits left in the buffer all come
        // from this input (the first few codes of a call may still use an earlier one's).
        const auto taken = static_cast<size_t>(in - input.data());
        if (s.prev_code != 0 && taken * 8 >= static_cast<size_t>(bit_count) &&
            static_cast<size_t>(in_end - in) >= kFastInputBytes &&
            static_cast<size_t>(out_end - out) >= kFastOutputBytes) {
            size_t bit_pos = taken * 8 - static_cast<size_t>(bit_count);
            const size_t bit_end = (input.size() - kFastInputBytes + 1) * 8;
            uint8_t* const out_last = out_end - kFastOutputBytes;
            FastStop stop = FastStop::kEdge;
            if (s.next_code < kLzwMaxEntries) {
                if (d.clean) {
                    stop = CleanGrowingCodes(d, s, input.data(), bit_pos, bit_end, out, out_last);
                }
                if (!d.clean && stop == FastStop::kEdge) {
                    stop =
                        FastCodes<false, true>(d, s, input.data(), bit_pos, bit_end, out, out_last);
                }
            }
            if (s.next_code >= kLzwMaxEntries &&
                (stop == FastStop::kEdge || stop == FastStop::kFull)) {
                // Hints once the recent codes are dictionary codes often enough.
                stop =
                    s.dict_count >= kHintDictCodes
                        ? FastCodes<true, true>(d, s, input.data(), bit_pos, bit_end, out, out_last)
                        : FastCodes<true, false>(d, s, input.data(), bit_pos, bit_end, out,
                                                 out_last);
            }
            // Back to the buffer: the unused high bits of a partly read byte.
            in = input.data() + (bit_pos + 7) / 8;
            bit_count = static_cast<int>((8 - bit_pos % 8) % 8);
            bits = bit_count != 0 ? uint64_t{in[-1]} >> (8 - bit_count) : 0;
            if (stop == FastStop::kEnd) {
                d.finished = true;
                result.consumed = input.size();
                break;
            }
            if (stop == FastStop::kPending) {
                pending = true;
                continue;
            }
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
            const bool record = d.clean && s.next_code < kLzwMaxEntries;
            const int slot = AfterCode(d, s, code, b);
            d.length_hint[slot] = 0;  // slot 0 takes the unused write
            if (record) RecordString(d, code, slot, &b, 1, b == kRunMarker);
            if (d.clean && s.next_code == kLzwMaxEntries) EndClean(d, s.next_code);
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
        if (d.clean && code > s.next_code) EndClean(d, s.next_code);
        const bool record = d.clean && s.next_code < kLzwMaxEntries;
        const int pos = BuildString(d, s, code);
        const bool has_marker = HasMarker(d, pos);
        const int slot = AfterCode(d, s, code, d.stack[pos]);
        d.length_hint[slot] = 0;
        const auto length = static_cast<size_t>(kLzwStringStackBytes - pos);
        if (record) {
            RecordString(d, code, slot, &d.stack[pos], static_cast<uint32_t>(length), has_marker);
            if (s.next_code == kLzwMaxEntries) EndClean(d, s.next_code);
        }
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
