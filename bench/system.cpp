/*
 * Gives the harness its clock, its file and temporary-folder helpers and its view of the heap,
 * with one implementation for Windows and one for POSIX chosen at compile time. Reading, writing
 * and removing files is shared code; the rest calls the system directly. On Windows, allocation
 * requests are counted by rewriting import slots of a loaded part, so HeapRequests stays at zero
 * until CountRequestsOf has run on one. Failures come back as an empty value or false, not as
 * exceptions of this code's own.
 */
#include "system.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <time.h>
#include <unistd.h>
#endif

namespace bench {

std::vector<unsigned char> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives the same empty vector as an empty file.
    if (!in)
        return {};
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFile(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Closing flushes what is still buffered, so a full disk may show only here. fclose comes
    // first in the test so that the file is closed after a short write too.
    return std::fclose(file) == 0 && written;
}

void RemoveFile(const std::string& path)
{
    std::remove(path.c_str());
}

#if defined(_WIN32)

double Now()
{
    // Worked out on the first call only, since the frequency is fixed while the system runs. At
    // 10,000,000 counts a second a tick is 1e-7, and a counter of 25,000,000 reads as 2.5 seconds.
    static const double tick = [] {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        return 1.0 / static_cast<double>(frequency.QuadPart);
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) * tick;
}

std::string MakeTempFolder()
{
    char base[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof base, base);
    // Zero means failure, and a value above MAX_PATH is the size a longer path would need, with no
    // path delivered.
    if (length == 0 || length > MAX_PATH)
        return {};
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string folder = std::string(base) + "zrq-bench-" + std::to_string(GetCurrentProcessId()) + "-" +
                                   std::to_string(attempt);
        // Creation fails when the name exists, so a folder left by an earlier process with the
        // same id only moves this on to the next number. The trailing separator lets callers
        // append a file name directly.
        if (CreateDirectoryA(folder.c_str(), nullptr))
            return folder + "\\";
    }
    return {};
}

void RemoveFolder(const std::string& path)
{
    // Removes only an empty folder, so the copies in it must go first.
    RemoveDirectoryA(path.c_str());
}

bool ReserveRange(std::uintptr_t base, std::uintptr_t size)
{
    // Reserving without committing takes the addresses but no memory.
    return VirtualAlloc(reinterpret_cast<void*>(base), size, MEM_RESERVE, PAGE_NOACCESS) != nullptr;
}

long HeapBlocksInUse()
{
    HANDLE heaps[256];
    const DWORD count = GetProcessHeaps(256, heaps);
    long busy = 0;
    for (DWORD i = 0; i < count && i < 256; ++i) {
        // The lock keeps other threads from changing the heap during the walk; a heap that cannot
        // be locked is left out of the count.
        if (!HeapLock(heaps[i]))
            continue;
        // HeapWalk starts at the first block only if lpData is null, hence the zeroed entry.
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heaps[i], &entry))
            busy += (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0;
        HeapUnlock(heaps[i]);
    }
    return busy;
}

namespace {

long gRequests = 0;
// The real functions, null until Redirect fills them in.
HGLOBAL(WINAPI* gGlobalAlloc)(UINT, SIZE_T) = nullptr;
HLOCAL(WINAPI* gLocalAlloc)(UINT, SIZE_T) = nullptr;
LPVOID(WINAPI* gHeapAlloc)(HANDLE, DWORD, SIZE_T) = nullptr;
void*(__cdecl* gMalloc)(size_t) = nullptr;
void*(__cdecl* gCalloc)(size_t, size_t) = nullptr;
void*(__cdecl* gRealloc)(void*, size_t) = nullptr;

HGLOBAL WINAPI CountGlobalAlloc(UINT flags, SIZE_T bytes)
{
    ++gRequests;
    return gGlobalAlloc(flags, bytes);
}
HLOCAL WINAPI CountLocalAlloc(UINT flags, SIZE_T bytes)
{
    ++gRequests;
    return gLocalAlloc(flags, bytes);
}
LPVOID WINAPI CountHeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes)
{
    ++gRequests;
    return gHeapAlloc(heap, flags, bytes);
}
void* __cdecl CountMalloc(size_t bytes)
{
    ++gRequests;
    return gMalloc(bytes);
}
void* __cdecl CountCalloc(size_t count, size_t bytes)
{
    ++gRequests;
    return gCalloc(count, bytes);
}
void* __cdecl CountRealloc(void* block, size_t bytes)
{
    // Only a realloc of null asks for a new block: growing one from nothing to 16 and then 32
    // bytes counts once.
    gRequests += block == nullptr;
    return gRealloc(block, bytes);
}

template <typename F>
void Redirect(void** slot, F& original, F counting)
{
    DWORD protection;
    if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection))
        return;
    // Saved before the slot changes, so that a call through the slot never finds a null original.
    original = reinterpret_cast<F>(*slot);
    *slot = reinterpret_cast<void*>(counting);
    // Puts the old protection back; the call fails without a valid last argument, so the same
    // variable serves again.
    VirtualProtect(slot, sizeof *slot, protection, &protection);
}

} // namespace

// The part's import address table: its allocation functions redirected to counting ones.
bool CountRequestsOf(std::uintptr_t part_base)
{
    // Must be the base of an image mapped by the loader, as the offsets below are relative to it
    // and not positions in the file.
    auto* base = reinterpret_cast<unsigned char*>(part_base);
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0)
        return false;
    for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress); d->Name != 0; ++d) {
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + (d->OriginalFirstThunk != 0 ? d->OriginalFirstThunk : d->FirstThunk));
        auto* slots = reinterpret_cast<void**>(base + d->FirstThunk);
        // The two arrays run in parallel: the name at one index belongs to the address slot at the
        // same index.
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            // An import by ordinal carries no name to compare.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            const char* name = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData)->Name;
            if (std::strcmp(name, "GlobalAlloc") == 0)
                Redirect(slots, gGlobalAlloc, &CountGlobalAlloc);
            else if (std::strcmp(name, "LocalAlloc") == 0)
                Redirect(slots, gLocalAlloc, &CountLocalAlloc);
            else if (std::strcmp(name, "HeapAlloc") == 0)
                Redirect(slots, gHeapAlloc, &CountHeapAlloc);
            else if (std::strcmp(name, "malloc") == 0)
                Redirect(slots, gMalloc, &CountMalloc);
            else if (std::strcmp(name, "calloc") == 0)
                Redirect(slots, gCalloc, &CountCalloc);
            else if (std::strcmp(name, "realloc") == 0)
                Redirect(slots, gRealloc, &CountRealloc);
        }
    }
    return true;
}

long HeapRequests()
{
    return gRequests;
}

const char* SystemName()
{
    return "Windows";
}

#else

double Now()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // 12 s and 500,000,000 ns give 12.5.
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

std::string MakeTempFolder()
{
    // Memory-backed when there is such a folder, so that writing copies never waits for a disk.
    for (const char* base : {"/dev/shm", "/tmp"}) {
        std::string pattern = std::string(base) + "/zrq-bench-XXXXXX";
        // mkdtemp writes the final name over the X's, so the string must be writable and
        // afterwards holds the folder's path. If either step fails, the next base is tried.
        if (access(base, W_OK) == 0 && mkdtemp(pattern.data()) != nullptr)
            return pattern + "/";
    }
    return {};
}

void RemoveFolder(const std::string& path)
{
    // As on Windows, a folder that still holds files stays.
    rmdir(path.c_str());
}

bool ReserveRange(std::uintptr_t, std::uintptr_t)
{
    return false; // shared objects have no preferred base
}

bool CountRequestsOf(std::uintptr_t)
{
    return true; // the harness's own malloc counts every request of the process
}

const char* SystemName()
{
#if defined(ZRQ_BENCH_WINDOWS_ARM64)
    return "Linux, the Windows DLL mapped by its host's loader";
#else
    return "Linux";
#endif
}

#endif

} // namespace bench
