// The channels of a watched session on Linux: what the session writes (the report on its
// standard output, the tool's lines on its standard error) and what the module writes of its
// own, each through a pipe of the watcher's, which writes them on to its own standard output
// and error. The caller's descriptors are then the watcher's alone: what the module does to its
// process's descriptors (closes them, points them elsewhere, sets O_NONBLOCK) cannot reach them,
// nor keep the watcher's lines from being written.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "platform.h"
#include "watch_posix.h"

namespace plugin_host {

namespace {

constexpr char kModuleWrote[] = "plugin-host: the module wrote: ";
constexpr std::size_t kPiece = 4096; // at most what a pipe that polls writable takes at once

void CloseEnd(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

} // namespace

Channels::~Channels()
{
    for (Channel& c : channels_) {
        CloseEnd(c.from);
        CloseEnd(c.into);
    }
}

bool Channels::Make()
{
    const int to[kMost] = {1, 2, 2};
    for (int i = 0; i < kMost; ++i) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            return false;
        channels_[i].from = ends[0];
        channels_[i].into = ends[1];
        channels_[i].to = to[i];
    }
    channels_[2].module = true;
    return true;
}

void Channels::BecomeSessionsEnds(pid_t watcher)
{
    dup2(channels_[0].into, 1);
    dup2(channels_[1].into, 2);
    std::string again[kMost];
    for (int i = 0; i < kMost; ++i)
        again[i] = "/proc/" + std::to_string(watcher) + "/fd/" + std::to_string(channels_[i].into);
    // Out of the way of the numbers a module is likely to close or take.
    UseModuleOutput(fcntl(channels_[2].into, F_DUPFD_CLOEXEC, 10), again);
    for (Channel& c : channels_) {
        CloseEnd(c.from);
        CloseEnd(c.into);
    }
}

void Channels::BecomeWatchersEnds()
{
    // The session's ends stay open here too, for the session to open again through /proc: so
    // the watcher reads until a pipe is empty, never until its end.
    for (Channel& c : channels_)
        fcntl(c.from, F_SETFL, fcntl(c.from, F_GETFL) | O_NONBLOCK); // the watcher's own end
    watching_ = true;
    std::signal(SIGPIPE, SIG_IGN); // a reader of its output that went away is told by EPIPE
}

int Channels::Poll(pollfd* fds)
{
    int n = 0;
    for (const Channel& c : channels_) {
        if (!c.pending.empty())
            fds[n++] = {c.to, POLLOUT, 0};
        else if (c.from >= 0)
            fds[n++] = {c.from, POLLIN, 0};
    }
    return n;
}

// Takes what the pipe holds: false once it is empty for now, or at its end.
bool Channels::Read(Channel& c)
{
    char buffer[65536];
    const ssize_t n = c.from >= 0 ? read(c.from, buffer, sizeof buffer) : 0;
    if (n < 0)
        return errno == EINTR;
    if (n == 0) {
        CloseEnd(c.from);
        if (!c.partial.empty())
            c.pending += kModuleWrote + c.partial + "\n";
        c.partial.clear();
        return false;
    }
    if (c.discard)
        return true;
    if (!c.module) {
        c.pending.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    c.partial.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = c.partial.find('\n')) != std::string::npos; c.partial.erase(0, end + 1))
        c.pending += kModuleWrote + c.partial.substr(0, end + 1);
    return true;
}

void Channels::WriteSome(Channel& c, bool all)
{
    while (!c.pending.empty()) {
        const ssize_t n = write(c.to, c.pending.data(), all ? c.pending.size() : std::min(c.pending.size(), kPiece));
        if (n > 0) {
            c.pending.erase(0, static_cast<std::size_t>(n));
            if (!all)
                return;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) { // the caller's descriptor does not wait: wait for it here
            if (!all)
                return;
            pollfd ready{c.to, POLLOUT, 0};
            poll(&ready, 1, -1);
            continue;
        }
        if (c.to == 1 && errno == EPIPE)
            output_gone_ = true;
        else if (c.to == 1 && output_error_ == 0)
            output_error_ = errno;
        for (Channel& other : channels_)
            if (other.to == c.to) {
                other.discard = true;
                other.pending.clear();
            }
        return;
    }
}

void Channels::Serve(const pollfd* fds, int n)
{
    for (int i = 0; i < n; ++i) {
        if (fds[i].revents == 0)
            continue;
        for (Channel& c : channels_) {
            if (!c.pending.empty() && fds[i].fd == c.to && fds[i].events == POLLOUT)
                WriteSome(c, false);
            else if (c.pending.empty() && fds[i].fd == c.from)
                Read(c);
        }
    }
}

void Channels::Finish()
{
    for (Channel& c : channels_) {
        if (!watching_) // no session took its ends: nothing was written
            continue;
        while (Read(c)) {
        }
        if (!c.partial.empty() && !c.discard) // its end is held by a process nothing could find
            c.pending += kModuleWrote + c.partial + "\n";
        c.partial.clear();
        WriteSome(c, true);
        CloseEnd(c.from);
    }
}

} // namespace plugin_host
