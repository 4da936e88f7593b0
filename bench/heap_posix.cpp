// Counting replacements for malloc and its kin (POSIX builds of the harness), forwarding to
// the C library's own. The harness exports them, so that the loader, the C++ runtime and the
// part loaded into the process all allocate through them and every heap block is counted.
#include <cstddef>

#include "system.h"

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
}

namespace {
// Single-threaded harness: plain counters.
long gLive = 0;
long gRequests = 0;

void* Counted(void* block)
{
    ++gRequests;
    gLive += block != nullptr;
    return block;
}
} // namespace

extern "C" {

void* malloc(std::size_t size)
{
    return Counted(__libc_malloc(size));
}

void* calloc(std::size_t count, std::size_t size)
{
    return Counted(__libc_calloc(count, size));
}

void* realloc(void* block, std::size_t size)
{
    if (block == nullptr)
        return Counted(__libc_realloc(nullptr, size));
    void* moved = __libc_realloc(block, size);
    if (moved == nullptr && size == 0)
        --gLive; // realloc(p, 0) freed the block
    return moved;
}

void free(void* block)
{
    if (block == nullptr)
        return;
    --gLive;
    __libc_free(block);
}

void* memalign(std::size_t alignment, std::size_t size)
{
    return Counted(__libc_memalign(alignment, size));
}

void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    return Counted(__libc_memalign(alignment, size));
}

int posix_memalign(void** block, std::size_t alignment, std::size_t size)
{
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        return 22; // EINVAL
    void* got = Counted(__libc_memalign(alignment, size));
    if (got == nullptr)
        return 12; // ENOMEM
    *block = got;
    return 0;
}

} // extern "C"

namespace bench {

long HeapBlocksInUse()
{
    return gLive;
}

long HeapRequests()
{
    return gRequests;
}

} // namespace bench
