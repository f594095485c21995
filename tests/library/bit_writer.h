// A bit writer for hand-built compressed streams in the codec tests: least significant bit
// of each byte first, as both decoders read their input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kvx::codec::test {

class BitWriter {
  public:
    // The low `bits` bits of value, bit 0 first.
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

}  // namespace kvx::codec::test
