// Encoder of the window method. Matches are found with a binary tree per hash bucket over
// the window (which starts as spaces, so those can be matched too); the parse is a shortest path
// over the member priced with the code lengths of the previous pass. A first parse with every match
// length prices the length sets the tree has room for from its own counts; the cheapest set
// is then parsed and refined a few times. The tree is a length-limited Huffman code (Huffman,
// or package-merge past 15 bits) over the symbols the parse uses.
#include "library/codec/window_encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>

#include "library/codec/bit_sink.h"
#include "library/codec/window_decoder.h"

namespace kvx::codec {
namespace {

constexpr uint32_t kMaxLeaves = (kMaxTreeSlots + 1) / 2;      // 315 leaves fit in 629 slots
constexpr uint32_t kMaxSlotValue = (1u << kMaxSlotBits) - 1;  // 1023
constexpr uint32_t kMaxMatchLength = 255;
constexpr uint32_t kSymbolCount = kMaxMatchLength + kMatchLengthBias + 1;
constexpr uint32_t kMaxCodeLength = 15;  // keeps decoding mostly within the lookup table
constexpr uint32_t kMaxHashBits = 15;
constexpr uint32_t kMinHashBits = 10;
constexpr uint32_t kTreeDepth = 64;  // nodes one search of the match tree visits at most
constexpr uint32_t kPrefixInserted = kMaxMatchLength + 3;  // window spaces entered in the hash
// Positions inside a match this long are not searched; the tree compares this many bytes.
constexpr uint32_t kNiceLength = 128;
constexpr uint32_t kRefinePasses = 2;
// A refine pass that saves less than 1/kRefineGain of a member of at least kRefineGainBytes
// ends the refining (small members gain more from their second pass, and cost little).
constexpr uint64_t kRefineGain = 1000;
constexpr size_t kRefineGainBytes = 65536;
// The best length set is also priced without the lengths it uses at most this often.
constexpr std::array<uint64_t, 3> kPruneUses = {1, 2, 4};
constexpr uint32_t kLeafBits = 2 * kMaxSlotBits;  // what one more leaf adds to the header
// A tree of all 256 literals at depth 8: 510 slots of 10 bits after TreeSize and SlotBits.
constexpr uint64_t kFlatTreeHeaderBits = 16 + 8 + (2 * 256 - 2) * kMaxSlotBits;
constexpr uint64_t kFlatTreeTolerance = 100;  // taken when at most a hundredth larger
// Longest lengths tried for 10-bit slots, and for 9-bit ones, where each longer length takes
// room from the others (only members with fewer literals get there). A set is priced without
// a parse, so the steps can be fine.
constexpr std::array<uint32_t, 13> kLongestCandidates = {255, 200, 170, 141, 120, 100, 80,
                                                         64,  48,  32,  24,  16,  12};
constexpr std::array<uint32_t, 9> kNarrowLongestCandidates = {100, 80, 64, 48, 40, 32, 24, 20, 16};
static_assert(kMaxLeaves * 2 - 2 <= kMaxTreeSlots);
// Positions fit the hash chains' 32-bit entries, and the parse's 32-bit costs hold even at
// the dearest price per byte.
static_assert(kWindowBytes + kMaxWindowMemberBytes < (size_t{1} << 31));
static_assert(kMaxWindowMemberBytes * (kMaxCodeLength + 1 + kLeafBits) < (uint64_t{1} << 32));

// How many match lengths (the longest being `longest`) the tree can hold next to `literals`
// literal leaves and the end symbol: at most 315 leaves, and TreeSize plus the largest symbol
// must not exceed max_slot_value (1023 for 10-bit slots, 511 for 9-bit ones).
uint32_t LengthBudget(uint32_t literals, uint32_t longest, uint32_t max_slot_value) {
    // m length symbols: literals + m + 1 leaves, TreeSize = 2 * (literals + m), largest
    // symbol longest + 254.
    const int by_leaves = static_cast<int>(kMaxLeaves) - 1 - static_cast<int>(literals);
    const int by_slots = (static_cast<int>(max_slot_value) - static_cast<int>(kMatchLengthBias) -
                          static_cast<int>(longest) - 2 * static_cast<int>(literals)) /
                         2;
    const int budget = std::min({by_leaves, by_slots, static_cast<int>(longest) - 2});
    return budget > 0 ? static_cast<uint32_t>(budget) : 0;
}

struct Token {
    uint16_t length = 0;  // 0: a literal
    uint16_t value = 0;   // the literal byte, or the match distance
};

// Matches of each position as steps: lengths from the previous step's length + 1 up to
// `length` are best reached at `distance` (the nearest one, which is also the cheapest).
struct MatchStep {
    uint8_t length = 0;
    uint8_t distance_bits = 0;  // what the distance costs at this position
    uint16_t distance = 0;
};

struct MatchTable {
    std::vector<uint32_t> first;  // per position, index of its first step; one extra at end
    std::vector<MatchStep> steps;
};

uint32_t DistancePrice(uint32_t distance, uint32_t k) {
    return kDistanceUpperCode[(distance - 1) >> k].length + k;
}

uint32_t Hash3(const uint8_t* p, uint32_t hash_bits) {
    const uint32_t v = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
    return (v * 2654435761u) >> (32 - hash_bits);
}

// How many bytes a and b have in common at their start, at most limit; a lies before b and
// both have at least limit readable bytes.
uint32_t CommonLength(const uint8_t* a, const uint8_t* b, uint32_t limit) {
    uint32_t n = 0;
    for (; n + 8 <= limit; n += 8) {
        uint64_t x = 0;
        uint64_t y = 0;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (x != y) {
            static_assert(std::endian::native == std::endian::little);
            return n + static_cast<uint32_t>(std::countr_zero(x ^ y)) / 8;
        }
    }
    while (n < limit && a[n] == b[n]) ++n;
    return n;
}

// Finds the matches of every position with a binary tree per hash bucket: positions ordered
// by the bytes that follow them, the newest at the root. Entering a position walks from the
// root toward its place, and the nodes on that way, from newest to oldest, include the
// nearest position sharing each length of common bytes: each one that matches longer than all
// before it gives a step.
// Positions between two reports of the match search and of a parse.
constexpr size_t kProgressStepBytes = size_t{1} << 20;

MatchTable FindMatches(const std::vector<uint8_t>& buffer, size_t size, uint32_t max_length,
                       const std::function<void(size_t)>& searched) {
    MatchTable table;
    table.first.assign(size + 1, 0);
    const uint32_t hash_bits = std::clamp<uint32_t>(
        static_cast<uint32_t>(std::bit_width(size + kPrefixInserted)), kMinHashBits, kMaxHashBits);
    std::vector<int32_t> head(size_t{1} << hash_bits, -1);
    table.steps.reserve(size + size / 2);
    // Children of each position, smaller then larger, in a ring of twice the window (or as
    // many positions as the buffer has): a position's entry is reused only once it is out of
    // every later position's reach.
    const size_t end = kWindowBytes + size;
    const size_t tree_mask = std::min<size_t>(2 * kWindowBytes, std::bit_ceil(end)) - 1;
    std::vector<std::array<int32_t, 2>> child(tree_mask + 1, {-1, -1});
    const size_t first_inserted = kWindowBytes - kPrefixInserted;
    const uint8_t* const bytes = buffer.data();
    const uint32_t nice_length = std::min<uint32_t>(max_length, kNiceLength);
    // Enters position p (bucket h), comparing at most limit bytes; each candidate not farther
    // than max_distance that matches longer than best goes to found(length, distance).
    auto enter = [&](size_t p, uint32_t h, uint32_t limit, size_t max_distance, uint32_t best,
                     auto&& found) {
        int32_t c = head[h];
        head[h] = static_cast<int32_t>(p);
        int32_t* smaller = &child[p & tree_mask][0];
        int32_t* larger = &child[p & tree_mask][1];
        uint32_t smaller_length = 0;  // bytes known common with every node on each side
        uint32_t larger_length = 0;
        const uint8_t* const cur = bytes + p;
        for (uint32_t depth = 0;; ++depth) {
            if (c < 0 || depth >= kTreeDepth || p - static_cast<size_t>(c) > kWindowBytes) {
                *smaller = -1;
                *larger = -1;
                return;
            }
            std::array<int32_t, 2>& pair = child[static_cast<size_t>(c) & tree_mask];
            const uint8_t* const at = bytes + c;
            uint32_t n = std::min(smaller_length, larger_length);
            n += CommonLength(at + n, cur + n, limit - n);
            if (n > best && p - static_cast<size_t>(c) <= max_distance) {
                best = n;
                found(n, static_cast<uint16_t>(p - static_cast<size_t>(c)));
            }
            if (n >= limit) {
                *smaller = pair[0];
                *larger = pair[1];
                return;
            }
            if (at[n] < cur[n]) {
                *smaller = c;
                smaller = &pair[1];
                c = pair[1];
                smaller_length = n;
            } else {
                *larger = c;
                larger = &pair[0];
                c = pair[0];
                larger_length = n;
            }
        }
    };
    auto ignore = [](uint32_t, uint16_t) {};
    for (size_t p = first_inserted; p < kWindowBytes && p + 2 < end; ++p) {
        const uint32_t limit = static_cast<uint32_t>(std::min<size_t>(nice_length, end - p));
        enter(p, Hash3(&buffer[p], hash_bits), limit, 0, kMaxMatchLength, ignore);
    }
    // Inside a long match the search is skipped: each later position inherits the rest of
    // that match, which keeps the parse free to leave it anywhere.
    size_t long_end = 0;
    uint16_t long_distance = 0;
    for (size_t i = 0; i < size; ++i) {
        if (searched && i % kProgressStepBytes == 0 && i != 0) searched(i);
        table.first[i] = static_cast<uint32_t>(table.steps.size());
        const size_t p = kWindowBytes + i;
        const uint32_t k = DistanceLowBits(kWindowStartPosition + i);
        auto push = [&](uint32_t length, uint16_t distance) {
            table.steps.push_back({static_cast<uint8_t>(length),
                                   static_cast<uint8_t>(DistancePrice(distance, k)), distance});
        };
        if (p + 2 >= end) continue;
        const uint32_t h = Hash3(&buffer[p], hash_bits);
        const uint32_t limit = static_cast<uint32_t>(std::min<size_t>(nice_length, end - p));
        if (i < long_end) {
            const uint32_t rest = static_cast<uint32_t>(long_end - i);
            if (rest >= kMinMatchLength) push(rest, long_distance);
            enter(p, h, limit, 0, kMaxMatchLength, ignore);
            continue;
        }
        const size_t max_distance = std::min<size_t>(kWindowBytes, kDistanceUpperCodes << k);
        uint32_t best = kMinMatchLength - 1;
        uint16_t best_distance = 0;
        enter(p, h, limit, max_distance, best, [&](uint32_t n, uint16_t distance) {
            push(n, distance);
            best = n;
            best_distance = distance;
        });
        if (best >= nice_length) {
            // The tree compares nice_length bytes at most; the match found may go on.
            const uint32_t full = static_cast<uint32_t>(std::min<size_t>(max_length, end - p));
            const uint32_t longer = best + CommonLength(bytes + p - best_distance + best,
                                                        bytes + p + best, full - best);
            if (longer > best) {
                push(longer, best_distance);
                best = longer;
            }
            long_end = i + best;
            long_distance = best_distance;
        }
    }
    table.first[size] = static_cast<uint32_t>(table.steps.size());
    return table;
}

// Bits each symbol costs, and the fixed cost of each upper distance part.
struct Prices {
    std::array<uint32_t, kSymbolCount> symbol{};
};

// The parse keeps, per position, the cheapest cost to reach it and the length of the last
// token on that way in one word: cost << 8 | (255 - length). The smallest word is the
// cheapest way and, among equally cheap ones, the one whose last token is longest, which is
// the one that starts first. Taking plain minima needs no branch on which way wins.
constexpr uint32_t kWayTagBits = 8;
constexpr uint64_t kWayTagMask = (uint64_t{1} << kWayTagBits) - 1;
constexpr uint32_t kLiteralStep = 1;  // length of the last token when it is a literal
static_assert(kMaxMatchLength <= kWayTagMask);

constexpr uint64_t WayTag(uint32_t length) {
    return kWayTagMask - length;
}
constexpr uint32_t WayLength(uint64_t way) {
    return static_cast<uint32_t>(kWayTagMask - (way & kWayTagMask));
}
constexpr uint64_t WayCost(uint64_t way) {
    return way >> kWayTagBits;
}

// The parse's per-position words, kept across the parses of one member, and the allowed
// match lengths ascending with their price << 8 | tag, ending with two lengths no match has.
struct ParseSpace {
    std::vector<uint64_t> way;
    std::array<uint32_t, kMaxMatchLength + 2> length{};
    std::array<uint64_t, kMaxMatchLength + 2> priced{};
    std::array<uint64_t, 256> literal{};  // price << 8 | tag of each literal
};

// Cheapest way through the member under the given prices, using only the match lengths
// listed (ascending): leaves the words of every position in space.way. Ties go to the token
// that starts first, so the way depends only on the prices and the lengths.
void Parse(const uint8_t* data, size_t size, const MatchTable& matches, const Prices& prices,
           const std::vector<uint16_t>& lengths, ParseSpace& space,
           const std::function<void(size_t)>& parsed) {
    // Each word is set to "unreached" when the first position that can reach it comes up,
    // instead of in a pass of its own; the words past the end take the last matches' reach.
    constexpr size_t kAhead = kMaxMatchLength + 1;
    space.way.resize(size + 1 + kAhead);
    std::fill_n(space.way.begin(), kAhead + 1, std::numeric_limits<uint64_t>::max());
    space.way[0] = 0;
    size_t count = 0;
    for (uint16_t length : lengths) {
        space.length[count] = length;
        space.priced[count] =
            (uint64_t{prices.symbol[length + kMatchLengthBias]} << kWayTagBits) | WayTag(length);
        ++count;
    }
    space.length[count] = kMaxMatchLength + 1;
    space.length[count + 1] = kMaxMatchLength + 1;
    const uint32_t* const allowed = space.length.data();
    const uint64_t* const priced = space.priced.data();
    for (uint32_t b = 0; b < 256; ++b) {
        space.literal[b] = (uint64_t{prices.symbol[b]} << kWayTagBits) | WayTag(kLiteralStep);
    }
    const uint64_t* const literal_priced = space.literal.data();
    const MatchStep* const steps = matches.steps.data();
    const uint32_t* const first = matches.first.data();
    uint64_t* const way = space.way.data();
    // Every position is reached (a literal leads from each to the next), so way[i] is final
    // once the positions before it are done.
    const MatchStep* step = steps + first[0];
    for (size_t i = 0; i < size; ++i) {
        if (i % kProgressStepBytes == 0 && i != 0 && parsed) parsed(i);
        way[i + kAhead] = std::numeric_limits<uint64_t>::max();
        const uint64_t base = WayCost(way[i]) << kWayTagBits;
        way[i + 1] = std::min(way[i + 1], base + literal_priced[data[i]]);
        const MatchStep* const steps_end = steps + first[i + 1];
        uint64_t* const way_at = way + i;
        size_t next = 0;
        for (; step != steps_end; ++step) {
            const uint64_t at = base + (uint64_t{step->distance_bits} << kWayTagBits);
            const uint32_t top = step->length;
            // Two lengths at a time, then the one left over.
            for (; allowed[next + 1] <= top; next += 2) {
                const uint32_t l0 = allowed[next];
                const uint32_t l1 = allowed[next + 1];
                const uint64_t c0 = at + priced[next];
                const uint64_t c1 = at + priced[next + 1];
                way_at[l0] = std::min(way_at[l0], c0);
                way_at[l1] = std::min(way_at[l1], c1);
            }
            if (allowed[next] <= top) {
                way_at[allowed[next]] = std::min(way_at[allowed[next]], at + priced[next]);
                ++next;
            }
        }
    }
}

// The match step a parse used for a match of `length` at position i: the first one reaching
// that far.
const MatchStep& StepFor(const MatchTable& matches, size_t i, uint32_t length) {
    uint32_t s = matches.first[i];
    while (matches.steps[s].length < length) ++s;
    return matches.steps[s];
}

// Symbol counts of the way a parse left, and the bits of its distances (which do not depend on
// the code). The member needs no end symbol: its input ends after the last token (see
// EncodeWindow), except an empty member, whose tree needs some symbol.
struct ParseCounts {
    std::array<uint64_t, kSymbolCount> counts{};
    uint64_t distance_bits = 0;
};

ParseCounts CountParse(const uint8_t* data, size_t size, const MatchTable& matches,
                       const std::vector<uint64_t>& way) {
    ParseCounts result;
    for (size_t j = size; j > 0;) {
        const uint32_t length = WayLength(way[j]);
        j -= length;
        if (length == kLiteralStep) {
            ++result.counts[data[j]];
        } else {
            ++result.counts[length + kMatchLengthBias];
            result.distance_bits += StepFor(matches, j, length).distance_bits;
        }
    }
    if (size == 0) ++result.counts[kEndSymbol];
    return result;
}

// Huffman code lengths (two-queue method) of the symbols `used`, sorted by ascending count;
// false when one of them would be longer than max_length.
bool HuffmanLengths(const std::vector<uint32_t>& used,
                    const std::array<uint64_t, kSymbolCount>& counts, uint32_t max_length,
                    std::array<uint8_t, kSymbolCount>& lengths) {
    const size_t n = used.size();
    // Only the first 2n - 1 entries are used, each written before it is read.
    std::array<uint64_t, 2 * kSymbolCount> weight;
    std::array<uint32_t, 2 * kSymbolCount> parent;
    std::array<uint32_t, 2 * kSymbolCount> depth;
    for (size_t i = 0; i < n; ++i) weight[i] = counts[used[i]];
    // Leaves [leaf, n) and merged nodes [node, next) are both in ascending weight.
    size_t leaf = 0;
    size_t node = n;
    auto lightest = [&](size_t next) {
        if (leaf < n && (node >= next || weight[leaf] <= weight[node])) return leaf++;
        return node++;
    };
    for (size_t next = n; next < 2 * n - 1; ++next) {
        const size_t a = lightest(next);
        const size_t b = lightest(next);
        weight[next] = weight[a] + weight[b];
        parent[a] = static_cast<uint32_t>(next);
        parent[b] = static_cast<uint32_t>(next);
    }
    depth[2 * n - 2] = 0;
    for (size_t i = 2 * n - 2; i-- > 0;) depth[i] = depth[parent[i]] + 1;
    for (size_t i = 0; i < n; ++i) {
        if (depth[i] > max_length) return false;
        lengths[used[i]] = static_cast<uint8_t>(depth[i]);
    }
    return true;
}

// Sort keys of CodeLengths: a symbol's count above its index (counts stay below 2^27: no
// member holds more symbols than kMaxWindowMemberBytes).
constexpr uint32_t kKeyIndexBits = 10;
constexpr uint64_t kKeyIndexMask = (uint64_t{1} << kKeyIndexBits) - 1;
static_assert(kSymbolCount <= kKeyIndexMask + 1);

// Optimal code lengths of at most max_length bits for the symbols with a count: plain Huffman
// when it stays within the limit, else package-merge. A lone symbol gets the end symbol (or
// a literal, when it is the end symbol) as partner so that the tree has its root pair.
std::array<uint8_t, kSymbolCount> CodeLengths(std::array<uint64_t, kSymbolCount> counts,
                                              uint32_t max_length) {
    std::vector<uint32_t> used;
    for (uint32_t s = 0; s < kSymbolCount; ++s) {
        if (counts[s] > 0) used.push_back(s);
    }
    if (used.size() == 1) {
        const uint32_t partner = used[0] == kEndSymbol ? 0 : kEndSymbol;
        counts[partner] = 1;
        used.push_back(partner);
    }
    // Ascending count, equal counts in their order in `used`: one sort of count << 10 | index.
    std::array<uint64_t, kSymbolCount> keys;
    for (size_t i = 0; i < used.size(); ++i) keys[i] = counts[used[i]] << kKeyIndexBits | i;
    std::sort(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(used.size()));
    {
        const std::vector<uint32_t> unsorted = used;
        for (size_t i = 0; i < used.size(); ++i) used[i] = unsorted[keys[i] & kKeyIndexMask];
    }
    {
        std::array<uint8_t, kSymbolCount> lengths{};
        if (HuffmanLengths(used, counts, max_length, lengths)) return lengths;
    }
    struct Item {
        uint64_t weight = 0;
        int32_t symbol = -1;  // a leaf, or a package of left and right
        int32_t left = -1;
        int32_t right = -1;
    };
    std::vector<Item> items;
    std::vector<int32_t> leaves;
    for (uint32_t s : used) {
        leaves.push_back(static_cast<int32_t>(items.size()));
        items.push_back({counts[s], static_cast<int32_t>(s), -1, -1});
    }
    std::vector<int32_t> level = leaves;
    for (uint32_t depth = 1; depth < max_length; ++depth) {
        std::vector<int32_t> packages;
        for (size_t j = 0; j + 1 < level.size(); j += 2) {
            packages.push_back(static_cast<int32_t>(items.size()));
            items.push_back(
                {items[level[j]].weight + items[level[j + 1]].weight, -1, level[j], level[j + 1]});
        }
        std::vector<int32_t> merged;
        std::merge(leaves.begin(), leaves.end(), packages.begin(), packages.end(),
                   std::back_inserter(merged),
                   [&](int32_t a, int32_t b) { return items[a].weight < items[b].weight; });
        level = std::move(merged);
    }
    std::array<uint8_t, kSymbolCount> lengths{};
    std::vector<int32_t> stack(level.begin(), level.begin() + (2 * used.size() - 2));
    while (!stack.empty()) {
        const Item& item = items[stack.back()];
        stack.pop_back();
        if (item.symbol >= 0) {
            ++lengths[item.symbol];
        } else {
            stack.push_back(item.left);
            stack.push_back(item.right);
        }
    }
    return lengths;
}

uint32_t SymbolOf(const Token& t) {
    return t.length == 0 ? t.value : t.length + kMatchLengthBias;
}

// Size in bits of the member whose parse gave these counts, coded with these lengths, header
// included.
uint64_t MemberBits(const ParseCounts& parse, const std::array<uint8_t, kSymbolCount>& len) {
    uint32_t leaves = 0;
    uint32_t max_symbol = 0;
    uint64_t bits = parse.distance_bits;
    for (uint32_t s = 0; s < kSymbolCount; ++s) {
        if (len[s] > 0) {
            ++leaves;
            max_symbol = s;
        }
        // The end symbol is counted only for the empty member's tree, never as a token.
        if (s != kEndSymbol) bits += parse.counts[s] * len[s];
    }
    const uint32_t tree_size = 2 * leaves - 2;
    bits += 24 + uint64_t{tree_size} * std::bit_width(tree_size + max_symbol);
    return bits + len[kEndSymbol];
}

// Prices for the next parse: each symbol's code length plus its share of the two slots its
// leaf adds to the header; a symbol without a leaf would add one.
Prices PricesFrom(const std::array<uint8_t, kSymbolCount>& lengths,
                  const std::array<uint64_t, kSymbolCount>& counts) {
    Prices prices;
    uint32_t longest = 1;
    for (uint8_t l : lengths) longest = std::max<uint32_t>(longest, l);
    for (uint32_t s = 0; s < kSymbolCount; ++s) {
        if (lengths[s] == 0) {
            prices.symbol[s] = longest + 1 + kLeafBits;
        } else {
            // The leaf's share of the header for each use (the partner of a lone symbol has
            // no uses).
            const uint64_t uses = std::max<uint64_t>(1, counts[s]);
            prices.symbol[s] = lengths[s] + static_cast<uint32_t>((kLeafBits + uses - 1) / uses);
        }
    }
    return prices;
}

// Prices a set of match lengths from the symbol counts of a parse that could use every
// length, without parsing again: each match of that parse whose length the set lacks is
// split, at the same distance, into the set's lengths and literals (the cheapest split under
// the parse's prices, each piece paying a distance of the parse's average cost), and the
// member is sized with the code those counts give. Bits are counted in fixed point
// (kPriceScale to a bit), so that the choice is the same whatever the compiler.
class LengthSetPricer {
  public:
    LengthSetPricer(const std::array<uint64_t, kSymbolCount>& counts,
                    const std::array<uint8_t, kSymbolCount>& lengths, uint64_t distance_bits,
                    const Prices& prices)
        : counts_(counts), distance_bits_(distance_bits), prices_(prices) {
        uint64_t literal_uses = 0;
        uint64_t literal_bits = 0;
        for (uint32_t b = 0; b < 256; ++b) {
            literal_uses += counts[b];
            literal_bits += counts[b] * lengths[b];
        }
        literal_price_ =
            literal_uses > 0 ? literal_bits * kPriceScale / literal_uses : 8 * kPriceScale;
        for (uint32_t l = kMinMatchLength; l <= kMaxMatchLength; ++l) {
            matches_ += counts[l + kMatchLengthBias];
            if (counts[l + kMatchLengthBias] > 0) longest_used_ = l;
        }
        distance_price_ = matches_ > 0 ? distance_bits * kPriceScale / matches_ : 0;
    }

    // Estimated size in bits of the member coded with the lengths of `set` (ascending); the
    // prices of that estimated code go to code_prices when given.
    uint64_t Bits(const std::vector<uint16_t>& set, Prices* code_prices = nullptr) const {
        // cost[r]: the cheapest way to cover r bytes of a match; step[r]: its first piece
        // (0 for a literal). Only the two longest lengths of the set up to r are tried.
        const uint32_t top = longest_used_;
        std::array<uint64_t, kMaxMatchLength + 1> cost{};
        std::array<uint16_t, kMaxMatchLength + 1> step{};
        size_t below = 0;  // lengths of the set up to r
        for (uint32_t r = 1; r <= top; ++r) {
            while (below < set.size() && set[below] <= r) ++below;
            cost[r] = cost[r - 1] + literal_price_;
            step[r] = 0;
            for (size_t j = below; j > 0 && j + 2 > below; --j) {
                const uint32_t s = set[j - 1];
                const uint64_t c = cost[r - s] +
                                   prices_.symbol[s + kMatchLengthBias] * kPriceScale +
                                   distance_price_;
                if (c < cost[r]) {
                    cost[r] = c;
                    step[r] = static_cast<uint16_t>(s);
                }
            }
        }
        std::array<uint64_t, kSymbolCount> counts{};
        std::copy_n(counts_.begin(), 256, counts.begin());
        std::array<uint64_t, kMaxMatchLength + 1> need{};
        for (uint32_t l = kMinMatchLength; l <= top; ++l) need[l] = counts_[l + kMatchLengthBias];
        uint64_t extra_literals = 0;
        uint64_t pieces = 0;
        for (uint32_t r = top; r > 0; --r) {
            if (need[r] == 0) continue;
            if (step[r] == 0) {
                extra_literals += need[r];
                need[r - 1] += need[r];
            } else {
                counts[step[r] + kMatchLengthBias] += need[r];
                pieces += need[r];
                need[r - step[r]] += need[r];
            }
        }
        if (pieces == 0 &&
            std::all_of(counts.begin(), counts.end(), [](uint64_t c) { return c == 0; })) {
            counts[kEndSymbol] = 1;
        }
        const std::array<uint8_t, kSymbolCount> lengths = CodeLengths(counts, kMaxCodeLength);
        uint32_t leaves = 0;
        uint32_t max_symbol = 0;
        // The first parse's distances, one more for each piece and one less for each match.
        uint64_t scaled = distance_bits_ * kPriceScale + distance_price_ * pieces +
                          literal_price_ * extra_literals;
        for (uint32_t s = 0; s < kSymbolCount; ++s) {
            if (lengths[s] == 0) continue;
            ++leaves;
            max_symbol = s;
            if (s != kEndSymbol) scaled += counts[s] * lengths[s] * kPriceScale;
        }
        const uint32_t tree_size = 2 * leaves - 2;
        scaled += (24 + uint64_t{tree_size} * std::bit_width(tree_size + max_symbol)) * kPriceScale;
        scaled -= std::min(scaled, distance_price_ * matches_);
        if (code_prices != nullptr) *code_prices = PricesFrom(lengths, counts);
        return scaled / kPriceScale;
    }

  private:
    const std::array<uint64_t, kSymbolCount>& counts_;
    uint64_t distance_bits_ = 0;
    const Prices& prices_;
    static constexpr uint64_t kPriceScale = 1 << 16;
    uint64_t literal_price_ = 8 * kPriceScale;  // the average literal's code length
    uint64_t distance_price_ = 0;               // the average distance's bits
    uint64_t matches_ = 0;
    uint32_t longest_used_ = 0;
};

// Starting prices: literals by their share of the data, lengths growing slowly.
Prices InitialPrices(std::span<const uint8_t> data) {
    std::array<uint64_t, 256> counts{};
    for (uint8_t b : data) ++counts[b];
    Prices prices;
    for (uint32_t b = 0; b < 256; ++b) {
        const uint64_t share =
            std::max<uint64_t>(1, data.size() / std::max<uint64_t>(1, counts[b]));
        prices.symbol[b] = std::clamp<uint32_t>(std::bit_width(share), 1, kMaxCodeLength);
    }
    prices.symbol[kEndSymbol] = kMaxCodeLength;
    for (uint32_t l = kMinMatchLength; l <= kMaxMatchLength; ++l) {
        prices.symbol[l + kMatchLengthBias] = 4 + std::bit_width(l - 2);
    }
    return prices;
}

struct Code {
    uint32_t bits = 0;  // first bit written in bit 0
    uint32_t length = 0;
};

// Writes the tree of canonical codes for lengths in slot form and returns the codes.
std::array<Code, kSymbolCount> WriteTree(BitSink& sink,
                                         const std::array<uint8_t, kSymbolCount>& lengths) {
    std::vector<uint32_t> order;
    for (uint32_t s = 0; s < kSymbolCount; ++s) {
        if (lengths[s] > 0) order.push_back(s);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return lengths[a] < lengths[b]; });
    // Canonical codes, most significant bit first, then reversed into reading order.
    std::array<Code, kSymbolCount> codes{};
    uint32_t code = 0;
    uint32_t length = lengths[order[0]];
    for (uint32_t s : order) {
        code <<= lengths[s] - length;
        length = lengths[s];
        uint32_t reversed = 0;
        for (uint32_t j = 0; j < length; ++j) reversed |= ((code >> (length - 1 - j)) & 1) << j;
        codes[s] = {reversed, length};
        ++code;
    }
    // The tree as nodes, then pairs numbered from the root (TreeSize - 2) downward in
    // breadth-first order.
    struct Node {
        std::array<int32_t, 2> child{-1, -1};
        int32_t symbol = -1;
    };
    std::vector<Node> nodes(1);
    for (uint32_t s : order) {
        int32_t at = 0;
        for (uint32_t j = 0; j < codes[s].length; ++j) {
            const uint32_t b = (codes[s].bits >> j) & 1;
            if (nodes[at].child[b] < 0) {
                nodes[at].child[b] = static_cast<int32_t>(nodes.size());
                nodes.emplace_back();
            }
            at = nodes[at].child[b];
        }
        nodes[at].symbol = static_cast<int32_t>(s);
    }
    const uint32_t tree_size = 2 * static_cast<uint32_t>(order.size()) - 2;
    uint32_t max_symbol = *std::max_element(order.begin(), order.end());
    const uint32_t slot_bits = static_cast<uint32_t>(std::bit_width(tree_size + max_symbol));
    std::vector<int32_t> queue = {0};
    std::vector<uint32_t> pair_of(nodes.size(), 0);
    std::vector<uint16_t> slots(tree_size, 0);
    for (size_t q = 0; q < queue.size(); ++q) {
        pair_of[queue[q]] = tree_size - 2 - 2 * static_cast<uint32_t>(q);
        for (int32_t child : nodes[queue[q]].child) {
            if (nodes[child].symbol < 0) queue.push_back(child);
        }
    }
    for (int32_t n : queue) {
        for (uint32_t b = 0; b < 2; ++b) {
            const Node& child = nodes[nodes[n].child[b]];
            slots[pair_of[n] + b] = static_cast<uint16_t>(
                child.symbol >= 0 ? tree_size + child.symbol : pair_of[nodes[n].child[b]]);
        }
    }
    sink.Put(tree_size, 16);
    sink.Put(slot_bits, 8);
    for (uint16_t v : slots) sink.Put(v, slot_bits);
    return codes;
}

}  // namespace

std::vector<uint8_t> EncodeWindow(std::span<const uint8_t> data,
                                  const std::function<void(uint64_t)>& progress) {
    if (data.size() > kMaxWindowMemberBytes) {
        throw std::length_error("member too large for the window method encoder");
    }
    std::array<bool, 256> seen{};
    uint32_t literals = 0;
    for (uint8_t b : data) {
        if (!seen[b]) {
            seen[b] = true;
            ++literals;
        }
    }
    std::vector<uint8_t> buffer(kWindowBytes + data.size(), kWindowFillByte);
    std::copy(data.begin(), data.end(), buffer.begin() + kWindowBytes);
    // Progress in bytes of the member: the match search counts as kSearchShare parses, and
    // the work is taken as that plus the most parses an encoding makes, so the figure only
    // grows and reaches the member's size when the encoding is done.
    constexpr uint64_t kSearchShare = 2;
    constexpr uint64_t kMostParses = 3 + kRefinePasses;  // first, chosen set, refines, kept
    const uint64_t work = (kSearchShare + kMostParses) * data.size();
    uint64_t work_done = 0;
    uint64_t reported = 0;
    auto report = [&](uint64_t done) {
        if (!progress || work == 0) return;
        const uint64_t bytes_done = std::min<uint64_t>(data.size(), done * data.size() / work);
        if (bytes_done <= reported) return;
        reported = bytes_done;
        progress(bytes_done);
    };
    const MatchTable matches =
        FindMatches(buffer, data.size(), kMaxMatchLength,
                    [&](size_t searched) { report(kSearchShare * searched); });
    work_done = kSearchShare * data.size();
    report(work_done);
    const uint8_t* const bytes = buffer.data() + kWindowBytes;
    // A parse reports its position; once done it adds the member's size to the work done.
    auto parsed = [&](size_t position) { report(work_done + position); };
    auto parse_done = [&] {
        work_done += data.size();
        report(work_done);
    };

    struct Attempt {
        std::array<uint64_t, kSymbolCount> counts{};
        std::array<uint8_t, kSymbolCount> lengths{};
        uint64_t bits = std::numeric_limits<uint64_t>::max();
        uint64_t distance_bits = 0;
        size_t parse = 0;  // index in tried_parses
    };
    // Every parse is remembered by its prices and lengths. The same prices with fewer lengths
    // give the same parse when the lengths left out were not used: the way found is still
    // open, and no cheaper or equally cheap but earlier way can have appeared. So a parse is
    // not repeated for lengths that hold all those an earlier one used and lie within its
    // lengths.
    struct Tried {
        Prices prices;
        std::vector<uint16_t> allowed;
        Attempt result;
    };
    std::vector<Tried> tried_parses;
    ParseSpace space;
    size_t space_parse = 0;          // which parse space.way holds
    std::vector<uint8_t> best_path;  // the token lengths of the best attempt, last first
    auto attempt = [&](const Prices& prices, const std::vector<uint16_t>& allowed) {
        for (const Tried& t : tried_parses) {
            if (t.prices.symbol == prices.symbol &&
                std::includes(t.allowed.begin(), t.allowed.end(), allowed.begin(), allowed.end()) &&
                std::all_of(t.allowed.begin(), t.allowed.end(), [&](uint16_t l) {
                    return t.result.counts[l + kMatchLengthBias] == 0 ||
                           std::binary_search(allowed.begin(), allowed.end(), l);
                })) {
                return t.result;
            }
        }
        Parse(bytes, data.size(), matches, prices, allowed, space, parsed);
        parse_done();
        space_parse = tried_parses.size();
        const ParseCounts parse = CountParse(bytes, data.size(), matches, space.way);
        Attempt a;
        a.counts = parse.counts;
        a.lengths = CodeLengths(a.counts, kMaxCodeLength);
        a.bits = MemberBits(parse, a.lengths);
        a.distance_bits = parse.distance_bits;
        a.parse = space_parse;
        tried_parses.push_back({prices, allowed, a});
        return a;
    };
    Attempt best;
    auto keep = [&](const Attempt& a) {
        best = a;
        if (space_parse != a.parse) {
            const Tried& t = tried_parses[a.parse];
            Parse(bytes, data.size(), matches, t.prices, t.allowed, space, parsed);
            parse_done();
            space_parse = a.parse;
        }
        best_path.clear();
        for (size_t j = data.size(); j > 0;) {
            const uint32_t length = WayLength(space.way[j]);
            best_path.push_back(static_cast<uint8_t>(length));
            j -= length;
        }
    };

    // A first parse with every length shows which lengths the data wants; the tree has room
    // for only some of them. Length sets are priced from this parse's statistics (each match
    // split into the set's lengths, see LengthSetPricer) and only the cheapest is parsed.
    std::vector<uint16_t> every_length;
    for (uint32_t l = kMinMatchLength; l <= kMaxMatchLength; ++l) every_length.push_back(l);
    const Attempt unlimited = attempt(InitialPrices(data), every_length);
    const uint64_t flat_bits = kFlatTreeHeaderBits + 8 * uint64_t{data.size()};
    const bool flat_now = flat_bits <= unlimited.bits + unlimited.bits / kFlatTreeTolerance;
    if (!flat_now) {
        const Prices first_prices = PricesFrom(unlimited.lengths, unlimited.counts);
        const LengthSetPricer pricer(unlimited.counts, unlimited.lengths, unlimited.distance_bits,
                                     first_prices);
        // A longest length beyond every match found would only take room from the others.
        uint32_t longest_found = kMinMatchLength;
        for (const MatchStep& step : matches.steps) {
            longest_found = std::max<uint32_t>(longest_found, step.length);
        }
        std::vector<uint16_t> best_set;
        uint64_t best_estimate = std::numeric_limits<uint64_t>::max();
        std::vector<std::vector<uint16_t>> tried;
        auto consider = [&](const std::vector<uint16_t>& set) {
            if (std::find(tried.begin(), tried.end(), set) != tried.end()) return;
            tried.push_back(set);
            const uint64_t bits = pricer.Bits(set);
            if (bits < best_estimate) {
                best_estimate = bits;
                best_set = set;
            }
        };
        for (uint32_t max_slot_value : {kMaxSlotValue, kMaxSlotValue / 2}) {
            const std::span<const uint32_t> candidates =
                max_slot_value == kMaxSlotValue
                    ? std::span<const uint32_t>(kLongestCandidates)
                    : std::span<const uint32_t>(kNarrowLongestCandidates);
            for (uint32_t candidate : candidates) {
                const uint32_t longest = std::min(candidate, longest_found);
                const uint32_t budget = LengthBudget(literals, longest, max_slot_value);
                if (budget == 0) continue;
                std::vector<uint16_t> by_use;
                for (uint32_t l = kMinMatchLength; l < longest; ++l) {
                    if (unlimited.counts[l + kMatchLengthBias] > 0) by_use.push_back(l);
                }
                std::stable_sort(by_use.begin(), by_use.end(), [&](uint16_t x, uint16_t y) {
                    return unlimited.counts[x + kMatchLengthBias] >
                           unlimited.counts[y + kMatchLengthBias];
                });
                by_use.resize(std::min<size_t>(by_use.size(), budget - 1));
                by_use.push_back(static_cast<uint16_t>(longest));
                std::sort(by_use.begin(), by_use.end());
                consider(by_use);
            }
        }
        // The best set without its rarely used lengths, which may cost more in the header than
        // they save; its longest length stays.
        const std::vector<uint16_t> full_set = best_set;
        for (uint64_t most_uses : kPruneUses) {
            if (full_set.empty()) break;
            std::vector<uint16_t> set;
            for (size_t j = 0; j + 1 < full_set.size(); ++j) {
                if (unlimited.counts[full_set[j] + kMatchLengthBias] > most_uses) {
                    set.push_back(full_set[j]);
                }
            }
            set.push_back(full_set.back());
            consider(set);
        }
        // The cheapest set is parsed with the prices of its estimated code, then refined with
        // those of its own tree.
        const std::vector<uint16_t>& best_allowed = best_set;
        Prices set_prices;
        pricer.Bits(best_allowed, &set_prices);
        keep(attempt(set_prices, best_allowed));
        Prices prices = PricesFrom(best.lengths, best.counts);
        for (uint32_t pass = 0; pass < kRefinePasses; ++pass) {
            const uint64_t before = best.bits;
            const Attempt a = attempt(prices, best_allowed);
            prices = PricesFrom(a.lengths, a.counts);
            if (a.bits < best.bits) keep(a);
            if (data.size() >= kRefineGainBytes && before - best.bits < before / kRefineGain) break;
        }
    } else {
        keep(unlimited);
    }

    // The best way as tokens.
    std::vector<Token> tokens;
    size_t j = data.size();
    for (const uint32_t length : best_path) {
        j -= length;
        if (length == kLiteralStep) {
            tokens.push_back({0, bytes[j]});
        } else {
            tokens.push_back({static_cast<uint16_t>(length), StepFor(matches, j, length).distance});
        }
    }
    std::reverse(tokens.begin(), tokens.end());

    // Incompressible data: a tree of all 256 literals at 8 bits, and every byte a literal, costs
    // little more than the best tree (the same header, the data at 8 bits a byte), and decodes
    // several times faster (a byte map instead of a table walk). Taken when within
    // kFlatTreeTolerance of the best; without an end symbol, spare bits never make a code.
    if (flat_bits <= best.bits + best.bits / kFlatTreeTolerance) {
        tokens.assign(data.size(), Token{});
        for (size_t i = 0; i < data.size(); ++i) tokens[i].value = data[i];
        best.lengths.fill(0);
        best.counts.fill(0);
        for (uint32_t b = 0; b < 256; ++b) best.lengths[b] = 8;
        for (uint8_t b : data) ++best.counts[b];
        best.bits = flat_bits;
    }

    // Without an end symbol the decoder stops where the member's input runs out, so the spare
    // bits of the last byte must start a code that never completes: the first bits of a code
    // longer than they are. When every code is that short, the end symbol goes in after all
    // (the length sets leave room for its leaf).
    const uint32_t spare_bits = static_cast<uint32_t>((8 - best.bits % 8) % 8);
    uint32_t longest_code = 0;
    for (uint8_t l : best.lengths) longest_code = std::max<uint32_t>(longest_code, l);
    if (best.lengths[kEndSymbol] == 0 && spare_bits > 0 && longest_code <= spare_bits) {
        best.counts[kEndSymbol] = 1;
        best.lengths = CodeLengths(best.counts, kMaxCodeLength);
    }

    BitSink sink;
    const std::array<Code, kSymbolCount> codes = WriteTree(sink, best.lengths);
    uint64_t position = 0;
    for (const Token& t : tokens) {
        const Code c = codes[SymbolOf(t)];
        sink.Put(c.bits, c.length);
        if (t.length == 0) {
            ++position;
            continue;
        }
        const uint32_t k = DistanceLowBits(kWindowStartPosition + position);
        const uint32_t d = t.value - 1u;
        const DistanceUpperCode upper = kDistanceUpperCode[d >> k];
        sink.Put(upper.bits, upper.length);
        sink.Put(d & ((1u << k) - 1), k);
        position += t.length;
    }
    if (best.lengths[kEndSymbol] > 0) {
        const Code end = codes[kEndSymbol];
        sink.Put(end.bits, end.length);
    } else if (spare_bits > 0) {
        const Code* open = &codes[0];
        for (const Code& c : codes) {
            if (c.length > open->length) open = &c;
        }
        sink.Put(open->bits & ((1u << spare_bits) - 1), spare_bits);
    }
    if (progress && reported < data.size()) progress(data.size());
    return sink.Finish();
}

}  // namespace kvx::codec
