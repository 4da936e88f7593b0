// A watched session on Linux: the session runs in a forked child, which writes its stage into
// a record shared with the parent; the parent waits, and reads the record when the child ended by
// a signal (a crash of the module, or of ld.so while it relocates the module) or by an exit
// that was not the session's (ld.so ends the process with status 127 after a failed
// assertion). The child ends with the parent (PR_SET_PDEATHSIG), and so does all it started where
// it runs in a PID namespace of its own (watch_namespace.cpp); the parent writes on what the
// child writes (watch_channels.cpp), passes on the interruptions it receives, and ends what the
// child left (the namespace's init, or else watch_leftovers.cpp).
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <optional>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <sys/wait.h>
#include <unistd.h>

#include "platform.h"
#include "watch.h"
#include "watch_record.h"
#include "watch_posix.h"

namespace plugin_host {

namespace {

std::string SignalText(int signal)
{
    static const std::pair<int, const char*> kNames[] = {
        {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"},   {SIGILL, "SIGILL"},   {SIGFPE, "SIGFPE"},
        {SIGABRT, "SIGABRT"}, {SIGTRAP, "SIGTRAP"}, {SIGSYS, "SIGSYS"},   {SIGKILL, "SIGKILL"},
        {SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"},   {SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"},
        {SIGPIPE, "SIGPIPE"}, {SIGHUP, "SIGHUP"},   {SIGQUIT, "SIGQUIT"}, {SIGUSR1, "SIGUSR1"},
        {SIGUSR2, "SIGUSR2"}, {SIGALRM, "SIGALRM"}, {SIGSTOP, "SIGSTOP"}, {SIGTSTP, "SIGTSTP"},
        {SIGTTIN, "SIGTTIN"}, {SIGTTOU, "SIGTTOU"},
    };
    std::string text = "signal " + std::to_string(signal);
    for (const auto& [number, name] : kNames)
        if (number == signal)
            text = name;
    if (const char* what = strsignal(signal))
        text += std::string(" (") + what + ")";
    return text;
}

// ---- Interruptions: blocked from the start of main and never handled by a handler; the
// watcher reads them from a signalfd, polled together with the session's end (SIGCHLD) and its
// channels, so that one that comes at any moment, before the session starts or while it runs,
// is seen by the wait.

constexpr int kPassedOn[] = {SIGINT, SIGTERM, SIGHUP};
// How long a session has to end after an interruption passed on, before it is killed.
constexpr int kGraceMilliseconds = 2000;

sigset_t gStartMask; // the mask the tool was started with, which the session gets back
sigset_t gIgnored;   // the interruptions its starter had it ignore (nohup: SIGHUP), which stay so

sigset_t Interruptions()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kPassedOn)
        sigaddset(&set, signal);
    return set;
}

// What the watcher waits for: the interruptions not ignored, and a child's change of state.
sigset_t Awaited()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kPassedOn)
        if (sigismember(&gIgnored, signal) != 1)
            sigaddset(&set, signal);
    sigaddset(&set, SIGCHLD);
    return set;
}

// An interruption already waiting, taken without waiting: its number, or 0.
int TakeWaitingInterruption()
{
    sigset_t set = Awaited();
    sigdelset(&set, SIGCHLD);
    const timespec now{0, 0};
    siginfo_t info{};
    const int signal = sigtimedwait(&set, &info, &now);
    return signal > 0 ? signal : 0;
}

void SignalSession(pid_t session, int signal)
{
    kill(-session, signal); // its group, and the process itself should it have left the group
    kill(session, signal);
}

// Whether a signal was sent by a process of the module's: the session's process, one of its
// group, or a descendant of either (which the tool adopts as their subreaper).
bool SentByTheModule(const signalfd_siginfo& info, pid_t session)
{
    if (info.ssi_code > 0 || info.ssi_pid == 0) // the kernel's own, or a terminal's
        return false;
    const pid_t self = getpid();
    pid_t pid = static_cast<pid_t>(info.ssi_pid);
    for (int depth = 0; depth < 4096 && pid > 1 && pid != self; ++depth) {
        if (pid == session || getpgid(pid) == session)
            return true;
        const pid_t parent = ParentOf(pid);
        if (parent == self)
            return true; // only the session and what it left have the tool as their parent
        pid = parent;
    }
    return false;
}

struct Watched {
    int received = 0;        // an interruption the tool received and passed on
    int sent_by_module = 0;  // a signal the module sent to the tool, which ended the session
    int stopped = 0;         // the signal that stopped the session's process, which ended it
};

using Clock = std::chrono::steady_clock;

// The interruptions and SIGCHLD, blocked since main began, as a descriptor to poll: -1 when
// none can be made.
int SignalDescriptor()
{
    const sigset_t awaited = Awaited();
    return signalfd(-1, &awaited, SFD_CLOEXEC | SFD_NONBLOCK);
}

// Waits until the session's process has ended, and leaves it unreaped, so that its number,
// and with it its process group's, stays taken until what it left is ended; writes on what the
// session writes meanwhile. An interruption is passed on; a session still there
// kGraceMilliseconds later is killed. A session that stops, or whose module signals the tool,
// is killed at once. Each is waited for together, so none can come unseen between two looks.
Watched WaitFor(pid_t child, int signals, Channels& channels)
{
    Watched w;
    bool waiting_out = false; // the grace after an interruption runs, until `deadline`
    Clock::time_point deadline{};
    for (;;) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WSTOPPED | WNOHANG | WNOWAIT) != 0)
            return w; // not the tool's child: nothing to wait for
        if (info.si_pid == child && info.si_code != CLD_STOPPED && info.si_code != CLD_TRAPPED)
            return w;
        if (info.si_pid == child && w.stopped == 0) {
            w.stopped = info.si_status;
            SignalSession(child, SIGKILL);
        }
        int timeout = -1;
        if (waiting_out) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (ms <= 0) {
                SignalSession(child, SIGKILL);
                waiting_out = false;
                continue;
            }
            timeout = static_cast<int>(ms);
        }
        pollfd fds[1 + Channels::kMost];
        fds[0] = {signals, POLLIN, 0};
        const int n = 1 + channels.Poll(fds + 1);
        if (poll(fds, static_cast<nfds_t>(n), timeout) <= 0)
            continue;
        channels.Serve(fds + 1, n - 1);
        if (channels.OutputGone())
            SignalSession(child, SIGKILL); // nobody reads what it would write
        for (signalfd_siginfo got{}; read(signals, &got, sizeof got) == static_cast<ssize_t>(sizeof got);) {
            const int signal = static_cast<int>(got.ssi_signo);
            if (signal == SIGCHLD)
                continue; // looked at again above
            if (SentByTheModule(got, child)) {
                if (w.sent_by_module == 0 && w.received == 0)
                    w.sent_by_module = signal;
                SignalSession(child, SIGKILL);
                continue;
            }
            if (w.received == 0) {
                w.received = signal;
                waiting_out = true;
                deadline = Clock::now() + std::chrono::milliseconds(kGraceMilliseconds);
            }
            SignalSession(child, signal);
            SignalSession(child, SIGCONT); // a stopped process takes the signal only once it runs
        }
    }
}

// Reaps the session's process, and then any process that ended on the tool's hands.
int Reap(pid_t child)
{
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    return status;
}

} // namespace

namespace {

// ---- The session's process.

// It ends with the tool, should the tool be gone already too; in a process group of its own,
// which the tool ends with it; with the signals as the tool was started with them.
void BecomeSession(pid_t parent, WatchRecord* record, Channels& channels, int signals, SessionNamespace& ns)
{
    setpgid(0, 0);
    close(signals);
    ns.CloseInSession();
    channels.BecomeSessionsEnds(parent);
    for (int signal : kPassedOn)
        if (sigismember(&gIgnored, signal) != 1)
            std::signal(signal, SIG_DFL);
#if defined(__linux__)
    prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    if (!ns.Had() && getppid() != parent) // in a namespace the parent is out of sight, and its init
        _exit(128 + SIGKILL);                // ends the session with the tool
    AttachWatchRecord(record);
    KeepStandardStreams();
    sigprocmask(SIG_SETMASK, &gStartMask, nullptr);
}

// Starts the session's process: -1 when none can be started.
pid_t StartSession(const std::function<int()>& session, WatchRecord* record, Channels& channels, int signals,
                   SessionNamespace& ns)
{
    std::fflush(nullptr);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        BecomeSession(parent, record, channels, signals, ns);
        const int status = session();
        EndWatchedSession(status);
        std::exit(status); // the module stays mapped until the process ends
    }
    if (ns.Had())
        ns.Leave();
    if (child > 0) {
        setpgid(child, child); // either of the two may run first
        channels.BecomeWatchersEnds();
    }
    return child;
}

// Whether the tool's own standard output is a pipe that nobody reads any more.
bool OwnOutputPipeClosed()
{
    struct stat st {};
    pollfd out{1, POLLOUT, 0};
    return fstat(1, &st) == 0 && S_ISFIFO(st.st_mode) && poll(&out, 1, 0) == 1 && (out.revents & POLLERR) != 0;
}

// What the session's end was, from its wait status and what it wrote into the record.
SessionEnd Judge(int wait_status, const WatchRecord& record)
{
    SessionEnd end;
    if (WIFEXITED(wait_status) && record.returned != 0 && WEXITSTATUS(wait_status) == (record.status & 0xFF)) {
        end.status = record.status;
        return end;
    }
    end.crashed = true;
    end.stage = record.stage;
    end.after = record.last_stage;
    if (WIFSIGNALED(wait_status)) {
        end.status = 128 + WTERMSIG(wait_status);
        end.how = SignalText(WTERMSIG(wait_status));
    } else {
        end.exited = true;
        end.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 1;
        end.how = "exit status " + std::to_string(end.status);
        // The host's own code ends the session's process only once the session has returned:
        // an exit while it was outside any stage of the module's came from the module all the same.
        if (end.stage.empty() && !end.after.empty())
            end.cause = "after " + end.after + ", the module ended the process with status " +
                        std::to_string(end.status) + ", outside its calls (from a thread of its own)";
    }
    return end;
}

// As a tool ends on an interruption, or on a reader of its output that went away: by the same
// signal, which the shell sees as 128 + N.
void EndBy(int signal)
{
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(signal);
    _exit(128 + signal);
}

} // namespace

void HoldInterruptions()
{
    sigset_t held = Interruptions();
    sigaddset(&held, SIGCHLD);
    sigprocmask(SIG_BLOCK, &held, &gStartMask);
    sigemptyset(&gIgnored);
    for (int signal : kPassedOn) {
        struct sigaction now {};
        if (sigaction(signal, nullptr, &now) == 0 && now.sa_handler == SIG_IGN)
            sigaddset(&gIgnored, signal);
    }
}

SessionEnd RunWatched(const std::function<int()>& session)
{
    void* memory = mmap(nullptr, sizeof(WatchRecord), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    WatchRecord* record = memory != MAP_FAILED ? new (memory) WatchRecord{} : nullptr;
    const bool subreaper = BecomeSubreaper(); // what leaves the session's group still comes back here
    std::signal(SIGCHLD, SIG_DFL); // ignored, the system would reap the session before it is judged
    struct sigaction pipe_before {};
    sigaction(SIGPIPE, nullptr, &pipe_before);
    Channels channels;
    const int signals = record != nullptr && channels.Make() ? SignalDescriptor() : -1;
    // The folder is made and removed here, so that no end of the session can leave it.
    std::string why;
    const std::string folder = signals >= 0 ? MakePrivateFolder(why) : std::string();
    if (record != nullptr)
        std::strncpy(record->copy_dir, folder.c_str(), sizeof record->copy_dir - 1);
    Watched w;
    w.received = TakeWaitingInterruption();
    SessionNamespace ns; // where the system gives one; else the process group, the subreaper and /proc
    if (signals >= 0 && w.received == 0)
        ns.Enter();
    const pid_t child = signals >= 0 && w.received == 0 ? StartSession(session, record, channels, signals, ns) : -1;
    if (child > 0)
        w = WaitFor(child, signals, channels);
    const int left = ns.Had() ? ns.EndAll() : child > 0 ? EndLeftovers(child, ListedChildren(*record)) : 0;
    const int wait_status = child > 0 ? Reap(child) : 0;
    ns.Finish();
    if (signals >= 0)
        close(signals);
    channels.Finish();
    RemoveFolder(folder);
    if (w.received == 0)
        w.received = TakeWaitingInterruption(); // one that came while what was left was ended
    if (w.received != 0) {
        ReportInterruption(w.received);
        EndBy(w.received);
    }
    ReportLeftovers(left, ns.Had() || subreaper ? nullptr
                                    : "without a PID namespace or a subreaper here, one that left its process "
                                      "group after its parent ended cannot be found");
    if (channels.OutputGone())
        EndBy(SIGPIPE); // the reader of the tool's output went away: quietly, as any tool ends then
    sigaction(SIGPIPE, &pipe_before, nullptr);
    if (child < 0) { // unwatched: no worse than without a watcher
        sigprocmask(SIG_SETMASK, &gStartMask, nullptr);
        return {false, false, session(), {}, {}};
    }
    SessionEnd end = Judge(wait_status, *record);
    munmap(memory, sizeof(WatchRecord));
    if (w.sent_by_module != 0) {
        end.crashed = true;
        end.cause = "the module sent " + SignalText(w.sent_by_module) + " to plugin-host; its session was ended";
    } else if (w.stopped != 0) {
        end.crashed = true;
        end.cause = "the module stopped its process (" + SignalText(w.stopped) + "); it was ended";
    }
    if (!end.crashed && channels.OutputError() != 0) {
        std::fprintf(stderr, "plugin-host: cannot write the output: %s\n", std::strerror(channels.OutputError()));
        end.status = 1;
    }
    if (WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == SIGPIPE && OwnOutputPipeClosed())
        EndBy(SIGPIPE);
    return end;
}

} // namespace plugin_host
