// Zero-filled blocks from the Windows global heap.
#pragma once

#include <cstdint>

// A zero-filled block of size bytes, or null unless 0 < size <= 0x7FFFFFFF or when the heap
// has none.
void* AllocZeroed(std::int64_t size);
// Gives a block of AllocZeroed back. Never called with null.
void FreeBlock(void* block);

#if defined(ZRQ_TESTING)
// Test builds only: make AllocZeroed fail. After AllocFailAfter(n, persistent) the n-th
// request from then on fails (n = 1: the next one), and with persistent every later one too;
// AllocFailAfter(0, false) disarms. AllocRequests counts the requests since the last call of
// AllocFailAfter, AllocFailures the requests that were made to fail.
void AllocFailAfter(long n, bool persistent);
long AllocRequests();
long AllocFailures();
// Blocks given out and not yet given back, since the start of the process.
long AllocLiveBlocks();
// The size of the last request that reached the heap check, 0 before any.
std::int64_t AllocLastSize();
#endif
