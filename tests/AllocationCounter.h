// Counts the heap allocations made anywhere in this process (host, plug-in and C library
// alike) between start and stop.
#pragma once

#include <cstddef>

namespace kestova::test {

void startCountingAllocations();
// The number of allocations since the matching start.
std::size_t stopCountingAllocations();

}  // namespace kestova::test
