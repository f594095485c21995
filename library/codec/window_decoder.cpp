// Piecewise decoder of the window method. The member's tree becomes a lookup table by the
// next bits once the header is read; a fast loop decodes while at least 8 input bytes and
// some output space remain, and an exact bit-at-a-time path handles the edges of a piece.
#include "library/codec/window_decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kvx::codec {
namespace {

// Tree table entry: bits 0-7 the code bits it covers, bits 8-11 flags, bits 12-15 the bits of
// its first code, value in bits 16-31: the symbol of a leaf, the pair a longer code goes on
// from, or two literals (first in bits 16-23) whose codes together fit the table.
constexpr uint32_t kEntryBitsMask = 0xFF;
constexpr uint32_t kEntryLeaf = 1u << 8;
constexpr uint32_t kEntryLiteral = 1u << 9;
constexpr uint32_t kEntryTwoLiterals = 1u << 10;
constexpr uint32_t kEntryFirstShift = 12;
constexpr uint32_t kEntryFirstMask = 0xF;
constexpr uint32_t kEntryValueShift = 16;
static_assert(kTreeTableBits <= kEntryFirstMask, "a first code's length fits its 4 bits");

constexpr uint32_t FirstCodeBits(uint32_t entry) {
    return (entry >> kEntryFirstShift) & kEntryFirstMask;
}

constexpr uint32_t kTableBitsOverLog = 2;  // table width beyond log2 of the pair count
constexpr uint32_t kTreeSizeBits = 16;
constexpr uint32_t kSlotBitsBits = 8;
constexpr uint32_t kWindowMask = kWindowBytes - 1;
static_assert((kWindowBytes & kWindowMask) == 0, "the window is a power-of-two ring");
static_assert(kWindowSlackBytes >= 8, "word copies may read 7 bytes past the ring");
static_assert(kMaxTreeSlots + 1 < (1u << 16), "pairs fit a table entry's low 16 bits");
static_assert(kTreeTableBits <= kEntryBitsMask, "table entry lengths fit their 8 bits");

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
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&value, p, sizeof value);
    } else {
        for (int i = 0; i < 8; ++i) value |= uint64_t{p[i]} << (8 * i);
    }
    return value;
}

// What FillTable needs of the tree, as values: stores into the table cannot then force
// reloads of the decoder's fields.
struct TreeShape {
    const uint16_t* slots = nullptr;
    uint32_t tree_size = 0;
    uint32_t table_bits = 0;
};

// Enters every path of up to table_bits bits from pair into the table. Each call handles
// one node of depth below table_bits, so the work is bounded even for cyclic trees.
void FillTable(const TreeShape& tree, uint32_t* table, uint32_t pair, uint32_t depth, uint32_t code,
               uint32_t& shortest_literal) {
    for (uint32_t b = 0; b < 2; ++b) {
        const uint32_t value = tree.slots[pair + b];
        const uint32_t path = code | (b << depth);
        const uint32_t length = depth + 1;
        if (value >= tree.tree_size) {
            const uint32_t symbol = value - tree.tree_size;
            const uint32_t entry = (symbol << kEntryValueShift) | (length << kEntryFirstShift) |
                                   kEntryLeaf | (symbol < kEndSymbol ? kEntryLiteral : 0) | length;
            const uint32_t size = 1u << tree.table_bits;
            for (uint32_t i = path; i < size; i += 1u << length) table[i] = entry;
            if (symbol < kEndSymbol) shortest_literal = std::min(shortest_literal, length);
        } else if (length == tree.table_bits) {
            table[path] = (value << kEntryValueShift) | (length << kEntryFirstShift) | length;
        } else {
            FillTable(tree, table, value, length, path, shortest_literal);
        }
    }
}

void PrepareTree(WindowDecoder& d) {
    d.slots[d.tree_size] = 0;  // the second slot of pair TreeSize - 1
    d.root_pair = d.tree_size - 2;
    d.walk_pair = d.root_pair;
    // A tree with n pairs has codes of at most n bits; and a small tree rarely has codes much
    // longer than log2(n), while a smaller table is quicker to build for a short member.
    const uint32_t pairs = d.tree_size / 2;
    d.table_bits = std::min(
        {kTreeTableBits, pairs, static_cast<uint32_t>(std::bit_width(pairs)) + kTableBitsOverLog});
    const TreeShape tree{d.slots.data(), d.tree_size, d.table_bits};
    uint32_t* const table = d.table.data();
    uint32_t shortest_literal = kTreeTableBits + 1;
    FillTable(tree, table, d.root_pair, 0, 0, shortest_literal);
    // Pair each literal with a second one when the bits after the first already decide it.
    // In place from the top: the entry an index pairs with, i >> first_bits, is not above it
    // and so still unpaired.
    const uint32_t table_bits = tree.table_bits;
    if (shortest_literal * 2 > table_bits) return;
    for (uint32_t i = 1u << table_bits; i-- > 0;) {
        const uint32_t entry = table[i];
        const uint32_t first_bits = entry & kEntryBitsMask;
        const uint32_t next = table[i >> first_bits];
        const uint32_t total_bits = first_bits + (next & kEntryBitsMask);
        if ((entry & next & kEntryLiteral) && total_bits <= table_bits) {
            table[i] = (entry & 0x00FFFF00u) | ((next >> kEntryValueShift) << 24) |
                       kEntryTwoLiterals | total_bits;
        }
    }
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
        if (length == 0) return;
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
    if (produced == 0) return;  // out_begin may be null for an empty output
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

// Registers of the fast loop, handed over to and back from the exact path.
struct FastCursor {
    const uint8_t* in = nullptr;
    const uint8_t* in_end = nullptr;
    uint8_t* out_begin = nullptr;
    uint8_t* out = nullptr;
    uint8_t* out_end = nullptr;
    uint64_t bits = 0;
    uint32_t count = 0;
};

// Bits one step of the fast loop may need without refilling: a symbol from the table and a
// whole distance.
constexpr uint32_t kFastStepBits = kTreeTableBits + kDistanceCodePeekBits + kMaxDistanceLowBits;
static_assert(kFastStepBits <= 56, "one refill covers a step");
constexpr ptrdiff_t kFastOutputMargin = 4;  // two lookups of up to two literals each

// Decodes whole symbols and matches while at least 8 input bytes and some output space
// remain; leaves the decoder at the root, or records a partial walk, a match without its
// distance, or a match waiting for space in the decoder's stage. Returns true at the end
// symbol.
bool DecodeFast(WindowDecoder& d, FastCursor& c) {
    // Locals, so that byte stores through out cannot force reloads of the decoder's fields.
    const uint8_t* in = c.in;
    const uint8_t* const in_end = c.in_end;
    uint8_t* const out_begin = c.out_begin;
    uint8_t* out = c.out;
    uint8_t* const out_end = c.out_end;
    uint64_t bits = c.bits;
    uint32_t count = c.count;
    const uint32_t* const table = d.table.data();
    const uint16_t* const slots = d.slots.data();
    const uint8_t* const window = d.window.data();
    const uint32_t window_end = d.window_end;
    const uint32_t tree_size = d.tree_size;
    const uint32_t table_mask = (1u << d.table_bits) - 1;
    const uint64_t position_base = kWindowStartPosition + d.produced_total;
    // From this output offset on, P >= 8192 and the low part has its full width.
    const size_t full_width_offset =
        position_base >= kWindowBytes ? 0 : static_cast<size_t>(kWindowBytes - position_base);
    bool end_seen = false;
    uint32_t pair = d.root_pair;

    auto refill = [&] {
        bits |= LoadLittle64(in) << count;
        in += (63 - count) >> 3;
        count |= 56;
    };
    // Literal entries are taken in whole (one or two bytes) while 4 bytes of output remain;
    // the last few bytes of an output go to the exact path.
    while (out_end - out >= kFastOutputMargin) {
        if (count < kFastStepBits) {
            if (in_end - in < 8) break;
            refill();
        }
        uint32_t entry = table[bits & table_mask];
        if (entry & kEntryLiteral) {
            // A second entry needs no refill, since a step's bits cover two table lookups.
            bits >>= entry & kEntryBitsMask;
            count -= entry & kEntryBitsMask;
            out[0] = static_cast<uint8_t>(entry >> kEntryValueShift);
            out[1] = static_cast<uint8_t>(entry >> 24);
            out += 1 + ((entry & kEntryTwoLiterals) != 0);
            entry = table[bits & table_mask];
            if (!(entry & kEntryLiteral)) continue;
            bits >>= entry & kEntryBitsMask;
            count -= entry & kEntryBitsMask;
            out[0] = static_cast<uint8_t>(entry >> kEntryValueShift);
            out[1] = static_cast<uint8_t>(entry >> 24);
            out += 1 + ((entry & kEntryTwoLiterals) != 0);
            continue;
        }
        bits >>= entry & kEntryBitsMask;
        count -= entry & kEntryBitsMask;
        uint32_t symbol = entry >> kEntryValueShift;
        if (!(entry & kEntryLeaf)) {
            // A code longer than the table: walk on a bit at a time.
            pair = symbol;
            bool have_symbol = false;
            while (count > 0 || in_end - in >= 8) {
                if (count == 0) refill();
                const uint32_t value = slots[pair + (bits & 1)];
                bits >>= 1;
                --count;
                if (value >= tree_size) {
                    symbol = value - tree_size;
                    have_symbol = true;
                    break;
                }
                pair = value;
            }
            if (!have_symbol) break;  // mid walk at the input's edge
            pair = d.root_pair;
            if (symbol > kEndSymbol && count < kDistanceCodePeekBits + kMaxDistanceLowBits) {
                if (in_end - in < 8) {
                    d.match_length = symbol - kMatchLengthBias;
                    d.stage = WindowStage::kDistanceUpper;
                    break;
                }
                refill();
            }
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
        const DistanceLookupEntry upper = kDistanceLookup[bits & 0xFF];
        bits >>= upper.length;
        count -= upper.length;
        const size_t offset = static_cast<size_t>(out - out_begin);
        const uint32_t k = offset >= full_width_offset ? kMaxDistanceLowBits
                                                       : DistanceLowBits(position_base + offset);
        const uint32_t distance =
            (uint32_t{upper.upper} << k) + static_cast<uint32_t>(bits & ((1u << k) - 1)) + 1;
        bits >>= k;
        count -= k;
        const size_t space = static_cast<size_t>(out_end - out);
        if (length >= space) {
            d.match_length = length;
            d.match_distance = distance;
            d.stage = WindowStage::kCopy;
            break;
        }
        if (distance <= offset && length + 8 <= space) {
            // Eight bytes at a time, possibly writing a few bytes past the match that later
            // output overwrites.
            uint8_t* dst = out;
            uint8_t* const stop = out + length;
            if (distance >= 8) {
                const uint8_t* src = out - distance;
                do {
                    std::memcpy(dst, src, 8);
                    dst += 8;
                    src += 8;
                } while (dst < stop);
            } else if (distance == 1) {
                const uint64_t pattern = uint64_t{out[-1]} * 0x0101010101010101u;
                do {
                    std::memcpy(dst, &pattern, 8);
                    dst += 8;
                } while (dst < stop);
            } else {
                const uint8_t* src = out - distance;
                for (uint32_t i = 0; i < length; ++i) dst[i] = src[i];
            }
        } else if (distance > offset && distance - offset >= length && length + 8 <= space &&
                   ((window_end - (distance - offset)) & kWindowMask) + length <= kWindowBytes) {
            // Wholly from the window without wrapping: words again (the slack covers the
            // read past the ring's end).
            const uint8_t* src = window + ((window_end - (distance - offset)) & kWindowMask);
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
    c.in = in;
    c.out = out;
    c.bits = bits;
    c.count = count;
    return end_seen;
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
            // Whole words at a time while the input lasts, then bytes.
            const uint32_t slot_bits = d.slot_bits;
            while (d.slots_read < d.tree_size) {
                if (in_end - in >= 8) {
                    bits |= LoadLittle64(in) << count;
                    in += (63 - count) >> 3;
                    count |= 56;
                } else if (!need(slot_bits)) {
                    break;
                }
                while (count >= slot_bits && d.slots_read < d.tree_size) {
                    d.slots[d.slots_read++] = static_cast<uint16_t>(take(slot_bits));
                }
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
            if (pair == d.root_pair && in_end - in >= 8 && out_end - out >= kFastOutputMargin) {
                FastCursor cursor{in, in_end, out_begin, out, out_end, bits, count};
                const bool end_seen = DecodeFast(d, cursor);
                in = cursor.in;
                out = cursor.out;
                bits = cursor.bits;
                count = cursor.count;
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
                    take(FirstCodeBits(entry));
                    if (entry & kEntryLiteral) {
                        symbol = (entry >> kEntryValueShift) & 0xFF;
                        have_symbol = true;
                    } else if (entry & kEntryLeaf) {
                        symbol = entry >> kEntryValueShift;
                        have_symbol = true;
                    } else {
                        pair = entry >> kEntryValueShift;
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
