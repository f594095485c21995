// Counts the allocations of the process: every operator new of the program it is linked
// into, so a benchmark can read off how many allocations a piece of work made.
#pragma once

#include <cstdint>

namespace kvx::bench {

// Allocations made by operator new since the process started.
uint64_t AllocationCount();

}  // namespace kvx::bench
