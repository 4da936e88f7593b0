// A watched session on Linux: the session runs in a forked child, which writes its stage into
// a page shared with the parent; the parent waits, and reads the page when the child ended by
// a signal (a crash of the module, or of ld.so while it relocates the module) or by an exit
// that was not the session's (ld.so ends the process with status 127 after a failed
// assertion). The child ends with the parent (PR_SET_PDEATHSIG), and the parent passes the
// interruptions it receives on to the child.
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
#include <sys/stat.h>
#include <sys/syscall.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <sys/wait.h>
#include <unistd.h>

#include "platform.h"
#include "watch.h"
#include "watch_page.h"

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
// watcher takes them with sigtimedwait, together with the session's end (SIGCHLD), so that one
// that comes at any moment, before the session starts or while it runs, is seen by the wait.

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

pid_t ParentOf(pid_t pid);

// Whether a signal was sent by a process of the module's: the session's process, one of its
// group, or a descendant of either (which the tool adopts as their subreaper).
bool SentByTheModule(const siginfo_t& info, pid_t session)
{
    if (info.si_code > 0 || info.si_pid <= 0) // the kernel's own, or a terminal's
        return false;
    const pid_t self = getpid();
    pid_t pid = info.si_pid;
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

// Waits until the session's process has ended, and leaves it unreaped, so that its number,
// and with it its process group's, stays taken until what it left is ended. An interruption
// is passed on; a session still there kGraceMilliseconds later is killed. A session that
// stops, or whose module signals the tool, is killed at once.
Watched WaitFor(pid_t child)
{
    Watched w;
    const sigset_t awaited = Awaited();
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
        timespec left{};
        if (waiting_out) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (ms <= 0) {
                SignalSession(child, SIGKILL);
                waiting_out = false;
                continue;
            }
            left = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
        }
        siginfo_t got{};
        const int signal = sigtimedwait(&awaited, &got, waiting_out ? &left : nullptr);
        if (signal <= 0 || signal == SIGCHLD)
            continue; // the deadline, a child's change, or a signal not awaited: look again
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

// ---- What the session's process starts: in its process group, and, should it leave the
// group (setsid), still a descendant of the tool, which is their subreaper; where nothing can
// be a subreaper (qemu-user), the session's own children as it listed them when it returned.

struct Process {
    pid_t pid = 0;
    pid_t ppid = 0;
    pid_t pgrp = 0;
    char state = 0;
    unsigned long long start = 0; // the time it started, in clock ticks since boot: with the
                                  // number, who it is, should the number be taken again
};

std::optional<Process> ReadProcess(pid_t pid)
{
    char path[64], text[1024] = {};
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    const char* after_name = n > 0 ? std::strrchr(text, ')') : nullptr; // the name may hold anything
    Process p;
    p.pid = pid;
    // state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt cmajflt utime stime
    // cutime cstime priority nice num_threads itrealvalue starttime
    if (after_name == nullptr ||
        std::sscanf(after_name + 1, " %c %d %d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                    &p.state, &p.ppid, &p.pgrp, &p.start) != 4)
        return std::nullopt;
    return p;
}

pid_t ParentOf(pid_t pid)
{
    const std::optional<Process> p = ReadProcess(pid);
    return p ? p->ppid : 0;
}

bool Running(const Process& p)
{
    return p.state != 'Z' && p.state != 'X' && p.state != 'x';
}

bool SameProcess(const Process& a, const Process& b)
{
    return a.pid == b.pid && a.start == b.start;
}

std::vector<Process> RunningProcesses()
{
    std::vector<Process> all;
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return all;
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        if (const std::optional<Process> p = ReadProcess(pid); p && Running(*p))
            all.push_back(*p);
    }
    closedir(proc);
    return all;
}

bool Holds(const std::vector<Process>& list, const Process& p)
{
    return std::any_of(list.begin(), list.end(), [&](const Process& q) { return SameProcess(p, q); });
}

bool HoldsParentOf(const std::vector<Process>& list, const Process& p)
{
    return std::any_of(list.begin(), list.end(), [&](const Process& q) { return q.pid == p.ppid; });
}

// The running processes the module left: those of the session's group, the tool's children
// (the session's own is a zombie by now), the ones the session listed, and every descendant of
// these, to the last.
std::vector<Process> Leftovers(pid_t group, const std::vector<Process>& listed)
{
    const pid_t self = getpid();
    std::vector<Process> all = RunningProcesses(), found;
    for (bool more = true; more;) {
        more = false;
        for (const Process& p : all)
            if (p.pid != self && !Holds(found, p) &&
                (p.pgrp == group || p.ppid == self || Holds(listed, p) || HoldsParentOf(found, p))) {
                found.push_back(p);
                more = true;
            }
    }
    return found;
}

// Kills the process, unless its number is another's by now, and waits until it has ended.
void KillAndAwait(const Process& p)
{
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, p.pid, 0));
    const std::optional<Process> now = ReadProcess(p.pid); // read once the pidfd holds the number
    if (!now || !SameProcess(*now, p) || !Running(*now)) {
        if (fd >= 0)
            close(fd);
        return;
    }
    kill(p.pid, SIGKILL);
    if (fd >= 0) {
        pollfd ended{fd, POLLIN, 0};
        while (poll(&ended, 1, -1) < 0 && errno == EINTR) {
        }
        close(fd);
    } else { // a system without pidfds
        for (std::optional<Process> q; (q = ReadProcess(p.pid)) && SameProcess(*q, p) && Running(*q);)
            usleep(1000);
    }
    waitpid(p.pid, nullptr, WNOHANG); // reaped if it is the tool's own by now
}

// Ends every process the session left, each counted once however long it takes to end, and
// waits until each has; gives how many there were.
int EndLeftovers(pid_t group, const std::vector<Process>& listed)
{
    std::vector<Process> ended;
    for (;;) {
        const std::vector<Process> left = Leftovers(group, listed);
        if (left.empty())
            break;
        kill(-group, SIGKILL); // the group at once, so that none of it forks again meanwhile
        for (const Process& p : left) {
            if (!Holds(ended, p))
                ended.push_back(p);
            KillAndAwait(p);
        }
    }
    return static_cast<int>(ended.size());
}

// The children the session listed in the page when it returned.
std::vector<Process> ListedChildren(const WatchPage& page)
{
    std::vector<Process> listed;
    for (std::int32_t i = 0; i < page.children && i < kListedChildren; ++i) {
        Process p;
        p.pid = page.child_pid[i];
        p.start = page.child_start[i];
        listed.push_back(p);
    }
    return listed;
}

// Whether this process can be the subreaper of what the session leaves: not under qemu-user.
bool BecomeSubreaper()
{
#if defined(__linux__)
    int set = 0;
    return prctl(PR_SET_CHILD_SUBREAPER, 1) == 0 && prctl(PR_GET_CHILD_SUBREAPER, &set) == 0 && set == 1;
#else
    return false;
#endif
}

} // namespace

void ListSessionChildren(WatchPage& page)
{
    page.children = 0;
    DIR* tasks = opendir("/proc/self/task");
    while (const dirent* task = tasks != nullptr ? readdir(tasks) : nullptr) {
        if (task->d_name[0] == '.')
            continue;
        const std::string path = std::string("/proc/self/task/") + task->d_name + "/children";
        FILE* file = std::fopen(path.c_str(), "re");
        for (int pid = 0; file != nullptr && page.children < kListedChildren && std::fscanf(file, "%d", &pid) == 1;)
            if (const std::optional<Process> p = ReadProcess(pid)) {
                page.child_pid[page.children] = pid;
                page.child_start[page.children] = p->start;
                ++page.children;
            }
        if (file != nullptr)
            std::fclose(file);
    }
    if (tasks != nullptr)
        closedir(tasks);
}

namespace {

// ---- The session's process.

// It ends with the tool, should the tool be gone already too; in a process group of its own,
// which the tool ends with it; with the signals as the tool was started with them.
void BecomeSession(pid_t parent, WatchPage* page)
{
    setpgid(0, 0);
    for (int signal : kPassedOn)
        if (sigismember(&gIgnored, signal) != 1)
            std::signal(signal, SIG_DFL);
#if defined(__linux__)
    prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    if (getppid() != parent)
        _exit(128 + SIGKILL);
    AttachWatchPage(page);
    KeepStandardStreams();
    sigprocmask(SIG_SETMASK, &gStartMask, nullptr);
}

// Starts the session's process: -1 when none can be started.
pid_t StartSession(const std::function<int()>& session, WatchPage* page)
{
    std::fflush(nullptr);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        BecomeSession(parent, page);
        const int status = session();
        EndWatchedSession(status);
        std::exit(status); // the module stays mapped until the process ends
    }
    if (child > 0)
        setpgid(child, child); // either of the two may run first
    return child;
}

// Whether the tool's own standard output is a pipe that nobody reads any more.
bool OwnOutputPipeClosed()
{
    struct stat st {};
    pollfd out{1, POLLOUT, 0};
    return fstat(1, &st) == 0 && S_ISFIFO(st.st_mode) && poll(&out, 1, 0) == 1 && (out.revents & POLLERR) != 0;
}

// What the session's end was, from its wait status and what it wrote into the page.
SessionEnd Judge(int wait_status, const WatchPage& page)
{
    SessionEnd end;
    if (WIFEXITED(wait_status) && page.returned != 0 && WEXITSTATUS(wait_status) == (page.status & 0xFF)) {
        end.status = page.status;
        return end;
    }
    end.crashed = true;
    end.stage = page.stage;
    end.after = page.last_stage;
    if (WIFSIGNALED(wait_status)) {
        end.status = 128 + WTERMSIG(wait_status);
        end.how = SignalText(WTERMSIG(wait_status));
    } else {
        end.exited = true;
        end.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 1;
        end.how = "exit status " + std::to_string(end.status);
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
    void* memory = mmap(nullptr, sizeof(WatchPage), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    WatchPage* page = memory != MAP_FAILED ? new (memory) WatchPage{} : nullptr;
    const bool subreaper = BecomeSubreaper(); // what leaves the session's group still comes back here
    std::signal(SIGCHLD, SIG_DFL); // ignored, the system would reap the session before it is judged
    // The folder is made and removed here, so that no end of the session can leave it.
    std::string why;
    const std::string folder = page != nullptr ? MakePrivateFolder(why) : std::string();
    if (page != nullptr)
        std::strncpy(page->copy_dir, folder.c_str(), sizeof page->copy_dir - 1);
    Watched w;
    w.received = TakeWaitingInterruption();
    const pid_t child = page != nullptr && w.received == 0 ? StartSession(session, page) : -1;
    if (child > 0)
        w = WaitFor(child);
    const int left = child > 0 ? EndLeftovers(child, ListedChildren(*page)) : 0;
    const int wait_status = child > 0 ? Reap(child) : 0;
    RemoveFolder(folder);
    if (w.received == 0)
        w.received = TakeWaitingInterruption(); // one that came while what was left was ended
    if (w.received != 0) {
        ReportInterruption(w.received);
        EndBy(w.received);
    }
    ReportLeftovers(left, subreaper ? nullptr
                                    : "without a subreaper here, one that left its process group after its parent "
                                      "ended cannot be found");
    if (child < 0) { // unwatched: no worse than without a watcher
        sigprocmask(SIG_SETMASK, &gStartMask, nullptr);
        return {false, false, session(), {}, {}};
    }
    SessionEnd end = Judge(wait_status, *page);
    munmap(memory, sizeof(WatchPage));
    if (w.sent_by_module != 0) {
        end.crashed = true;
        end.cause = "the module sent " + SignalText(w.sent_by_module) + " to plugin-host; its session was ended";
    } else if (w.stopped != 0) {
        end.crashed = true;
        end.cause = "the module stopped its process (" + SignalText(w.stopped) + "); it was ended";
    }
    if (WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == SIGPIPE && OwnOutputPipeClosed())
        EndBy(SIGPIPE); // the reader of the tool's output went away: quietly, as any tool ends then
    return end;
}

} // namespace plugin_host
