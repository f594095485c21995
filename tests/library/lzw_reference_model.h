// The dictionary method's model and run-length stage written straight from the format's
// rules, one code at a time (every chain walked and touched, real usage counts, no fast
// paths), as the tests' reference for the decoder. It also follows where each entry's string
// last appeared among the decoded strings, so a test can tell that it named strings further
// back than the decoder keeps.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "library/codec/lzw_decoder.h"
#include "tests/library/bit_writer.h"
#include "tests/library/lzw_reference_scan.h"

namespace kvx::codec::test {

class LzwModel {
  public:
    using Bytes = std::vector<uint8_t>;

    int width() const { return width_; }
    int mode() const { return mode_; }
    int next_code() const { return next_code_; }
    uint8_t usage(int e) const { return usage_[static_cast<size_t>(e)]; }
    const Bytes& output() const { return output_; }
    size_t last_string_bytes() const { return last_string_bytes_; }
    // Dictionary codes whose string lay further back than the decoder's recent bytes.
    int far_strings() const { return far_strings_; }
    // Dictionary codes whose string held the marker.
    int marker_strings() const { return marker_strings_; }

    // Writes a code (below 0 a byte, above 0 an entry, 0 the end) as the model sends it now.
    void Put(BitWriter& w, int code) const {
        if (mode_ == 1) {
            w.Put(code < 0 ? 0 : 1, 1);
            w.Put(static_cast<uint32_t>(code < 0 ? -code - 1 : code), code < 0 ? 8 : width_);
        } else {
            w.Put(static_cast<uint32_t>(code + kLzwMode0Offset), static_cast<uint32_t>(width_));
        }
    }

    // Decodes one code other than the end code.
    void Step(int code) {
        Bytes string;
        uint8_t first = kLzwInvalidByte;
        if (code < 0) {
            first = static_cast<uint8_t>(-code - 1);
        } else if (code <= next_code_) {
            if (stream_bytes_ - seen_at_[code] > kLzwRecentBytes + kLzwRecentSlideBytes) {
                ++far_strings_;
            }
            seen_at_[code] = stream_bytes_;
            int c = code;
            // A chain ends at a byte, at a code that is no entry, or (a cycle, which only a
            // corrupt stream makes) after as many entries as there are.
            for (int walked = 0; c >= 1 && c <= kLzwMaxEntries && walked < kLzwMaxEntries;
                 ++walked) {
                usage_[c] = kLzwTouchedUsage;
                string.push_back(suffix_[c]);
                c = prefix_[c];
            }
            first = c <= 0 ? static_cast<uint8_t>(-c - 1) : kLzwInvalidByte;
            if (first == kRunMarker || std::count(string.begin(), string.end(), kRunMarker) != 0) {
                ++marker_strings_;
            }
        }
        string.push_back(first);
        last_string_bytes_ = string.size();
        std::reverse(string.begin(), string.end());
        for (uint8_t b : string) RunLength(b);

        if (prev_code_ != 0) {
            if (history_[history_pos_]) --dict_count_;
            history_[history_pos_] = code > 0;
            if (code > 0) ++dict_count_;
            history_pos_ = (history_pos_ + 1) % kLzwHistoryCodes;
            mode_ = dict_count_ < kLzwDictCodesForMode0 ? 1 : 0;
            int slot = 0;
            if (next_code_ < kLzwMaxEntries) {
                slot = ++next_code_;
                if (static_cast<uint32_t>(next_code_) >= Limit()) ++width_;
            } else {
                const ScanResult r = ReferenceScan(usage_, lru_);
                lru_ = r.lru;
                slot = r.slot;
            }
            prefix_[slot] = static_cast<int16_t>(prev_code_);
            suffix_[slot] = first;
            usage_[slot] = kLzwNewUsage;
            seen_at_[slot] = prev_at_;
        }
        prev_code_ = code;
        prev_at_ = stream_bytes_;
        stream_bytes_ += string.size();
    }

  private:
    // Limit as it stands after every change of Width or Mode.
    uint32_t Limit() const {
        return static_cast<uint32_t>((1 << width_) - (mode_ == 0 ? kLzwMode0Offset : 0));
    }

    void RunLength(uint8_t b) {
        if (marker_) {
            marker_ = false;
            if (b == 0) {
                output_.push_back(kRunMarker);
            } else {
                output_.insert(output_.end(), b - 1u, last_);
            }
        } else if (b == kRunMarker) {
            marker_ = true;
        } else {
            output_.push_back(b);
            last_ = b;
        }
    }

    int width_ = 1;
    int mode_ = 1;
    int next_code_ = 0;
    int prev_code_ = 0;
    int lru_ = 1;
    std::array<bool, kLzwHistoryCodes> history_{};
    int history_pos_ = 0;
    int dict_count_ = 0;
    std::vector<int16_t> prefix_ = std::vector<int16_t>(kLzwSlots, 0);
    std::vector<uint8_t> suffix_ = std::vector<uint8_t>(kLzwSlots, 0);
    std::vector<uint8_t> usage_ = std::vector<uint8_t>(kLzwSlots, 0);
    std::vector<size_t> seen_at_ = std::vector<size_t>(kLzwSlots, 0);
    size_t prev_at_ = 0;
    size_t stream_bytes_ = 0;
    size_t last_string_bytes_ = 0;
    int far_strings_ = 0;
    int marker_strings_ = 0;
    bool marker_ = false;
    uint8_t last_ = 0;
    Bytes output_;
};

}  // namespace kvx::codec::test
