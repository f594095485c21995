// Hand-built window-method streams for the tests: a complete tree of depth 3 over eight symbols,
// and trees in slot form built from leaf depths.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/library/bit_writer.h"

namespace kvx::codec::test {

// A complete tree of depth 3 over eight symbols: symbol i has the code of i's three bits,
// most significant first. Pairs are laid out as a heap, the root at slots 12 and 13.
inline constexpr uint32_t kTestTreeSize = 14;
inline constexpr uint32_t kTestSlotBits = 9;
using TestSymbols = std::array<uint32_t, 8>;

inline void PutTestTree(BitWriter& w, const TestSymbols& symbols) {
    w.Put(kTestTreeSize, 16);
    w.Put(kTestSlotBits, 8);
    std::array<uint32_t, kTestTreeSize> slots{};
    auto pair_of = [](uint32_t node) { return (7 - node) * 2; };
    for (uint32_t node = 1; node < 8; ++node) {
        for (uint32_t b = 0; b < 2; ++b) {
            const uint32_t child = 2 * node + b;
            slots[pair_of(node) + b] =
                child >= 8 ? kTestTreeSize + symbols[child - 8] : pair_of(child);
        }
    }
    for (uint32_t v : slots) w.Put(v, kTestSlotBits);
}

// The code of `symbol`, which must be one of the tree's.
inline void PutTestSymbol(BitWriter& w, const TestSymbols& symbols, uint32_t symbol) {
    const auto it = std::find(symbols.begin(), symbols.end(), symbol);
    ASSERT_NE(it, symbols.end());
    const auto index = static_cast<uint32_t>(it - symbols.begin());
    for (int bit = 2; bit >= 0; --bit) w.PutBit((index >> bit) & 1);
}

// A canonical tree in slot form for leaves (symbol, depth) in depth-first order, depths
// rising: pairs from first_pair upward (slots below it unused) and the root at the last pair.
// Code of a symbol: its path, first bit read in bit 0.
inline constexpr uint32_t kSlotTreeSymbols = 512;
struct SlotTree {
    std::vector<uint16_t> slots;
    std::vector<uint32_t> code = std::vector<uint32_t>(kSlotTreeSymbols, 0);
    std::vector<uint32_t> length = std::vector<uint32_t>(kSlotTreeSymbols, 0);  // 0: no leaf
};

inline SlotTree MakeSlotTree(const std::vector<std::pair<uint32_t, uint32_t>>& leaves,
                             uint32_t first_pair = 0) {
    SlotTree t;
    const auto tree_size = static_cast<uint32_t>(first_pair + 2 * (leaves.size() - 1));
    t.slots.assign(tree_size, 0);
    uint32_t next_pair = first_pair;
    size_t next_leaf = 0;
    // The slot value of the subtree at `depth` whose path is `path`.
    std::function<uint16_t(uint32_t, uint32_t)> build = [&](uint32_t depth, uint32_t path) {
        const auto [symbol, leaf_depth] = leaves[next_leaf];
        if (leaf_depth == depth) {
            ++next_leaf;
            t.code[symbol] = path;
            t.length[symbol] = depth;
            return static_cast<uint16_t>(tree_size + symbol);
        }
        const uint32_t pair = next_pair;
        next_pair += 2;
        t.slots[pair] = build(depth + 1, path);
        t.slots[pair + 1] = build(depth + 1, path | (1u << depth));
        return static_cast<uint16_t>(pair);
    };
    const uint32_t root = tree_size - 2;
    t.slots[root] = build(1, 0);
    t.slots[root + 1] = build(1, 1);
    EXPECT_EQ(next_pair, root);
    EXPECT_EQ(next_leaf, leaves.size());
    return t;
}

}  // namespace kvx::codec::test
