/*
 * Wraps the Windows global heap for zero-filled blocks. Test builds also count requests and live
 * blocks, and can make chosen requests fail before they reach the heap.
 */
#include "frame/memory.h"

#include "platform/win32_api.h"

#if defined(ZRQ_TESTING)
namespace {
long gFailAt = 0;
bool gFailPersistent = false;
long gRequests = 0;
long gFailures = 0;
long gLiveBlocks = 0;
std::int64_t gLastSize = 0;

// After AllocFailAfter(2, Once) request 1 passes, 2 fails and 3 passes; with FromThen 3 fails too.
bool InjectFailure()
{
    ++gRequests;
    if (gFailAt == 0 || gRequests < gFailAt)
        return false;
    if (gRequests > gFailAt && !gFailPersistent)
        return false;
    ++gFailures;
    return true;
}
} // namespace

void AllocFailAfter(long n, AllocFailing failing)
{
    // Restarts the request and failure counts, but leaves gLiveBlocks, which spans the whole
    // process.
    gFailAt = n;
    gFailPersistent = failing == AllocFailing::FromThen;
    gRequests = 0;
    gFailures = 0;
}

void AllocFailNever()
{
    AllocFailAfter(0, AllocFailing::Once);
}

long AllocRequests() { return gRequests; }
long AllocFailures() { return gFailures; }
long AllocLiveBlocks() { return gLiveBlocks; }
std::int64_t AllocLastSize() { return gLastSize; }
#endif

void* AllocZeroed(std::int64_t size)
{
    // Sizes refused here are not counted as requests.
    if (size <= 0 || size > 0x7FFFFFFF)
        return nullptr;
#if defined(ZRQ_TESTING)
    gLastSize = size;
    if (InjectFailure())
        return nullptr;
    // GPTR means fixed and zeroed memory, so the result is a usable pointer that GlobalFree
    // accepts.
    void* block = GlobalAlloc(GPTR, static_cast<SIZE_T>(size));
    gLiveBlocks += block != nullptr;
    return block;
#else
    return GlobalAlloc(GPTR, static_cast<SIZE_T>(size));
#endif
}

void FreeBlock(void* block)
{
#if defined(ZRQ_TESTING)
    --gLiveBlocks;
#endif
    GlobalFree(block);
}
