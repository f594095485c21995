// The replacement scan of the dictionary method written out entry by entry, as the tests'
// reference: the decoder's vector scan and its usage keys are checked against it.
#pragma once

#include <cstdint>
#include <vector>

#include "library/codec/lzw_decoder.h"

namespace kvx::codec::test {

struct ScanResult {
    int slot = 0;
    int lru = 0;
};

// Visits the entries after lru, wrapping, ageing each one, until one reaches 0 or the round
// is full; the slot is the first with the lowest usage seen, lru the entry it stopped at.
inline ScanResult ReferenceScan(std::vector<uint8_t>& usage, int lru) {
    int best = 0;
    int best_usage = 257;
    int e = lru;
    for (;;) {
        e = e == kLzwMaxEntries ? 1 : e + 1;
        if (usage[e] < best_usage) {
            best = e;
            best_usage = usage[e];
        }
        --usage[e];
        if (usage[e] == 0 || e == lru) break;
    }
    return {best, e};
}

}  // namespace kvx::codec::test
