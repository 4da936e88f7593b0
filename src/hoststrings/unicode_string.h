// Host strings from bytes in a given text encoding.
#pragma once

#include <cstdint>

#include "frame/host_types.h"

inline constexpr TextEncoding kEncodingMacRoman       = 0x00000000;
inline constexpr TextEncoding kEncodingUTF16          = 0x00000100;
inline constexpr TextEncoding kEncodingISOLatin1      = 0x00000201;
inline constexpr TextEncoding kEncodingWindowsLatin1  = 0x00000500;
inline constexpr TextEncoding kEncodingASCII          = 0x00000600;
inline constexpr TextEncoding kEncodingUnknown        = 0x0000FFFF;
inline constexpr TextEncoding kEncodingUTF8           = 0x08000100;
inline constexpr TextEncoding kEncodingUTF32          = 0x0C000100;

// The converter: a new host string that the caller releases, or 0. Counts of 1 to 0x7FFFFFFF
// bytes are accepted. A native exception of a host function passes through; the module calls
// it only through REALBuildUnicodeString (hoststrings/exceptions.h), which translates it.
HostString BuildUnicodeString(const void* data, std::int64_t count, TextEncoding encoding);

// UTF-16 and UTF-32 input (machine byte order, counts in bytes) as a new UTF-8 host string.
HostString REALBuildUnicodeStringUTF16(const void* data, std::int64_t count);
HostString REALBuildUnicodeStringUTF32(const void* data, std::int64_t count);

// Converts n code points; target has room for 2 * n + 1 units. Surrogate code points are
// dropped, values above 0x10FFFF become 0xFFFD, and a terminating 0 unit follows. Gives the
// number of units written, the terminator not counted.
std::uint32_t Utf32ToUtf16(std::uint16_t* target, const std::uint32_t* source, std::uint32_t n);

// True when no byte is above 0x7F (also for count 0).
bool IsAllAscii(const void* data, std::uint32_t count);
