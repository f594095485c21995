// Piecewise decoder of the window method. The member's tree becomes a lookup table by the
// next bits once the header is read; a fast loop decodes while at least 8 input bytes and
// some output space remain, and an exact bit-at-a-time path handles the edges of a piece.
#include "library/codec/window_decoder.h"

#include <algorithm>
#include <cstring>

namespace kvx::codec {
namespace {

constexpr uint32_t kTableLeaf = 1u << 31;
constexpr uint32_t kTreeSizeBits = 16;
constexpr uint32_t kSlotBitsBits = 8;
constexpr uint32_t kWindowMask = kWindowBytes - 1;
static_assert((kWindowBytes & kWindowMask) == 0, "the window is a power-of-two ring");
static_assert(kMaxTreeSlots + 1 < (1u << 16), "pairs fit a table entry's low 16 bits");
static_assert(kTreeTableBits < 16, "table entry lengths fit their 8 bits");
// Worst case of one step of the fast loop after a refill (at least 56 bits): a symbol from
// the table and a whole distance.
static_assert(kTreeTableBits + kDistanceCodePeekBits + kMaxDistanceLowBits <= 56);

struct DistanceLookupEntry {
    uint8_t upper = 0;
    uint8_t length = 0;
};

// Upper distance part by the next 8 bits, first bit read in bit 0.
constexpr std::array<DistanceLookupEntry, 1u << kDistanceCodePeekBits> MakeDistanceLookup() {
    std::array<DistanceLookupEntry, 1u << kDistanceCodePeekBits> lookup{};
    for (uint32_t u = 0; u < kDistanceUpperCodes; ++u) {
        const DistanceUpperCode code = kDistanceUpperCode[u];
        for (uint32_t i = code.bits; i < lookup.size(); i += 1u << code.length) {
            lookup[i] = {static_cast<uint8_t>(u), code.length};
        }
    }
    return lookup;
}
constexpr std::array<DistanceLookupEntry, 1u << kDistanceCodePeekBits> kDistanceLookup =
    MakeDistanceLookup();

uint64_t LoadLittle64(const uint8_t* p) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}

// Enters every path of up to table_bits bits from pair into the table. Each call handles
// one node of depth below table_bits, so the work is bounded even for cyclic trees.
void FillTable(WindowDecoder& d, uint32_t pair, uint32_t depth, uint32_t code) {
    for (uint32_t b = 0; b < 2; ++b) {
        const uint32_t value = d.slots[pair + b];
        const uint32_t path = code | (b << depth);
        const uint32_t length = depth + 1;
        if (value >= d.tree_size) {
            const uint32_t entry = kTableLeaf | (length << 16) | (value - d.tree_size);
            for (uint32_t i = path; i < (1u << d.table_bits); i += 1u << length) {
                d.table[i] = entry;
            }
        } else if (length == d.table_bits) {
            d.table[path] = (length << 16) | value;
        } else {
            FillTable(d, value, length, path);
        }
    }
}

void PrepareTree(WindowDecoder& d) {
    d.slots[d.tree_size] = 0;  // the second slot of pair TreeSize - 1
    d.root_pair = d.tree_size - 2;
    d.walk_pair = d.root_pair;
    // A tree with n pairs has codes of at most n bits, so a smaller table suffices.
    d.table_bits = std::min(kTreeTableBits, d.tree_size / 2);
    FillTable(d, d.root_pair, 0, 0);
}

// Copies length bytes from distance back; bytes before the start of this call's output come
// from the window. Exact: writes nothing past out + length.
void CopyMatch(const WindowDecoder& d, const uint8_t* out_begin, uint8_t* out, uint32_t length,
               uint32_t distance) {
    const size_t position = static_cast<size_t>(out - out_begin);
    if (distance > position) {
        const uint32_t back = distance - static_cast<uint32_t>(position);
        const uint32_t from_window = std::min(back, length);
        const uint32_t start = (d.window_end - back) & kWindowMask;
        const uint32_t first = std::min<uint32_t>(from_window, kWindowBytes - start);
        std::memcpy(out, d.window.data() + start, first);
        std::memcpy(out + first, d.window.data(), from_window - first);
        out += from_window;
        length -= from_window;
    }
    const uint8_t* src = out - distance;
    if (distance == 1) {
        std::memset(out, src[0], length);
    } else if (distance >= 8) {
        while (length >= 8) {
            std::memcpy(out, src, 8);
            out += 8;
            src += 8;
            length -= 8;
        }
        for (uint32_t i = 0; i < length; ++i) out[i] = src[i];
    } else {
        for (uint32_t i = 0; i < length; ++i) out[i] = src[i];
    }
}

// Appends this call's output to the window ring.
void RememberOutput(WindowDecoder& d, const uint8_t* out_begin, size_t produced) {
    if (produced >= kWindowBytes) {
        std::memcpy(d.window.data(), out_begin + produced - kWindowBytes, kWindowBytes);
        d.window_end = 0;
        return;
    }
    const uint32_t n = static_cast<uint32_t>(produced);
    const uint32_t first = std::min<uint32_t>(n, kWindowBytes - d.window_end);
    std::memcpy(d.window.data() + d.window_end, out_begin, first);
    std::memcpy(d.window.data(), out_begin + first, n - first);
    d.window_end = (d.window_end + n) & kWindowMask;
}

}  // namespace

void StartWindow(WindowDecoder& decoder) {
    decoder.window.fill(kWindowFillByte);
    decoder.window_end = 0;
    decoder.table_bits = 0;
    decoder.bit_buffer = 0;
    decoder.bit_count = 0;
    decoder.stage = WindowStage::kTreeSize;
    decoder.tree_size = 0;
    decoder.slot_bits = 0;
    decoder.slots_read = 0;
    decoder.root_pair = 0;
    decoder.walk_pair = 0;
    decoder.match_length = 0;
    decoder.distance_upper = 0;
    decoder.match_distance = 0;
    decoder.produced_total = 0;
}

DecodeResult DecodeWindow(WindowDecoder& d, std::span<const uint8_t> input,
                          std::span<uint8_t> output, bool final) {
    if (d.stage == WindowStage::kFinished) return {0, 0, true};

    const uint8_t* in = input.data();
    const uint8_t* const in_end = in + input.size();
    uint8_t* const out_begin = output.data();
    uint8_t* out = out_begin;
    uint8_t* const out_end = out + output.size();
    // Bits above bit_count may hold copies of input bytes not yet counted in; they are
    // exactly the bits a later refill ORs in at the same place.
    uint64_t bits = d.bit_buffer;
    uint32_t count = d.bit_count;
    bool finished = false;
    bool starved = false;  // stopped because the input ran out

    // Pulls bytes until n bits are buffered (n <= 16) or the input is used up.
    auto need = [&](uint32_t n) {
        while (count < n && in < in_end) {
            bits |= static_cast<uint64_t>(*in++) << count;
            count += 8;
        }
        return count >= n;
    };
    auto take = [&](uint32_t n) {
        const uint32_t value = static_cast<uint32_t>(bits & ((uint64_t{1} << n) - 1));
        bits >>= n;
        count -= n;
        return value;
    };
    auto position = [&] {
        const uint64_t p =
            kWindowStartPosition + d.produced_total + static_cast<uint64_t>(out - out_begin);
        return std::min<uint64_t>(p, kWindowPositionCap);
    };
    auto refill = [&] {
        bits |= LoadLittle64(in) << count;
        in += (63 - count) >> 3;
        count |= 56;
    };

    while (true) {
        if (d.stage == WindowStage::kTreeSize) {
            if (!need(kTreeSizeBits)) {
                starved = true;
                break;
            }
            d.tree_size = take(kTreeSizeBits);
            if (d.tree_size > kMaxTreeSlots || d.tree_size < 2) {
                finished = true;  // no usable tree: the member ends with no output
                break;
            }
            d.stage = WindowStage::kSlotBits;
        } else if (d.stage == WindowStage::kSlotBits) {
            if (!need(kSlotBitsBits)) {
                starved = true;
                break;
            }
            d.slot_bits = take(kSlotBitsBits);
            if (d.slot_bits > kReadableSlotBits) {
                finished = true;
                break;
            }
            d.slots_read = 0;
            d.stage = WindowStage::kSlots;
        } else if (d.stage == WindowStage::kSlots) {
            while (d.slots_read < d.tree_size && need(d.slot_bits)) {
                d.slots[d.slots_read++] = static_cast<uint16_t>(take(d.slot_bits));
            }
            if (d.slots_read < d.tree_size) {
                starved = true;
                break;
            }
            PrepareTree(d);
            d.stage = WindowStage::kSymbol;
        } else if (d.stage == WindowStage::kSymbol) {
            if (out == out_end) break;
            uint32_t symbol = 0;
            uint32_t pair = d.walk_pair;
            const uint32_t table_mask = (1u << d.table_bits) - 1;
            if (pair == d.root_pair && in_end - in >= 8) {
                // Fast loop: whole symbols and matches while 8 input bytes remain and the
                // output has room; anything that would cross an edge goes to the exact path.
                bool end_seen = false;
                while (in_end - in >= 8 && out < out_end) {
                    refill();
                    const uint32_t entry = d.table[bits & table_mask];
                    take((entry >> 16) & 0xFF);
                    if (entry & kTableLeaf) {
                        symbol = entry & 0xFFFF;
                    } else {
                        pair = entry & 0xFFFF;
                        bool have_symbol = false;
                        while (count > 0 || in_end - in >= 8) {
                            if (count == 0) refill();
                            const uint32_t value = d.slots[pair + take(1)];
                            if (value >= d.tree_size) {
                                symbol = value - d.tree_size;
                                have_symbol = true;
                                break;
                            }
                            pair = value;
                        }
                        if (!have_symbol) break;  // mid walk at the input's edge
                        pair = d.root_pair;
                    }
                    if (symbol < kEndSymbol) {
                        *out++ = static_cast<uint8_t>(symbol);
                        continue;
                    }
                    if (symbol == kEndSymbol) {
                        end_seen = true;
                        break;
                    }
                    const uint32_t length = symbol - kMatchLengthBias;
                    if (count < kDistanceCodePeekBits + kMaxDistanceLowBits) {
                        if (in_end - in < 8) {
                            d.match_length = length;
                            d.stage = WindowStage::kDistanceUpper;
                            break;
                        }
                        refill();
                    }
                    const DistanceLookupEntry upper = kDistanceLookup[bits & 0xFF];
                    take(upper.length);
                    const uint32_t k = DistanceLowBits(position());
                    const uint32_t distance = (uint32_t{upper.upper} << k) + take(k) + 1;
                    const size_t space = static_cast<size_t>(out_end - out);
                    const size_t position_in_call = static_cast<size_t>(out - out_begin);
                    if (length >= space) {
                        d.match_length = length;
                        d.match_distance = distance;
                        d.stage = WindowStage::kCopy;
                        break;
                    }
                    if (distance >= 8 && distance <= position_in_call && length + 8 <= space) {
                        // Eight bytes at a time, possibly writing a few bytes past the match
                        // that later output overwrites.
                        const uint8_t* src = out - distance;
                        uint8_t* dst = out;
                        uint8_t* const stop = out + length;
                        do {
                            std::memcpy(dst, src, 8);
                            dst += 8;
                            src += 8;
                        } while (dst < stop);
                    } else {
                        CopyMatch(d, out_begin, out, length, distance);
                    }
                    out += length;
                }
                d.walk_pair = pair;
                if (end_seen) {
                    finished = true;
                    break;
                }
                continue;
            }
            // Exact path: the table when enough bits are buffered at the root, else a bit at
            // a time, keeping the pair reached when the input runs out.
            bool have_symbol = false;
            if (pair == d.root_pair) {
                need(d.table_bits);
                if (count >= d.table_bits) {
                    const uint32_t entry = d.table[bits & table_mask];
                    take((entry >> 16) & 0xFF);
                    if (entry & kTableLeaf) {
                        symbol = entry & 0xFFFF;
                        have_symbol = true;
                    } else {
                        pair = entry & 0xFFFF;
                    }
                }
            }
            while (!have_symbol && need(1)) {
                const uint32_t value = d.slots[pair + take(1)];
                if (value >= d.tree_size) {
                    symbol = value - d.tree_size;
                    have_symbol = true;
                } else {
                    pair = value;
                }
            }
            if (!have_symbol) {
                d.walk_pair = pair;
                starved = true;
                break;
            }
            d.walk_pair = d.root_pair;
            if (symbol < kEndSymbol) {
                *out++ = static_cast<uint8_t>(symbol);
            } else if (symbol == kEndSymbol) {
                finished = true;
                break;
            } else {
                d.match_length = symbol - kMatchLengthBias;
                d.stage = WindowStage::kDistanceUpper;
            }
        } else if (d.stage == WindowStage::kDistanceUpper) {
            // The code is known once its length is buffered; fewer than 8 bits may do at
            // the end of a member.
            need(kDistanceCodePeekBits);
            const DistanceLookupEntry upper = kDistanceLookup[bits & 0xFF];
            if (count < upper.length) {
                starved = true;
                break;
            }
            take(upper.length);
            d.distance_upper = upper.upper;
            d.stage = WindowStage::kDistanceLower;
        } else if (d.stage == WindowStage::kDistanceLower) {
            const uint32_t k = DistanceLowBits(position());
            if (!need(k)) {
                starved = true;
                break;
            }
            d.match_distance = (d.distance_upper << k) + take(k) + 1;
            d.stage = WindowStage::kCopy;
        } else if (d.stage == WindowStage::kCopy) {
            const size_t space = static_cast<size_t>(out_end - out);
            uint32_t n = d.match_length;
            if (n >= space) {
                // Wait for a fresh output buffer; one that is still too small takes part of
                // the match, so that the member always progresses.
                if (out != out_begin || space == 0) break;
                n = static_cast<uint32_t>(space);
            }
            CopyMatch(d, out_begin, out, n, d.match_distance);
            out += n;
            d.match_length -= n;
            if (d.match_length == 0) {
                d.stage = WindowStage::kSymbol;
                d.walk_pair = d.root_pair;
            }
        } else {
            finished = true;
            break;
        }
    }

    if (starved && final) finished = true;

    size_t consumed = static_cast<size_t>(in - input.data());
    if (!starved) {
        // Give back whole bytes taken in this call and not used (after the end symbol, or
        // read ahead by the fast loop before the output filled).
        const size_t spare = std::min<size_t>(count / 8, consumed);
        consumed -= spare;
        count -= static_cast<uint32_t>(spare * 8);
    }
    bits &= count == 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;

    const size_t produced = static_cast<size_t>(out - out_begin);
    RememberOutput(d, out_begin, produced);
    d.produced_total += produced;
    d.bit_buffer = bits;
    d.bit_count = count;
    if (finished) d.stage = WindowStage::kFinished;
    return {consumed, produced, finished};
}

}  // namespace kvx::codec
