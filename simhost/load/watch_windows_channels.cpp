// The channels of a watched session on Windows: what the session writes (the report on its
// standard output, the tool's lines on its standard error) and what the module writes of its
// own, each through a pipe of the watcher's, read overlapped while the watcher waits for the
// session's end, and written on to the watcher's own standard output and error. The caller's
// handles are then the watcher's alone: what the module does to its process's handles (closes
// them, puts others in their place) cannot reach them, nor keep the watcher's lines from
// being written.
#include <algorithm>
#include <random>
#include <string>

#include "watch_windows.h"

namespace plugin_host {

namespace {

constexpr char kModuleWrote[] = "plugin-host: the module wrote: ";

void CloseEnd(HANDLE& h)
{
    if (h != nullptr && h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    h = nullptr;
}

} // namespace

Channels::~Channels()
{
    for (Channel& c : channels_) {
        if (c.reading) {
            CancelIo(c.from);
            DWORD n = 0;
            GetOverlappedResult(c.from, &c.overlapped, &n, TRUE); // the buffer is the read's until then
        }
        CloseEnd(c.from);
        CloseEnd(c.into);
        CloseEnd(c.overlapped.hEvent);
    }
}

bool Channels::Make()
{
    // A named pipe, for its end that can be read overlapped; its name made once, for this pipe.
    std::random_device random;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const DWORD to[kMost] = {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE, STD_ERROR_HANDLE};
    for (int i = 0; i < kMost; ++i) {
        Channel& c = channels_[i];
        const std::wstring name = L"\\\\.\\pipe\\plugin-host-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(i) + L"-" + std::to_wstring(random()) + std::to_wstring(random());
        c.from = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                  PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 0, sizeof c.buffer, 0, nullptr);
        if (c.from == INVALID_HANDLE_VALUE) {
            c.from = nullptr;
            return false;
        }
        c.into = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr);
        if (c.into == INVALID_HANDLE_VALUE) {
            c.into = nullptr;
            return false;
        }
        c.overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (c.overlapped.hEvent == nullptr)
            return false;
        c.to = GetStdHandle(to[i]);
        c.out = i == 0;
        c.module = i == 2;
    }
    return true;
}

void Channels::Begin()
{
    begun_ = true;
    for (Channel& c : channels_) {
        CloseEnd(c.into);
        StartRead(c);
    }
}

void Channels::StartRead(Channel& c)
{
    if (c.from == nullptr || c.reading)
        return;
    if (ReadFile(c.from, c.buffer, sizeof c.buffer, nullptr, &c.overlapped) || GetLastError() == ERROR_IO_PENDING)
        c.reading = true;
    else
        CloseEnd(c.from); // every writer has gone
}

// Whether the read under way has ended, what it read taken; with `wait`, once it has.
bool Channels::Completed(Channel& c, bool wait)
{
    DWORD n = 0;
    if (!GetOverlappedResult(c.from, &c.overlapped, &n, wait ? TRUE : FALSE)) {
        const DWORD error = GetLastError();
        if (error == ERROR_IO_INCOMPLETE)
            return false;
        c.reading = false;
        if (error == ERROR_MORE_DATA)
            Take(c, c.buffer, n);
        else if (error != ERROR_OPERATION_ABORTED)
            CloseEnd(c.from); // the pipe's end: every writer has gone
        return true;
    }
    c.reading = false;
    Take(c, c.buffer, n);
    return true;
}

void Channels::Take(Channel& c, const char* bytes, DWORD n)
{
    if (c.discard || n == 0)
        return;
    if (!c.module) {
        WriteOn(c, std::string(bytes, n));
        return;
    }
    c.partial.append(bytes, n);
    std::string lines;
    for (std::size_t end; (end = c.partial.find('\n')) != std::string::npos; c.partial.erase(0, end + 1)) {
        const std::size_t length = end > 0 && c.partial[end - 1] == '\r' ? end - 1 : end;
        lines += kModuleWrote + c.partial.substr(0, length) + "\n";
    }
    WriteOn(c, lines);
}

void Channels::WriteOn(Channel& c, const std::string& bytes)
{
    std::size_t done = 0;
    while (!c.discard && done < bytes.size()) {
        DWORD n = 0;
        const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        if (c.to != nullptr && c.to != INVALID_HANDLE_VALUE && WriteFile(c.to, bytes.data() + done, size, &n, nullptr)) {
            done += n;
            continue;
        }
        const DWORD error = c.to == nullptr || c.to == INVALID_HANDLE_VALUE ? ERROR_INVALID_HANDLE : GetLastError();
        if (c.out && (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE))
            output_gone_ = true;
        else if (c.out && output_error_ == 0)
            output_error_ = error;
        for (Channel& other : channels_)
            if (other.to == c.to)
                other.discard = true;
    }
}

void Channels::ServeUntil(HANDLE process)
{
    for (;;) {
        HANDLE waits[1 + kMost] = {process};
        Channel* of[1 + kMost] = {nullptr};
        DWORD n = 1;
        for (Channel& c : channels_)
            if (c.reading) {
                of[n] = &c;
                waits[n++] = c.overlapped.hEvent;
            }
        const DWORD which = WaitForMultipleObjects(n, waits, FALSE, INFINITE);
        if (which == WAIT_OBJECT_0 || which >= WAIT_OBJECT_0 + n)
            return; // the session's end, or a wait that cannot be made (then the process is waited for alone)
        Channel& c = *of[which - WAIT_OBJECT_0];
        if (Completed(c, false))
            StartRead(c);
    }
}

void Channels::Finish()
{
    if (!begun_)
        return;
    for (Channel& c : channels_) {
        // Until the pipe is empty, never until its end: a process the job did not hold may keep
        // a writer's end open.
        for (;;) {
            if (c.reading && !Completed(c, false)) {
                DWORD waiting = 0;
                if (!PeekNamedPipe(c.from, nullptr, 0, nullptr, &waiting, nullptr) || waiting == 0)
                    CancelIo(c.from);
                Completed(c, true);
            }
            DWORD waiting = 0;
            if (c.from == nullptr || !PeekNamedPipe(c.from, nullptr, 0, nullptr, &waiting, nullptr) || waiting == 0)
                break;
            StartRead(c);
        }
        if (!c.partial.empty()) // a line the module did not end
            WriteOn(c, kModuleWrote + c.partial + "\n");
        c.partial.clear();
        CloseEnd(c.from);
    }
}

} // namespace plugin_host
