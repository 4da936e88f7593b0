// What the Windows watcher's files (watch_windows.cpp, watch_windows_channels.cpp) give each
// other. Internal to this folder.
#pragma once

#include <string>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace plugin_host {

// The session's standard output and error, and the module's own output, each a pipe to the
// watcher, which writes them on to its own standard output and error: the caller's handles are
// the watcher's alone, and what the module prints is said as the module's.
class Channels {
public:
    Channels() = default;
    Channels(const Channels&) = delete;
    Channels& operator=(const Channels&) = delete;
    ~Channels();

    // False when the pipes cannot be made: the session then runs unwatched.
    bool Make();
    // The ends the session's process inherits: 0 its standard output, 1 its standard error, 2
    // the module's own output.
    HANDLE SessionsEnd(int i) const { return channels_[i].into; }
    // In the watcher, once the session's process runs: its copies of the session's ends closed,
    // and the first reads begun.
    void Begin();
    // Serves the pipes until `process` has ended.
    void ServeUntil(HANDLE process);
    // Once the session's process and what it left have ended: everything still in the pipes,
    // written on. What a process outside the job writes later is not waited for.
    void Finish();

    // The watcher's own standard output is a pipe nobody reads any more.
    bool OutputGone() const { return output_gone_; }
    // Why the watcher could not write its own standard output (the system's error), or 0.
    DWORD OutputError() const { return output_error_; }

    static constexpr int kMost = 3;

private:
    struct Channel {
        HANDLE from = nullptr; // the watcher's end, read overlapped
        HANDLE into = nullptr; // the session's end
        HANDLE to = nullptr;   // the watcher's own handle it goes on to
        bool out = false;      // `to` is the watcher's standard output
        bool module = false;   // the module's own bytes, each line said as the module's
        bool discard = false;  // where it goes can take no more
        bool reading = false;  // a read is under way
        OVERLAPPED overlapped{};
        char buffer[65536];
        std::string partial; // the module's: a line not yet ended
    };
    void StartRead(Channel& c);
    bool Completed(Channel& c, bool wait);
    void Take(Channel& c, const char* bytes, DWORD n);
    void WriteOn(Channel& c, const std::string& bytes);
    Channel channels_[kMost];
    bool begun_ = false;
    bool output_gone_ = false;
    DWORD output_error_ = 0;
};

} // namespace plugin_host
