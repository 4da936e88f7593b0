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

#include <sys/mman.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <sys/wait.h>
#include <unistd.h>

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
    };
    std::string text = "signal " + std::to_string(signal);
    for (const auto& [number, name] : kNames)
        if (number == signal)
            text = name;
    if (const char* what = strsignal(signal))
        text += std::string(" (") + what + ")";
    return text;
}

// ---- Interruptions: the parent passes them on to the session and ends by them afterwards.

constexpr int kPassedOn[] = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t gReceived = 0;
volatile pid_t gChild = 0;

void PassOn(int signal)
{
    gReceived = signal;
    if (gChild > 0)
        kill(gChild, signal);
}

void SetHandlers(void (*handler)(int), sigset_t* blocked)
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (int signal : kPassedOn) {
        sigaction(signal, &action, nullptr);
        if (blocked != nullptr)
            sigaddset(blocked, signal);
    }
}

// Waits for the session's process. After an interruption it has a moment to end by the
// signal passed on; one that ignores it is killed.
int WaitFor(pid_t child)
{
    int status = 0;
    for (int polls = 0;;) {
        const bool interrupted = gReceived != 0;
        const pid_t r = waitpid(child, &status, interrupted ? WNOHANG : 0);
        if (r == child)
            return status;
        if (r < 0 && errno != EINTR)
            return 0;
        if (r == 0 && ++polls > 200)
            kill(child, SIGKILL);
        if (r == 0)
            usleep(10000);
    }
}

// The session's process: it ends with the parent, should the parent be gone already too.
void EndWithParent(pid_t parent)
{
#if defined(__linux__)
    prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    if (getppid() != parent)
        _exit(128 + SIGKILL);
}

} // namespace

SessionEnd RunWatched(const std::function<int()>& session)
{
    void* page = mmap(nullptr, sizeof(WatchPage), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
        return {false, false, session(), {}, {}}; // unwatched: no worse than without a watcher
    WatchPage* shared = new (page) WatchPage{};
    sigset_t blocked, before;
    sigemptyset(&blocked);
    SetHandlers(PassOn, &blocked);
    // The folder is made and removed here, so that no end of the session can leave it.
    std::string why;
    const std::string folder = MakePrivateFolder(why);
    std::strncpy(shared->copy_dir, folder.c_str(), sizeof shared->copy_dir - 1);
    std::fflush(nullptr);
    sigprocmask(SIG_BLOCK, &blocked, &before); // no interruption between the fork and gChild
    const pid_t parent = getpid();
    const pid_t child = gReceived != 0 ? -1 : fork();
    if (child == 0) {
        SetHandlers(SIG_DFL, nullptr);
        sigprocmask(SIG_SETMASK, &before, nullptr);
        EndWithParent(parent);
        AttachWatchPage(shared);
        const int status = session();
        EndWatchedSession(status);
        std::exit(status); // the module stays mapped until the process ends
    }
    gChild = child;
    sigprocmask(SIG_SETMASK, &before, nullptr);

    const int wait_status = child > 0 ? WaitFor(child) : 0;
    gChild = 0;
    RemoveFolder(folder);
    SetHandlers(SIG_DFL, nullptr);
    if (gReceived != 0) {
        // As a tool ends on an interruption: by the same signal, which the shell sees as 128 + N.
        munmap(page, sizeof(WatchPage));
        ReportInterruption(gReceived);
        std::raise(gReceived);
        return {false, false, 128 + gReceived, {}, {}};
    }
    if (child < 0) {
        munmap(page, sizeof(WatchPage));
        return {false, false, session(), {}, {}};
    }
    SessionEnd end;
    if (WIFEXITED(wait_status) && shared->returned != 0 && WEXITSTATUS(wait_status) == (shared->status & 0xFF)) {
        end.status = shared->status;
    } else if (WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == SIGPIPE) {
        // The reader went away: end as any tool ends then, quietly.
        munmap(page, sizeof(WatchPage));
        std::signal(SIGPIPE, SIG_DFL);
        std::raise(SIGPIPE);
        end.status = 128 + SIGPIPE;
        return end;
    } else {
        end.crashed = true;
        end.stage = shared->stage;
        end.after = shared->last_stage;
        if (WIFSIGNALED(wait_status)) {
            end.status = 128 + WTERMSIG(wait_status);
            end.how = SignalText(WTERMSIG(wait_status));
        } else {
            end.exited = true;
            end.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 1;
            end.how = "exit status " + std::to_string(end.status);
        }
    }
    munmap(page, sizeof(WatchPage));
    return end;
}

} // namespace plugin_host
