/*
 * Builds diagnostic lines with a small formatter of its own and sends them to the Windows debug
 * output. ReportError gives FormatReport a stack buffer, so building a line needs no heap memory
 * even when it reports that memory has run out. FormatReport walks the format once and pushes
 * characters through a Sink, which cuts the line at the buffer's end. The remaining functions add
 * a fixed prefix and go through ReportError.
 */
#include "frame/report.h"

#include <cstdint>

#include "platform/win32_api.h"

namespace {

// Appends to a bounded buffer, dropping what does not fit.
struct Sink {
    char* out;
    std::size_t room; // characters that still fit before the terminating NUL
    // used + room stays at size - 1, which leaves out[used] free for the terminator.
    std::size_t used;

    void Put(char c)
    {
        if (room == 0)
            return;
        out[used++] = c;
        --room;
    }

    void Put(const char* text)
    {
        while (*text != '\0' && room != 0)
            Put(*text++);
    }

    void PutUnsigned(std::uint32_t value)
    {
        // Ten digits hold the largest value, 4294967295. They come out lowest first, so 407 is
        // stored as 7, 0, 4 and written backwards; the do loop lets 0 print as one digit.
        char digits[10];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (n > 0)
            Put(digits[--n]);
    }
};

} // namespace

#if defined(ZRQ_TESTING)
void (*gDebugLineHook)(const char* line) = nullptr;
#endif

std::size_t FormatReport(char* buffer, std::size_t size, const char* format, std::va_list args)
{
    Sink sink{buffer, size - 1, 0};
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            sink.Put(*p);
            continue;
        }
        switch (*++p) {
        case 's': {
            const char* text = va_arg(args, const char*);
            sink.Put(text != nullptr ? text : "(null)");
            break;
        }
        case 'd': {
            const std::int32_t value = va_arg(args, int);
            if (value < 0) {
                sink.Put('-');
                // Negating as unsigned avoids overflow: -2147483648 has no positive int, but gives
                // 2147483648 here.
                sink.PutUnsigned(0u - static_cast<std::uint32_t>(value));
            } else {
                sink.PutUnsigned(static_cast<std::uint32_t>(value));
            }
            break;
        }
        case 'u':
            sink.PutUnsigned(va_arg(args, unsigned int));
            break;
        case 'p': {
            const auto address = reinterpret_cast<std::uintptr_t>(va_arg(args, void*));
            for (int shift = static_cast<int>(sizeof(address) * 8) - 4; shift >= 0; shift -= 4)
                sink.Put("0123456789ABCDEF"[(address >> shift) & 0xF]);
            break;
        }
        case '%':
            sink.Put('%');
            break;
        case '\0':
            // Stepping back lets the loop's own ++p land on the NUL and stop instead of running
            // past it.
            --p; // a lone % at the end stands for itself
            sink.Put('%');
            break;
        default:
            sink.Put('%');
            sink.Put(*p);
            break;
        }
    }
    buffer[sink.used] = '\0';
    return sink.used;
}

void ReportError(const char* format, ...)
{
    char buffer[kReportBufferSize] = {};
    std::va_list args;
    va_start(args, format);
    FormatReport(buffer, sizeof buffer, format, args);
    va_end(args);
#if defined(ZRQ_TESTING)
    if (gDebugLineHook != nullptr) {
        gDebugLineHook(buffer);
        return;
    }
#endif
    OutputDebugStringA(buffer);
}

void DebugLog(const char* text)
{
    // text is passed as an argument and not as the format, so a % in it is printed as it stands.
    ReportError("ZRQ Debug: %s", text);
}

void DebugLogNumber(const char* text, unsigned int number)
{
    ReportError("ZRQ Debug: %s %u", text, number);
}

void DebugLogText(const char* text, const char* detail)
{
    ReportError("ZRQ Debug: %s %s", text, detail);
}

void DebugLogTypeText(const char* text, const char* kind, const char* detail)
{
    ReportError("ZRQ Debug: %s %s, %s", text, kind, detail);
}
