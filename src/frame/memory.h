// Zero-filled blocks from the Windows global heap.
#pragma once

#include <cstdint>

// A zero-filled block of size bytes, or null unless 0 < size <= 0x7FFFFFFF or when the heap
// has none.
void* AllocZeroed(std::int64_t size);
// Gives a block of AllocZeroed back. Never called with null.
void FreeBlock(void* block);

// Holds a block of AllocZeroed, or null, and gives it back on every exit, unwinding included.
// Internal to each file that uses it, as a class of the file's own: the parts build as before.
namespace {
template <typename T>
class ScopedBlock {
public:
    explicit ScopedBlock(T* block) : block_(block) {}
    ~ScopedBlock()
    {
        if (block_ != nullptr)
            FreeBlock(block_);
    }
    ScopedBlock(const ScopedBlock&) = delete;
    ScopedBlock& operator=(const ScopedBlock&) = delete;

    T* get() const { return block_; }

private:
    T* block_;
};
} // namespace

#if defined(ZRQ_TESTING)
// Test builds only: make AllocZeroed fail. After AllocFailAfter(n, ...) the n-th request from
// then on fails (n = 1: the next one), Once or FromThen on every later one too;
// AllocFailNever disarms. AllocRequests counts the requests since the last call of either,
// AllocFailures the requests that were made to fail.
enum class AllocFailing { Once, FromThen };
void AllocFailAfter(long n, AllocFailing failing);
void AllocFailNever();
long AllocRequests();
long AllocFailures();
// Blocks given out and not yet given back, since the start of the process.
long AllocLiveBlocks();
// The size of the last request that reached the heap check, 0 before any.
std::int64_t AllocLastSize();
#endif
