// Piecewise decoder of the window method. The member's tree becomes a lookup table by the
// next bits once the header is read; a fast loop decodes while at least 8 input bytes and
// some output space remain, and an exact bit-at-a-time path handles the edges of a piece.
// Trees of data that hardly compresses go through byte maps, several codes at a time.
#include "library/codec/window_decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kvx::codec {
namespace {

// Tree table entry: bits 0-7 the code bits it covers, bits 8-9 flags, value in bits 16-31:
// the symbol of a leaf or the pair a longer code goes on from. (Entries holding two literals
// whose codes together fit the table were tried: in members of a few kilobytes their pass
// over the table cost more than they saved, and larger members hardly had such pairs.)
constexpr uint32_t kEntryBitsMask = 0xFF;
constexpr uint32_t kEntryLeaf = 1u << 8;
constexpr uint32_t kEntryLiteral = 1u << 9;
constexpr uint32_t kEntryValueShift = 16;

constexpr uint32_t CodeBits(uint32_t entry) {
    return entry & kEntryBitsMask;
}

constexpr uint32_t kTableBitsOverLog = 2;  // table width beyond log2 of the pair count
constexpr uint32_t kTreeSizeBits = 16;
constexpr uint32_t kSlotBitsBits = 8;
constexpr uint32_t kWindowMask = kWindowBytes - 1;
static_assert((kWindowBytes & kWindowMask) == 0, "the window is a power-of-two ring");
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

// Builds the table level by level: the entries for codes of d + 1 bits are those for d bits
// twice over, with each code that goes on at a pair replaced by its pair's two children. Only
// those continuing codes are visited, without a branch on what each child is, so the cost is
// a few copies plus the pairs above the table's depth, whatever the tree's shape.
void BuildTable(WindowDecoder& d) {
    uint32_t* const table = d.table.data();
    const uint16_t* const slots = d.slots.data();
    const uint32_t tree_size = d.tree_size;
    const uint32_t table_bits = d.table_bits;
    // Codes that go on at a pair: the table index in the low 16 bits, the pair above; at most
    // one per index of the level. Written before they are read, so left uninitialised.
    std::array<uint32_t, size_t{1} << kTreeTableBits> pending_a;
    std::array<uint32_t, size_t{1} << kTreeTableBits> pending_b;
    uint32_t* pending = pending_a.data();
    uint32_t* next = pending_b.data();
    uint32_t pending_count = 1;
    pending[0] = d.root_pair << kEntryValueShift;
    // Each slot's entry but for its length, in one pass over the slots. A leaf holds its
    // symbol, a pair its slot index: value - TreeSize for a leaf and value for a pair.
    std::array<uint32_t, kMaxTreeSlots + 1> shape;
    for (uint32_t i = 0; i <= tree_size; ++i) {
        const uint32_t value = slots[i];
        const uint32_t leaf = value >= tree_size;
        const uint32_t literal = leaf & (value - tree_size < kEndSymbol);
        const uint32_t shown = value - (leaf ? tree_size : 0);
        shape[i] =
            (shown << kEntryValueShift) | (leaf ? kEntryLeaf : 0) | (literal ? kEntryLiteral : 0);
    }
    for (uint32_t depth = 0; depth < table_bits; ++depth) {
        const uint32_t size = 1u << depth;
        if (depth > 0) std::memcpy(table + size, table, size * sizeof *table);
        const uint32_t length = depth + 1;
        uint32_t next_count = 0;
        for (uint32_t j = 0; j < pending_count; ++j) {
            const uint32_t index = pending[j] & 0xFFFF;
            const uint32_t pair = pending[j] >> kEntryValueShift;
            for (uint32_t b = 0; b < 2; ++b) {
                const uint32_t entry = shape[pair + b];
                const uint32_t at = index + (b << depth);
                table[at] = entry | length;
                next[next_count] = (entry & ~uint32_t{0xFFFF}) | at;
                next_count += ((entry & kEntryLeaf) == 0);
            }
        }
        std::swap(pending, next);
        pending_count = next_count;
    }
    // The fast loop indexes by all kTreeTableBits bits: repeat the table up to that width.
    for (uint32_t size = 1u << table_bits; size < (1u << kTreeTableBits); size *= 2) {
        std::memcpy(table + size, table, size * sizeof *table);
    }
}

// Whether every code of the tree is a literal of exactly 8 bits; if so, fills byte_of_code with
// the literal of each code (first bit read in bit 0). Level by level, without a branch on
// what each child is: the 2^depth nodes of each depth above 8 must all be pairs.
constexpr uint32_t kFlatCodeBits = 8;
constexpr size_t kFlatWordSymbols = 7;  // whole symbols in a word shifted by up to 8 bits
bool FindFlatTree(WindowDecoder& d) {
    const uint16_t* const slots = d.slots.data();
    const uint32_t tree_size = d.tree_size;
    constexpr uint32_t kLastPairs = 1u << (kFlatCodeBits - 1);
    constexpr uint32_t kCodeShift = 16;        // a node: its pair, its code above
    std::array<uint32_t, kLastPairs> level_a;  // written before read
    std::array<uint32_t, kLastPairs> level_b;
    uint32_t* level = level_a.data();
    uint32_t* next = level_b.data();
    level[0] = d.root_pair;
    for (uint32_t depth = 0; depth + 1 < kFlatCodeBits; ++depth) {
        uint32_t leaves = 0;
        for (uint32_t j = 0; j < (1u << depth); ++j) {
            const uint32_t pair = level[j] & 0xFFFF;
            const uint32_t code = level[j] >> kCodeShift;
            for (uint32_t b = 0; b < 2; ++b) {
                const uint32_t value = slots[pair + b];
                leaves |= value >= tree_size;
                next[2 * j + b] = value | ((code | (b << depth)) << kCodeShift);
            }
        }
        if (leaves != 0) return false;
        std::swap(level, next);
    }
    uint32_t others = 0;  // children at depth 8 that are not literals
    for (uint32_t j = 0; j < kLastPairs; ++j) {
        const uint32_t pair = level[j] & 0xFFFF;
        const uint32_t code = level[j] >> kCodeShift;
        for (uint32_t b = 0; b < 2; ++b) {
            const uint32_t symbol = slots[pair + b] - tree_size;  // wraps for a pair
            others |= symbol >= kEndSymbol;
            d.byte_of_code[code | (b << (kFlatCodeBits - 1))] = static_cast<uint8_t>(symbol);
        }
    }
    return others == 0;
}

// Fills byte_codes from the table's first codes and takes the byte step when at least this
// many of the 256 8-bit codes are literals of exactly 8 bits: then other codes are rare
// enough that leaving the step for them costs less than it saves.
constexpr uint32_t kByteStepMinCodes = 192;
void FindByteCodes(WindowDecoder& d) {
    d.byte_step = false;
    // A tree as encoders write it has a leaf for each code, and n leaves take 2 (n - 1)
    // slots: a smaller tree is not worth the look (one that shares subtrees only decodes
    // more slowly).
    if (d.tree_size < 2 * (kByteStepMinCodes - 1)) return;
    uint32_t byte_literals = 0;
    for (uint32_t i = 0; i < d.byte_codes.size(); ++i) {
        const uint32_t entry = d.table[i];  // the table repeats up to kTreeTableBits >= 8 bits
        const bool literal8 = (entry & kEntryLiteral) != 0 && CodeBits(entry) == kFlatCodeBits;
        d.byte_codes[i] =
            literal8 ? static_cast<uint16_t>((entry >> kEntryValueShift) & 0xFF) : kByteCodeOther;
        byte_literals += literal8;
    }
    d.byte_step = byte_literals >= kByteStepMinCodes;
}

void PrepareTree(WindowDecoder& d) {
    d.slots[d.tree_size] = 0;  // the second slot of pair TreeSize - 1
    d.root_pair = d.tree_size - 2;
    d.walk_pair = d.root_pair;
    d.flat = FindFlatTree(d);
    if (d.flat) return;
    // A tree with n pairs has codes of at most n bits; and a small tree rarely has codes much
    // longer than log2(n), while a smaller table is quicker to build for a short member.
    const uint32_t pairs = d.tree_size / 2;
    d.table_bits = std::min(
        {kTreeTableBits, pairs, static_cast<uint32_t>(std::bit_width(pairs)) + kTableBitsOverLog});
    BuildTable(d);
    FindByteCodes(d);
}

// Reads the slots that lie wholly in this call's input with a word load each, independent of
// one another, when the bit buffer holds only bits of that input. Leaves the bit buffer after
// the last slot read, the rest to the general reading.
void ReadSlotsInPlace(WindowDecoder& d, std::span<const uint8_t> input, const uint8_t*& in,
                      uint64_t& bits, uint32_t& count) {
    const size_t taken_bits = static_cast<size_t>(in - input.data()) * 8;
    if (count > taken_bits || input.size() < 8) return;
    const size_t first_bit = taken_bits - count;
    const uint32_t slot_bits = d.slot_bits;
    // A slot starting at bit b is read with a word load at byte b / 8.
    const size_t last_start_bit = (input.size() - 8) * 8 + 7;
    if (first_bit > last_start_bit) return;
    const size_t fit = slot_bits == 0 ? SIZE_MAX : (last_start_bit - first_bit) / slot_bits + 1;
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(fit, d.tree_size - d.slots_read));
    if (n == 0) return;
    const uint8_t* const base = input.data();
    const uint32_t mask = (1u << slot_bits) - 1;
    uint16_t* const slots = d.slots.data() + d.slots_read;
    // A word loaded at a slot's byte holds at least 57 of the bits from the slot on.
    constexpr uint32_t kBitsPerLoad = 57;
    const uint32_t per_load = slot_bits == 0 ? n : kBitsPerLoad / slot_bits;
    uint32_t i = 0;
    for (; i + per_load <= n; i += per_load) {
        const size_t bit = first_bit + size_t{i} * slot_bits;
        uint64_t word = LoadLittle64(base + bit / 8) >> (bit % 8);
        for (uint32_t j = 0; j < per_load; ++j) {
            slots[i + j] = static_cast<uint16_t>(word & mask);
            word >>= slot_bits;
        }
    }
    for (; i < n; ++i) {
        const size_t bit = first_bit + size_t{i} * slot_bits;
        slots[i] = static_cast<uint16_t>((LoadLittle64(base + bit / 8) >> (bit % 8)) & mask);
    }
    d.slots_read += n;
    const size_t end_bit = first_bit + size_t{n} * slot_bits;
    in = base + end_bit / 8;
    bits = 0;
    count = 0;
    if (end_bit % 8 != 0) {
        bits = *in++ >> (end_bit % 8);
        count = 8 - static_cast<uint32_t>(end_bit % 8);
    }
}

// Until a member has produced a whole window of bytes, the ring past its bytes should be
// spaces; they are written only when a match first reaches before the member's start.
void FillStartingSpaces(WindowDecoder& d) {
    if (d.window_ready) return;
    const size_t real = static_cast<size_t>(d.produced_total);  // below kWindowBytes here
    std::memset(d.window.data() + real, kWindowFillByte, kWindowBytes - real);
    d.window_ready = true;
}

// Copies length bytes from distance back; bytes before the start of this call's output come
// from the window. Exact: writes nothing past out + length.
void CopyMatch(WindowDecoder& d, const uint8_t* out_begin, uint8_t* out, uint32_t length,
               uint32_t distance) {
    const size_t position = static_cast<size_t>(out - out_begin);
    if (distance > position) {
        const uint32_t back = distance - static_cast<uint32_t>(position);
        if (back > d.produced_total) FillStartingSpaces(d);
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

// A refill leaves at least 56 bits; one step of the fast loop takes at most a symbol from the
// table and a whole distance, or kFastLiteralEntries literal entries.
constexpr uint32_t kRefilledBits = 56;
constexpr uint32_t kDistanceBits = kDistanceCodePeekBits + kMaxDistanceLowBits;
constexpr uint32_t kFastLiteralEntries = 4;
static_assert(kTreeTableBits + kDistanceBits <= kRefilledBits, "one refill covers a match");
// The lookup after the last literal entry of a step reads bits of the same refill.
static_assert((kFastLiteralEntries + 1) * kTreeTableBits <= kRefilledBits,
              "one refill covers the literal entries of a step and the lookup after them");
// A literal with a code longer than the table may follow the literal entries of a step: a
// step needs room for all of them.
constexpr ptrdiff_t kFastOutputMargin = kFastLiteralEntries + 1;
constexpr size_t kWordBytes = 8;
// A match copy writes this many bytes at least (past a shorter match's end).
constexpr size_t kCopyOverrunBytes = 5 * kWordBytes;
static_assert(kWindowSlackBytes >= kCopyOverrunBytes, "word copies may read past the ring");
// The byte step writes this many 8-bit codes' literals on one refill, and a general step may
// follow it.
constexpr uint32_t kByteStepCodes = kRefilledBits / kFlatCodeBits;
constexpr ptrdiff_t kByteStepOutputMargin = kByteStepCodes + kFastOutputMargin;
static_assert(kTreeTableBits >= kFlatCodeBits, "the table's first entries give the 8-bit codes");
constexpr ptrdiff_t kFastInputMargin = 8;  // a refill loads 8 bytes

// Copies a match that lies wholly in this call's output (distance <= bytes before out) in
// words. May write up to kWordBytes - 1 bytes past the match; the caller leaves that room.
inline void CopyWithinOutput(uint8_t* dst, uint32_t length, uint32_t distance) {
    const uint8_t* src = dst - distance;
    uint8_t* const stop = dst + length;
    if (distance >= kWordBytes) {
        do {
            std::memcpy(dst, src, kWordBytes);
            dst += kWordBytes;
            src += kWordBytes;
        } while (dst < stop);
    } else if (distance == 1) {
        const uint64_t pattern = uint64_t{src[0]} * 0x0101010101010101u;
        do {
            std::memcpy(dst, &pattern, kWordBytes);
            dst += kWordBytes;
        } while (dst < stop);
    } else {
        // A word from distance back holds distance right bytes before any it overlaps: step
        // by distance.
        do {
            uint64_t word = 0;
            std::memcpy(&word, src, kWordBytes);
            std::memcpy(dst, &word, kWordBytes);
            dst += distance;
            src += distance;
        } while (dst < stop);
    }
}

// Copies length bytes from src to dst, which do not overlap within a word, kCopyOverrunBytes
// at least: writes up to kCopyOverrunBytes - 1 bytes past the match, and reads as far.
inline void CopyWords(uint8_t* dst, const uint8_t* src, uint32_t length) {
    for (size_t i = 0; i < kCopyOverrunBytes; i += kWordBytes) {
        std::memcpy(dst + i, src + i, kWordBytes);
    }
    if (length > kCopyOverrunBytes) [[unlikely]] {
        uint8_t* const stop = dst + length;
        dst += kCopyOverrunBytes;
        src += kCopyOverrunBytes;
        do {
            std::memcpy(dst, src, kWordBytes);
            dst += kWordBytes;
            src += kWordBytes;
        } while (dst < stop);
    }
}

// The matches of the fast loop that are not a plain word copy within this call's output:
// from the window (before this call's output), overlapping, or near the output's end. Whole
// words are copied from the window when the source neither wraps nor runs on into the output
// nor reaches before the member's start while the spaces are not yet written.
[[gnu::noinline]] void CopyMatchAnyway(WindowDecoder& d, const uint8_t* out_begin, uint8_t* out,
                                       uint32_t length, uint32_t distance, size_t space) {
    const size_t offset = static_cast<size_t>(out - out_begin);
    if (distance > offset) {
        const uint32_t back = static_cast<uint32_t>(distance - offset);
        const uint32_t start = (d.window_end - back) & kWindowMask;
        if (back >= length && start + length <= kWindowBytes &&
            (d.window_ready || back <= d.produced_total) && length + kCopyOverrunBytes <= space) {
            CopyWords(out, d.window.data() + start, length);
            return;
        }
    } else if (length + kWordBytes <= space) {
        CopyWithinOutput(out, length, distance);
        return;
    }
    CopyMatch(d, out_begin, out, length, distance);
}

// Walks on from pair a bit at a time for a code longer than the table. Returns the symbol, or
// kNoSymbol with the pair reached when the input runs out first.
constexpr uint32_t kNoSymbol = UINT32_MAX;
uint32_t WalkLongCode(const WindowDecoder& d, uint32_t& pair, uint64_t& bits, uint32_t& count,
                      const uint8_t*& in, const uint8_t* in_fast_end) {
    const uint16_t* const slots = d.slots.data();
    const uint32_t tree_size = d.tree_size;
    while (count > 0 || in <= in_fast_end) {
        if (count == 0) {
            bits |= LoadLittle64(in) << count;
            in += (63 - count) >> 3;
            count |= kRefilledBits;
        }
        const uint32_t value = slots[pair + (bits & 1)];
        bits >>= 1;
        --count;
        if (value >= tree_size) return value - tree_size;
        pair = value;
    }
    return kNoSymbol;
}

// Decodes whole symbols and matches while at least 8 input bytes and some output space
// remain; leaves the decoder at the root, or records a partial walk, a match without its
// distance, or a match waiting for space in the decoder's stage. Returns true at the end
// symbol. The table is indexed by all kTreeTableBits bits (it repeats above table_bits),
// and what rare paths need is read from the decoder there, to keep the loop in registers.
template <bool kByteStep>
[[gnu::noinline]] bool DecodeFast(WindowDecoder& d, FastCursor& c) {
    const uint8_t* in = c.in;
    const uint8_t* const in_fast_end = c.in_end - kFastInputMargin;
    uint8_t* const out_begin = c.out_begin;
    uint8_t* out = c.out;
    uint8_t* const out_end = c.out_end;
    uint8_t* const out_fast_end = c.out_end - kFastOutputMargin;
    uint64_t bits = c.bits;
    uint32_t count = c.count;
    const uint32_t* const table = d.table.data();
    constexpr uint32_t kTableMask = (1u << kTreeTableBits) - 1;
    // From this output byte on, P >= 8192 and the low part has its full width.
    const uint64_t position_base = kWindowStartPosition + d.produced_total;
    uint8_t* const full_width_out =
        position_base >= kWindowBytes
            ? out_begin
            : out_begin + std::min<size_t>(static_cast<size_t>(kWindowBytes - position_base),
                                           static_cast<size_t>(out_end - out_begin));
    bool end_seen = false;
    d.walk_pair = d.root_pair;

    auto refill = [&] {
        bits |= LoadLittle64(in) << count;
        in += (63 - count) >> 3;
        count |= kRefilledBits;
    };
    auto consume = [&](uint32_t n) {
        bits >>= n;
        count -= n;
    };
    const uint16_t* const byte_codes = d.byte_codes.data();
    uint8_t* const out_byte_end = c.out_end - kByteStepOutputMargin;
    while (in <= in_fast_end && out <= out_fast_end) {
        refill();
        if (kByteStep && out <= out_byte_end) {
            // kByteStepCodes codes of 8 bits on each refill, written as literals, until one
            // of them is another code: then the output goes on after the literals before it,
            // and the general step below decodes that code after a refill.
            uint32_t codes = 0;
            do {
                uint64_t next = bits;
                codes = 0;
                for (uint32_t i = 0; i < kByteStepCodes; ++i) {
                    const uint32_t code = byte_codes[next & 0xFF];
                    next >>= kFlatCodeBits;
                    out[i] = static_cast<uint8_t>(code);
                    codes |= code;
                }
                if (codes & kByteCodeOther) break;
                out += kByteStepCodes;
                consume(kByteStepCodes * kFlatCodeBits);
                if (in > in_fast_end) break;
                refill();
            } while (out <= out_byte_end);
            if ((codes & kByteCodeOther) == 0) continue;
            uint32_t literals = 0;
            while ((byte_codes[(bits >> (kFlatCodeBits * literals)) & 0xFF] & kByteCodeOther) ==
                   0) {
                ++literals;
            }
            out += literals;
            consume(literals * kFlatCodeBits);
            if (in > in_fast_end) break;
            refill();
        }
        uint32_t entry = table[bits & kTableMask];
        if (entry & kEntryLiteral) {
            // Up to kFastLiteralEntries literals on one refill; the first entry that is not a
            // literal goes on as a symbol below.
            uint32_t n = 0;
            do {
                consume(entry & kEntryBitsMask);
                *out++ = static_cast<uint8_t>(entry >> kEntryValueShift);
                entry = table[bits & kTableMask];
            } while ((entry & kEntryLiteral) && ++n < kFastLiteralEntries);
            if (entry & kEntryLiteral) continue;
            // A match may need a table symbol and a whole distance. A refill leaves the bits
            // the entry was looked up by as they are.
            if (count < kTreeTableBits + kDistanceBits) {
                if (in > in_fast_end) break;
                refill();
            }
        }
        consume(entry & kEntryBitsMask);
        uint32_t symbol = entry >> kEntryValueShift;
        if (!(entry & kEntryLeaf)) [[unlikely]] {
            uint32_t pair = symbol;
            symbol = WalkLongCode(d, pair, bits, count, in, in_fast_end);
            if (symbol == kNoSymbol) {
                d.walk_pair = pair;  // mid walk at the input's edge
                break;
            }
            if (symbol > kEndSymbol && count < kDistanceBits) {
                if (in > in_fast_end) {
                    d.match_length = symbol - kMatchLengthBias;
                    d.stage = WindowStage::kDistanceUpper;
                    break;
                }
                refill();
            }
            if (symbol < kEndSymbol) {
                *out++ = static_cast<uint8_t>(symbol);
                continue;
            }
        }
        if (symbol == kEndSymbol) [[unlikely]] {
            end_seen = true;
            break;
        }
        const uint32_t length = symbol - kMatchLengthBias;
        const DistanceLookupEntry upper = kDistanceLookup[bits & 0xFF];
        const size_t offset = static_cast<size_t>(out - out_begin);
        const uint32_t k =
            out >= full_width_out ? kMaxDistanceLowBits : DistanceLowBits(position_base + offset);
        const uint32_t distance = (uint32_t{upper.upper} << k) +
                                  static_cast<uint32_t>((bits >> upper.length) & ((1u << k) - 1)) +
                                  1;
        consume(upper.length + k);
        const size_t space = static_cast<size_t>(out_end - out);
        if (length >= space) [[unlikely]] {
            d.match_length = length;
            d.match_distance = distance;
            d.stage = WindowStage::kCopy;
            break;
        }
        if (distance <= offset && distance >= kWordBytes && length + kCopyOverrunBytes <= space)
            [[likely]] {
            // Earlier output that the copy does not overlap: a few words whatever the length,
            // so that short matches take no loop.
            CopyWords(out, out - distance, length);
        } else {
            CopyMatchAnyway(d, out_begin, out, length, distance, space);
        }
        out += length;
    }
    c.in = in;
    c.out = out;
    c.bits = bits;
    c.count = count;
    return end_seen;
}

}  // namespace

void StartWindow(WindowDecoder& decoder) {
    decoder.window_ready = false;
    decoder.window_end = 0;
    decoder.table_bits = 0;
    decoder.flat = false;
    decoder.byte_step = false;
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
    bool bad_data = false;  // finished because the header names no usable tree
    bool starved = false;   // stopped because the input ran out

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
                bad_data = true;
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
                bad_data = true;
                break;
            }
            d.slots_read = 0;
            d.stage = WindowStage::kSlots;
        } else if (d.stage == WindowStage::kSlots) {
            const uint32_t slot_bits = d.slot_bits;
            ReadSlotsInPlace(d, input, in, bits, count);
            // Whole words at a time while the input lasts, then bytes.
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
        } else if (d.stage == WindowStage::kSymbol && d.flat) {
            // Every 8 bits are a byte: first those in the bit buffer, then one input byte
            // each, with the buffer's few bits in front of it.
            while (count >= kFlatCodeBits && out < out_end) {
                *out++ = d.byte_of_code[bits & 0xFF];
                bits >>= kFlatCodeBits;
                count -= kFlatCodeBits;
            }
            if (out == out_end) break;
            const size_t n =
                std::min(static_cast<size_t>(in_end - in), static_cast<size_t>(out_end - out));
            if (n == 0) {
                starved = true;
                break;
            }
            const uint8_t* const map = d.byte_of_code.data();
            if (count == 0) {
                for (size_t i = 0; i < n; ++i) out[i] = map[in[i]];
            } else {
                // Symbol i is the buffer's bits (for i = 0) or the high bits of input byte
                // i - 1, then the low bits of input byte i.
                const uint32_t low = count;
                const auto held = static_cast<uint32_t>(bits & ((1u << low) - 1));
                out[0] = map[static_cast<uint8_t>(held | (uint32_t{in[0]} << low))];
                const uint32_t shift = kFlatCodeBits - low;
                size_t i = 1;
                // Seven symbols from each word loaded at the byte before the first of them.
                for (; i + kFlatWordSymbols <= n; i += kFlatWordSymbols) {
                    uint64_t word = LoadLittle64(in + i - 1) >> shift;
                    for (size_t j = 0; j < kFlatWordSymbols; ++j) {
                        out[i + j] = map[word & 0xFF];
                        word >>= kFlatCodeBits;
                    }
                }
                for (; i < n; ++i) {
                    const uint32_t pair = in[i - 1] | (uint32_t{in[i]} << 8);
                    out[i] = map[static_cast<uint8_t>(pair >> shift)];
                }
                bits = in[n - 1] >> (kFlatCodeBits - low);
            }
            in += n;
            out += n;
        } else if (d.stage == WindowStage::kSymbol) {
            if (out == out_end) break;
            uint32_t symbol = 0;
            uint32_t pair = d.walk_pair;
            const uint32_t table_mask = (1u << d.table_bits) - 1;
            if (pair == d.root_pair && in_end - in >= 8 && out_end - out >= kFastOutputMargin) {
                FastCursor cursor{in, in_end, out_begin, out, out_end, bits, count};
                const bool end_seen =
                    d.byte_step ? DecodeFast<true>(d, cursor) : DecodeFast<false>(d, cursor);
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
                    take(CodeBits(entry));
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
    // A finished member needs no history, nor one without matches.
    if (!finished && !d.flat) RememberOutput(d, out_begin, produced);
    d.produced_total += produced;
    d.bit_buffer = bits;
    d.bit_count = count;
    if (finished) d.stage = WindowStage::kFinished;
    return {consumed, produced, finished, bad_data};
}

}  // namespace kvx::codec
