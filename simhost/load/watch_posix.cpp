// A watched session on Linux: the session runs in a forked child, which writes its stage into
// a page shared with the parent; the parent waits, and reads the page when the child ended by
// a signal (a crash of the module, or of ld.so while it relocates the module) or by an exit
// that was not the session's (ld.so ends the process with status 127 after a failed
// assertion).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>

#include <sys/mman.h>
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

} // namespace

SessionEnd RunWatched(const std::function<int()>& session)
{
    void* page = mmap(nullptr, sizeof(WatchPage), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
        return {false, false, session(), {}, {}}; // unwatched: no worse than without a watcher
    WatchPage* shared = new (page) WatchPage{};
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        munmap(page, sizeof(WatchPage));
        return {false, false, session(), {}, {}};
    }
    if (child == 0) {
        AttachWatchPage(shared);
        const int status = session();
        EndWatchedSession(status);
        std::exit(status); // the module stays mapped until the process ends
    }

    int wait_status = 0;
    while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
    }
    if (shared->copy_dir[0] != '\0') {
        std::error_code ec;
        std::filesystem::remove_all(shared->copy_dir, ec);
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
