// Adaptive dictionary decoder. Each code's string is built once on a fixed stack (walking the
// prefix chain sets the usage of every entry on it, which the replacement scan relies on),
// the dictionary is updated at once, and the string then drains through the run-length stage
// into the output as space allows. A stop can therefore only happen between codes (with the
// partial code's bits kept in the bit buffer) or while a string or a run is draining.
#include "library/codec/lzw_decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kvx::codec {
namespace {

// Bits the widest code needs: the mode-1 flag plus 13 bits.
constexpr int kMaxCodeBits = 1 + kLzwMaxWidthBits;
static_assert(kMaxCodeBits <= 56, "one refill must cover the widest code");

constexpr uint32_t LimitFor(int width_bits, int mode) {
    const int limit = (1 << width_bits) - (mode == 0 ? kLzwMode0Offset : 0);
    return static_cast<uint32_t>(limit);  // a negative limit becomes huge, as intended
}

// Visits entries after Lru, wrapping, and returns the one with the lowest usage seen, ageing
// every visited entry by one (an 8-bit count, so 0 wraps to 255). Stops after an entry that
// reaches 0 or after a full round.
int ReplacementScan(LzwDecoder& d) {
    int best = 0;
    int best_usage = 257;
    int e = d.lru;
    for (;;) {
        e = (e == kLzwMaxEntries) ? 1 : e + 1;
        const uint8_t usage = d.dict[e].usage;
        if (usage < best_usage) {
            best = e;
            best_usage = usage;
        }
        d.dict[e].usage = static_cast<uint8_t>(usage - 1);
        if (usage == 1 || e == d.lru) break;
    }
    d.lru = e;
    return best;
}

// Builds the string of code (literal, dictionary entry or invalid) on the stack and returns
// its first byte. A chain that leaves the dictionary, or that runs through more entries than
// the dictionary holds (a cycle, which only corrupt data can build), ends there as if at the
// byte FF, so the walk always stops within the stack.
uint8_t BuildString(LzwDecoder& d, int code) {
    int pos = kLzwStringStackBytes;
    uint8_t first = kLzwInvalidByte;
    if (code < 0) {
        first = static_cast<uint8_t>(-code - 1);
    } else if (code <= d.next_code) {
        int c = code;
        int steps = 0;
        while (c > 0 && c <= kLzwMaxEntries && steps < kLzwMaxEntries) {
            LzwEntry& e = d.dict[c];
            e.usage = kLzwTouchedUsage;
            d.stack[--pos] = e.suffix;
            c = e.prefix;
            ++steps;
        }
        // Prefix 0 (an entry never made) reads as the byte FF, like any code that is no byte.
        first = (c <= 0) ? static_cast<uint8_t>(-c - 1) : kLzwInvalidByte;
    }
    d.stack[--pos] = first;
    d.string_pos = pos;
    return first;
}

// History, mode choice and the entry made by every code but the first.
int AddEntry(LzwDecoder& d, int code, uint8_t first) {
    uint8_t& flag = d.history[d.history_pos];
    if (flag != 0) --d.dict_count;
    flag = code > 0 ? 1 : 0;
    d.dict_count += flag;
    d.history_pos = (d.history_pos + 1 == kLzwHistoryCodes) ? 0 : d.history_pos + 1;

    const int wanted_mode = d.dict_count < kLzwDictCodesForMode0 ? 1 : 0;
    if (wanted_mode != d.mode) {
        d.mode = wanted_mode;
        d.limit = LimitFor(d.width_bits, d.mode);
    }

    int slot = 0;
    if (d.next_code < kLzwMaxEntries) {
        slot = ++d.next_code;
        if (static_cast<uint32_t>(d.next_code) >= d.limit) {
            ++d.width_bits;
            d.limit = LimitFor(d.width_bits, d.mode);
        }
    } else {
        slot = ReplacementScan(d);
    }
    d.dict[slot] = LzwEntry{static_cast<int16_t>(d.prev_code), first, kLzwNewUsage};
    return slot;
}

}  // namespace

namespace detail {
int LzwAfterCode(LzwDecoder& d, int code, uint8_t first) {
    const int slot = d.prev_code != 0 ? AddEntry(d, code, first) : 0;
    d.prev_code = code;
    return slot;
}
}  // namespace detail

void StartLzw(LzwDecoder& d) {
    d.width_bits = 1;
    d.limit = 2;
    d.mode = 1;
    d.next_code = 0;
    d.prev_code = 0;
    d.lru = 1;
    d.history.fill(0);
    d.history_pos = 0;
    d.dict_count = 0;
    d.dict.fill(LzwEntry{});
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

    // bit_buffer holds bit_count valid bits; every bit above them is zero.
    uint64_t bits = d.bit_buffer;
    int bit_count = d.bit_count;

    for (;;) {
        // Drain a pending run, then the pending string.
        if (d.repeat_left != 0) {
            const size_t n = std::min<size_t>(d.repeat_left, static_cast<size_t>(out_end - out));
            if (n != 0) std::memset(out, d.last_byte, n);
            out += n;
            d.repeat_left -= static_cast<uint32_t>(n);
            if (d.repeat_left != 0) break;
        }
        if (d.string_pos < kLzwStringStackBytes) {
            int pos = d.string_pos;
            bool stopped = false;
            while (pos < kLzwStringStackBytes) {
                const uint8_t b = d.stack[pos];
                if (d.marker_pending) {
                    ++pos;
                    d.marker_pending = false;
                    if (b == 0) {
                        if (out == out_end) {
                            --pos;
                            d.marker_pending = true;
                            stopped = true;
                            break;
                        }
                        *out++ = kRunMarker;
                    } else if (b > 1) {
                        d.repeat_left = b - 1u;
                        const size_t n =
                            std::min<size_t>(d.repeat_left, static_cast<size_t>(out_end - out));
                        if (n != 0) std::memset(out, d.last_byte, n);
                        out += n;
                        d.repeat_left -= static_cast<uint32_t>(n);
                        if (d.repeat_left != 0) {
                            stopped = true;
                            break;
                        }
                    }
                } else if (b == kRunMarker) {
                    ++pos;
                    d.marker_pending = true;
                } else {
                    if (out == out_end) {
                        stopped = true;
                        break;
                    }
                    *out++ = b;
                    d.last_byte = b;
                    ++pos;
                }
            }
            d.string_pos = pos;
            if (stopped) break;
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
        int code = 0;
        int need = 0;
        if (d.mode == 1) {
            if (bit_count < 1)
                need = 1;
            else if ((bits & 1) == 0) {
                need = 9;
                code = -static_cast<int>(((bits >> 1) & 0xFF) + 1);
            } else {
                need = 1 + d.width_bits;
                code = static_cast<int>((bits >> 1) & ((uint64_t{1} << d.width_bits) - 1));
            }
        } else {
            need = d.width_bits;
            code = static_cast<int>(bits & ((uint64_t{1} << d.width_bits) - 1)) - kLzwMode0Offset;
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

        detail::LzwAfterCode(d, code, BuildString(d, code));
    }

    d.bit_buffer = bits;
    d.bit_count = bit_count;
    if (!d.finished) result.consumed = static_cast<size_t>(in - input.data());
    result.produced = static_cast<size_t>(out - output.data());
    result.finished = d.finished;
    return result;
}

}  // namespace kvx::codec
