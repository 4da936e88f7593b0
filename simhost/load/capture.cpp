// Capturing the module's diagnostic lines while its code runs: one line per report.
//
// Windows: the module calls OutputDebugStringA once per line, which raises
// DBG_PRINTEXCEPTION_C; a vectored handler takes the text and lets execution go on.
// Linux: the module writes each line to standard error in one write. Standard error is pointed
// at a packet-mode pipe, which keeps each write a message of its own, and a reader thread
// drains it so that any number of lines never blocks the writer.
#include <mutex>
#include <string>
#include <vector>

#include "session.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#endif

namespace plugin_host {

namespace {

std::vector<std::string> gLines;
bool gCapturing = false;

#if defined(_WIN32)

constexpr DWORD kPrintException = 0x40010006;     // DBG_PRINTEXCEPTION_C
constexpr DWORD kPrintExceptionWide = 0x4001000A; // DBG_PRINTEXCEPTION_WIDE_C

LONG CALLBACK OnException(EXCEPTION_POINTERS* info)
{
    const EXCEPTION_RECORD* r = info->ExceptionRecord;
    if (!gCapturing || r->NumberParameters < 2)
        return EXCEPTION_CONTINUE_SEARCH;
    // [0] is the length including the terminating NUL, [1] the text.
    const std::size_t length = static_cast<std::size_t>(r->ExceptionInformation[0]);
    if (r->ExceptionCode == kPrintException) {
        const char* text = reinterpret_cast<const char*>(r->ExceptionInformation[1]);
        gLines.emplace_back(text, text == nullptr || length == 0 ? 0 : strnlen(text, length - 1));
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    if (r->ExceptionCode == kPrintExceptionWide) {
        const wchar_t* text = reinterpret_cast<const wchar_t*>(r->ExceptionInformation[1]);
        const int units = text == nullptr || length == 0 ? 0 : static_cast<int>(wcsnlen(text, length - 1));
        std::string line(static_cast<std::size_t>(units) * 3, '\0');
        const int n = WideCharToMultiByte(CP_UTF8, 0, text, units, line.data(), static_cast<int>(line.size()), nullptr, nullptr);
        line.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        gLines.push_back(std::move(line));
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

void Install()
{
    static void* handler = AddVectoredExceptionHandler(1, &OnException);
    (void)handler;
}

#else

std::mutex gMutex;
std::thread gReader;
int gSavedStderr = -1;

void Drain(int fd)
{
    // A packet is at most one pipe buffer (4096 bytes); the module's reports are shorter.
    std::vector<char> buffer(65536);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        std::lock_guard<std::mutex> lock(gMutex);
        gLines.emplace_back(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
}

#endif

} // namespace

void BeginLineCapture()
{
    gLines.clear();
#if defined(_WIN32)
    Install();
    gCapturing = true;
#else
    int fds[2];
    if (::pipe2(fds, O_DIRECT | O_CLOEXEC) != 0 && ::pipe2(fds, O_CLOEXEC) != 0)
        return; // no capture: lines go where standard error goes
    std::fflush(stderr);
    gSavedStderr = ::dup(2);
    ::dup2(fds[1], 2);
    ::close(fds[1]);
    gReader = std::thread(Drain, fds[0]);
    gCapturing = true;
#endif
}

std::vector<std::string> EndLineCapture()
{
    if (!gCapturing)
        return {};
    gCapturing = false;
#if !defined(_WIN32)
    std::fflush(stderr);
    // Closing the last write end lets the reader see the end after the last packet.
    ::dup2(gSavedStderr, 2);
    ::close(gSavedStderr);
    gSavedStderr = -1;
    gReader.join();
    std::lock_guard<std::mutex> lock(gMutex);
#endif
    std::vector<std::string> lines;
    lines.swap(gLines);
    return lines;
}

} // namespace plugin_host
