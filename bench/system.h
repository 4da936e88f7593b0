// What the harness measures with on the system it runs on: a clock, files for fresh copies,
// and the heap blocks in use. Windows (under Wine here) and POSIX behind one interface, so that
// every part is measured by the same code. Loading a part is the simulated host's
// (load/library.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// Seconds from a monotonic clock of the finest resolution the system offers.
double Now();

std::vector<unsigned char> ReadFile(const std::string& path);
// A folder of the harness's own for copies of the parts; empty on failure.
std::string MakeTempFolder();
bool WriteFile(const std::string& path, const std::vector<unsigned char>& bytes);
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
bool CountRequestsOf(std::uintptr_t part_base);

const char* SystemName();

} // namespace bench
