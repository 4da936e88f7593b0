// What the Linux watcher's files (watch_posix.cpp, watch_leftovers.cpp, watch_channels.cpp)
// give each other. Internal to this folder.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "watch_record.h"

namespace plugin_host {

// ---- The processes a session left (watch_leftovers.cpp).

struct Process {
    pid_t pid = 0;
    pid_t ppid = 0;
    pid_t pgrp = 0;
    char state = 0;
    unsigned long long start = 0; // the time it started, in clock ticks since boot: with the
                                  // number, who it is, should the number be taken again
};

// The process of that number as /proc tells it, or nothing once it has gone.
std::optional<Process> ReadProcess(pid_t pid);
pid_t ParentOf(pid_t pid); // 0 when it cannot be told

// Whether this process can be the subreaper of what the session leaves: not under qemu-user.
bool BecomeSubreaper();
// The children the session listed in the record when it returned.
std::vector<Process> ListedChildren(const WatchRecord& record);
// Ends every process the session of process group `group` left running: those of the group,
// the tool's own children, the `listed`, and all their descendants. Each is counted once,
// however long it takes to end, and the tool goes on only once each has; gives how many.
int EndLeftovers(pid_t group, const std::vector<Process>& listed);

// ---- A PID namespace of the session's own, where the system gives one (watch_namespace.cpp).

class SessionNamespace {
public:
    SessionNamespace() = default;
    SessionNamespace(const SessionNamespace&) = delete;
    SessionNamespace& operator=(const SessionNamespace&) = delete;
    ~SessionNamespace();

    // Makes the namespace and starts its init, so that the tool's next child, the session's
    // process, is the namespace's second; false when the system gives none (unshare refused:
    // in qemu-user's multithreaded process unprivileged, where user namespaces are not
    // allowed): nothing is changed then.
    bool Enter();
    // Once the session's process is started: the tool's later children outside the namespace
    // again, where it can go back.
    void Leave();
    bool Had() const { return init_ > 0; }
    // In the session's process: the init's pipes closed, so that their end is the tool's.
    void CloseInSession();
    // Once the session's process has ended: every process left in the namespace killed and
    // awaited, each counted once; gives how many there were.
    int EndAll();
    // Once the session's process is reaped: the init awaited, unless it stays until the tool
    // ends (it could not leave the namespace, whose later processes it is the init of).
    void Finish();

private:
    pid_t init_ = -1;
    int tell_ = -1;  // the tool's end of the pipe to the init: one byte tells it to end all
    int reply_ = -1; // the count comes back here
    int own_ = -1;   // the tool's own PID namespace
    bool left_ = false;
};

// ---- The session's standard output and error, and the module's own output, each a pipe to
// the watcher, which writes them on to its own (watch_channels.cpp).

class Channels {
public:
    Channels() = default;
    Channels(const Channels&) = delete;
    Channels& operator=(const Channels&) = delete;
    ~Channels();

    // False when the pipes cannot be made: the session then runs unwatched.
    bool Make();
    // In the session's process: its standard output and error pointed at their channels, the
    // module's own output handed to the loader (ModuleCodeRuns), the watcher's ends closed.
    void BecomeSessionsEnds(pid_t watcher);
    // In the watcher, once the session's process runs: its ends closed.
    void BecomeWatchersEnds();

    // The descriptors to poll, and what to poll each for, at most kMost.
    static constexpr int kMost = 3;
    int Poll(struct pollfd* fds);
    // After poll: reads what came and writes on what it can, without waiting.
    void Serve(const struct pollfd* fds, int n);
    // Once the session's process and what it left have ended: everything still in the pipes,
    // written on.
    void Finish();

    // The watcher's own standard output is a pipe nobody reads any more.
    bool OutputGone() const { return output_gone_; }
    // Why the watcher could not write its own standard output (errno), or 0.
    int OutputError() const { return output_error_; }

private:
    struct Channel {
        int from = -1;         // the watcher's end
        int into = -1;         // the session's end
        int to = -1;           // the watcher's own descriptor it goes on to
        bool module = false;   // the module's own bytes, each line said as the module's
        bool discard = false;  // where it goes can take no more
        std::string pending;   // read, not yet written on
        std::string partial;   // the module's: a line not yet ended
    };
    bool Read(Channel& c);
    void WriteSome(Channel& c, bool all);
    Channel channels_[kMost];
    bool watching_ = false;
    bool output_gone_ = false;
    int output_error_ = 0;
};

} // namespace plugin_host
