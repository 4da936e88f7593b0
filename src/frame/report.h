// The module's one writer of diagnostic lines. Whether a line is written is decided by the
// caller: the writer and its wrappers never test gDebug.
#pragma once

#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#if defined(__GNUC__)
#define ZRQ_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define ZRQ_PRINTF(f, a)
#endif

inline constexpr std::size_t kReportBufferSize = 4096; // at most 4095 characters a line

// Formats into a 4096-byte stack buffer (%s, %d, %u, %p and %%) and writes the text as one
// line of the debug output, cut after 4095 characters, with no line end.
void ReportError(const char* format, ...) ZRQ_PRINTF(1, 2);

// Formats into buffer, which holds size bytes (size > 0): at most size - 1 characters and a
// terminating NUL. %s of null is "(null)"; %d and %u are 32-bit; %p is the address in
// upper-case hexadecimal, zero-padded to the width of an address, with no prefix. Gives the
// number of characters stored.
std::size_t FormatReport(char* buffer, std::size_t size, const char* format, std::va_list args);

// A machine word as the %d of a line shows it: a signed 32-bit number, the way the 32-bit
// parts have always shown it. A 64-bit word beyond 32 bits shows as the nearest 32-bit limit,
// never as its low half, which could read 0 for a count that is not.
inline int AsLineInt(std::uintptr_t value)
{
#if UINTPTR_MAX > 0xFFFFFFFFu
    if (value > 0xFFFFFFFFu)
        return INT_MAX;
#endif
    return static_cast<int>(static_cast<std::uint32_t>(value));
}

inline int AsLineInt(std::intptr_t value)
{
#if INTPTR_MAX > INT_MAX
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
#endif
    return static_cast<int>(value);
}

void DebugLog(const char* text);                                        // "ZRQ Debug: %s"
void DebugLogNumber(const char* text, unsigned int number);             // "ZRQ Debug: %s %u"
void DebugLogText(const char* text, const char* detail);                // "ZRQ Debug: %s %s"
void DebugLogTypeText(const char* text, const char* kind, const char* detail); // "ZRQ Debug: %s %s, %s"

#if defined(ZRQ_TESTING)
// Test builds only: when set, each line goes here instead of to the debug output.
extern void (*gDebugLineHook)(const char* line);
#endif
