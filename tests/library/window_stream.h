// Hand-built window-method streams for the tests: a bit writer that takes single bits and
// code texts, and a complete tree of depth 3 over eight symbols.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kvx::codec::test {

// Writes a bit stream least significant bit of each byte first, as the decoder reads it.
class BitWriter {
  public:
    void Put(uint32_t value, uint32_t bits) {
        for (uint32_t i = 0; i < bits; ++i) PutBit((value >> i) & 1);
    }
    // Bits given in the order they are read, as in "0100".
    void PutText(std::string_view bits) {
        for (char c : bits) PutBit(c == '1');
    }
    void PutBit(uint32_t bit) {
        if (count_ % 8 == 0) bytes_.push_back(0);
        bytes_.back() = static_cast<uint8_t>(bytes_.back() | (bit << (count_ % 8)));
        ++count_;
    }
    size_t bit_count() const { return count_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
    size_t count_ = 0;
};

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

}  // namespace kvx::codec::test
