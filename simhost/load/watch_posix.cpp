// A watched session on Linux: the session runs in a forked child, which writes its stage into
// a page shared with the parent; the parent waits, and reads the page when the child ended by
// a signal (a crash of the module, or of ld.so while it relocates the module) or by an exit
// that was not the session's (ld.so ends the process with status 127 after a failed
// assertion). The child ends with the parent (PR_SET_PDEATHSIG), and the parent passes the
// interruptions it receives on to the child.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <vector>

#include <dirent.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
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
    };
    std::string text = "signal " + std::to_string(signal);
    for (const auto& [number, name] : kNames)
        if (number == signal)
            text = name;
    if (const char* what = strsignal(signal))
        text += std::string(" (") + what + ")";
    return text;
}

// ---- Interruptions: held from the start of main, then passed on to the session (its whole
// process group) and ending the tool afterwards.

constexpr int kPassedOn[] = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t gReceived = 0;
volatile pid_t gChild = 0;

void PassOn(int signal)
{
    gReceived = signal;
    if (gChild > 0)
        kill(-gChild, signal);
}

sigset_t Interruptions()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kPassedOn)
        sigaddset(&set, signal);
    return set;
}

// The interruptions the tool's starter had it ignore (nohup: SIGHUP), which stay ignored.
sigset_t gIgnored;

void SetHandlers(void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (int signal : kPassedOn)
        if (sigismember(&gIgnored, signal) != 1)
            sigaction(signal, &action, nullptr);
}

// Waits until the session's process has ended, and leaves it unreaped, so that its number,
// and with it its process group's, stays taken until what it left is ended. After an
// interruption it has a moment to end by the signal passed on; one that ignores it is killed.
void WaitFor(pid_t child)
{
    for (int polls = 0;;) {
        siginfo_t info{};
        const int r = waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT | (gReceived != 0 ? WNOHANG : 0));
        if (r == 0 && info.si_pid == child)
            return;
        if (r < 0 && errno != EINTR)
            return;
        if (r == 0 && ++polls > 200)
            kill(-child, SIGKILL);
        if (r == 0)
            usleep(10000);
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
// group (setsid), still a descendant of the tool, which is their subreaper.

// The processes of the session's group and the tool's own children, from /proc: the ones
// the module left once the session's process has gone.
std::vector<pid_t> Leftovers(pid_t group)
{
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return found;
    const pid_t self = getpid();
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        char path[64], text[512] = {};
        std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
        FILE* stat = pid > 0 ? std::fopen(path, "r") : nullptr;
        if (stat == nullptr)
            continue;
        const std::size_t n = std::fread(text, 1, sizeof text - 1, stat);
        std::fclose(stat);
        text[n] = '\0';
        const char* after_name = std::strrchr(text, ')'); // the name may hold anything
        int ppid = 0, pgrp = 0;
        char state = 0;
        if (after_name != nullptr && std::sscanf(after_name + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 &&
            state != 'Z' && (pgrp == group || ppid == self))
            found.push_back(pid);
    }
    closedir(proc);
    return found;
}

// Ends every process the session left and reaps it; gives how many there were.
int EndLeftovers(pid_t group)
{
    int ended = 0;
    for (int round = 0; round < 100; ++round) {
        const std::vector<pid_t> left = Leftovers(group);
        kill(-group, SIGKILL);
        for (pid_t pid : left) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0); // a child of the tool's by now, or of one it just ended
        }
        ended += static_cast<int>(left.size());
        if (left.empty())
            break;
        usleep(1000);
    }
    return ended;
}

// ---- The session's process.

// It ends with the tool, should the tool be gone already too; in a process group of its own,
// which the tool ends with it.
void BecomeSession(pid_t parent, const sigset_t& before, WatchPage* page)
{
    setpgid(0, 0);
    SetHandlers(SIG_DFL);
    sigprocmask(SIG_SETMASK, &before, nullptr);
#if defined(__linux__)
    prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    if (getppid() != parent)
        _exit(128 + SIGKILL);
    AttachWatchPage(page);
    KeepStandardStreams();
}

// Starts the session's process, unless an interruption came first: -1 then, or when no
// process can be started.
pid_t StartSession(const std::function<int()>& session, WatchPage* page)
{
    const sigset_t interruptions = Interruptions();
    sigset_t before;
    std::fflush(nullptr);
    sigprocmask(SIG_BLOCK, &interruptions, &before); // no interruption between the fork and gChild
    for (int signal : kPassedOn)
        sigdelset(&before, signal);
    const pid_t parent = getpid();
    const pid_t child = gReceived != 0 ? -1 : fork();
    if (child == 0) {
        BecomeSession(parent, before, page);
        const int status = session();
        EndWatchedSession(status);
        std::exit(status); // the module stays mapped until the process ends
    }
    if (child > 0)
        setpgid(child, child); // either of the two may run first
    gChild = child;
    sigprocmask(SIG_SETMASK, &before, nullptr);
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
    const sigset_t interruptions = Interruptions();
    sigprocmask(SIG_BLOCK, &interruptions, nullptr);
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
#if defined(__linux__)
    prctl(PR_SET_CHILD_SUBREAPER, 1); // what leaves the session's group still comes back here
#endif
    SetHandlers(PassOn);
    const sigset_t interruptions = Interruptions();
    sigprocmask(SIG_UNBLOCK, &interruptions, nullptr); // held since main began: taken now
    // The folder is made and removed here, so that no end of the session can leave it.
    std::string why;
    const std::string folder = page != nullptr ? MakePrivateFolder(why) : std::string();
    if (page != nullptr)
        std::strncpy(page->copy_dir, folder.c_str(), sizeof page->copy_dir - 1);
    const pid_t child = page != nullptr ? StartSession(session, page) : -1;
    if (child > 0)
        WaitFor(child);
    const int left = child > 0 ? EndLeftovers(child) : 0;
    const int wait_status = child > 0 ? Reap(child) : 0;
    gChild = 0;
    RemoveFolder(folder);
    SetHandlers(SIG_DFL);
    if (gReceived != 0) {
        ReportInterruption(gReceived);
        EndBy(gReceived);
    }
    ReportLeftovers(left);
    if (child < 0) // unwatched: no worse than without a watcher
        return {false, false, session(), {}, {}};
    const SessionEnd end = Judge(wait_status, *page);
    munmap(memory, sizeof(WatchPage));
    if (WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == SIGPIPE && OwnOutputPipeClosed())
        EndBy(SIGPIPE); // the reader of the tool's output went away: quietly, as any tool ends then
    return end;
}

} // namespace plugin_host
