// The few Windows calls the module makes. On Windows they come from KERNEL32; on other
// systems (the native test build) from a small layer of our own in win32_api.cpp.
#pragma once

#include <cstddef>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <cstdint>

using HGLOBAL = void*;
using UINT = unsigned int;
using SIZE_T = std::size_t;
using LPCSTR = const char*;

constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
HGLOBAL GlobalFree(HGLOBAL block);
// One diagnostic line: a single write to standard error, no line end added.
void OutputDebugStringA(LPCSTR text);
#endif
