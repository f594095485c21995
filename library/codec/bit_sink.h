// The encoders' bit writer: fields are appended least significant bit first, each byte
// filled from its bit 0, as the decoders read them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace kvx::codec {

class BitSink {
  public:
    // Appends the low `bits` bits of value (at most 32); bits above them must be zero.
    void Put(uint32_t value, uint32_t bits) {
        acc_ |= uint64_t{value} << count_;
        count_ += bits;
        while (count_ >= 8) {
            out_.push_back(static_cast<uint8_t>(acc_));
            acc_ >>= 8;
            count_ -= 8;
        }
    }
    // The bytes written, the last one padded with zero bits; the sink starts empty again.
    std::vector<uint8_t> Finish() {
        if (count_ > 0) out_.push_back(static_cast<uint8_t>(acc_));
        acc_ = 0;
        count_ = 0;
        return std::exchange(out_, {});
    }
    void Reserve(size_t n) { out_.reserve(n); }

  private:
    std::vector<uint8_t> out_;
    uint64_t acc_ = 0;    // bits not yet written out, the oldest in bit 0
    uint32_t count_ = 0;  // how many of them (below 8 between calls)
};

}  // namespace kvx::codec
