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

namespace plugin_host {

namespace {

// The page the child writes and the parent reads.
struct Shared {
    char stage[512];
    char copy_dir[4096];
    int returned; // the session returned `status`
    int status;
};

Shared* gShared = nullptr;

void CopyText(char* to, std::size_t size, std::string_view text)
{
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(to, text.data(), n);
    to[n] = '\0';
}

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

void EnterStage(std::string_view stage)
{
    if (gShared != nullptr)
        CopyText(gShared->stage, sizeof gShared->stage, stage);
}

void NoteCopyFolder(std::string_view dir)
{
    if (gShared != nullptr)
        CopyText(gShared->copy_dir, sizeof gShared->copy_dir, dir);
}

SessionEnd RunWatched(const std::function<int()>& session)
{
    void* page = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
        return {false, false, session(), {}, {}}; // unwatched: no worse than without a watcher
    Shared* shared = new (page) Shared{};
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        munmap(page, sizeof(Shared));
        return {false, false, session(), {}, {}};
    }
    if (child == 0) {
        gShared = shared;
        const int status = session();
        // Writing the output is the session's too: a closed pipe ends the child here.
        EnterStage("writing the output");
        std::fflush(nullptr);
        shared->status = status;
        shared->returned = 1;
        // What runs at exit (the module stays mapped until then) is still watched.
        EnterStage("the end of the process");
        std::exit(status);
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
        munmap(page, sizeof(Shared));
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
    munmap(page, sizeof(Shared));
    return end;
}

} // namespace plugin_host
