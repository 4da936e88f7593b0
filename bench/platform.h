// What the harness needs from the system it runs on: a clock, loading a part from a file,
// files for fresh copies, and the number of heap blocks in use. Windows (under Wine here)
// and POSIX behind one interface, so that every part is measured by the same code.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

// Seconds from a monotonic clock of the finest resolution the system offers.
double Now();

struct Library {
    void* handle = nullptr;
    std::uintptr_t base = 0; // the address that the file's own addresses (RVA, p_vaddr) start from
};

// Loads the file as the host does (LoadLibrary, or dlopen with RTLD_NOW | RTLD_LOCAL).
bool Load(const std::string& path, Library& library, std::string& error);
void* Symbol(const Library& library, const char* name);
void Unload(Library& library);

// A system path for the path the build gives (a Unix path, which Wine reaches through Z:).
std::string SystemPath(const std::string& path);
std::string ReadFile(const std::string& path);
// A folder of the harness's own for copies of the parts; empty on failure.
std::string MakeTempFolder();
bool WriteFile(const std::string& path, const std::string& bytes);
void RemoveFile(const std::string& path);
void RemoveFolder(const std::string& path);

// Keeps the address range [base, base + size) from being used by anything else, so that a
// part whose preferred base it is must be relocated. False if the range is not free.
bool ReserveRange(std::uintptr_t base, std::uintptr_t size);

// Heap blocks the process holds now: every busy block of every heap of the process on
// Windows; on POSIX, blocks from malloc and its kin not yet freed (the harness replaces them
// with counting ones).
long HeapBlocksInUse();
// Allocation requests counted since the start of the process: on POSIX every request of the
// process; on Windows those a part makes through its imports once CountRequestsOf(part) has
// redirected them (GlobalAlloc, LocalAlloc, HeapAlloc, malloc, calloc, realloc).
long HeapRequests();
bool CountRequestsOf(const Library& library);

const char* SystemName();

} // namespace bench
