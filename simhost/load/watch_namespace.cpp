// A PID namespace of the session's own, on Linux where the system gives one: the tool's first
// child in it is the namespace's init, which only reaps until the tool tells it the session
// has ended, then kills every process left in the namespace and counts each as it reaps it.
// The session is the second, still the tool's own child (not pid 1, whose signals without a
// handler the system ignores). Whatever ends the tool, SIGKILL included, ends the init (its
// parent-death signal, or the end of the pipe the tool holds), and the system then ends every
// process of the namespace: nothing the module starts can outlive the tool, nor leave it.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include "watch_posix.h"

namespace plugin_host {

namespace {

constexpr char kEnd = 'e';  // end every process, tell how many, and end
constexpr char kStay = 's'; // the same, then stay until the tool ends: it cannot leave the namespace

bool WriteText(const char* path, const std::string& text)
{
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool done = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return done;
}

// As root a PID namespace alone; otherwise within a user namespace that maps the tool's own
// user and group to themselves, so that its files stay its own.
bool Unshare(bool& own_user)
{
    own_user = false;
    if (unshare(CLONE_NEWPID) == 0)
        return true;
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0)
        return false; // in a multithreaded process (qemu-user), or where user namespaces are not allowed
    own_user = true;
    WriteText("/proc/self/setgroups", "deny");
    WriteText("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n");
    WriteText("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n");
    return true;
}

// Every descriptor but the two closed: the init holds none of the caller's, nor the session's.
void CloseAllBut(int a, int b)
{
    std::vector<int> open;
    if (DIR* fds = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(fds)) {
            const int fd = std::atoi(entry->d_name);
            if (entry->d_name[0] != '.' && fd != a && fd != b && fd != dirfd(fds))
                open.push_back(fd);
        }
        closedir(fds);
    }
    for (int fd : open)
        close(fd);
}

// The namespace's init: reaps until told, or until the tool is gone; then kills every other
// process of the namespace (the session's own is the tool's to reap) and counts them.
[[noreturn]] void BeInit(int tell, int reply)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    CloseAllBut(tell, reply);
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    sigprocmask(SIG_BLOCK, &chld, nullptr);
    const int reaped = signalfd(-1, &chld, SFD_CLOEXEC | SFD_NONBLOCK);
    char told = 0;
    while (told == 0) {
        pollfd fds[2] = {{tell, POLLIN, 0}, {reaped, POLLIN, 0}};
        if (poll(fds, reaped >= 0 ? 2 : 1, -1) < 0 && errno != EINTR)
            _exit(1);
        for (signalfd_siginfo got{}; reaped >= 0 && read(reaped, &got, sizeof got) == static_cast<ssize_t>(sizeof got);) {
        }
        while (waitpid(-1, nullptr, WNOHANG | __WALL) > 0) {
        }
        if (fds[0].revents != 0) {
            const ssize_t n = read(tell, &told, 1);
            if (n == 0 || (n < 0 && errno != EINTR))
                _exit(0); // the tool is gone: the system ends the namespace with this process
        }
    }
    while (waitpid(-1, nullptr, WNOHANG | __WALL) > 0) { // those that ended by themselves
    }
    int count = 0;
    for (int status = 0;;) {
        kill(-1, SIGKILL); // every process of the namespace but this one; again for any started meanwhile
        if (waitpid(-1, &status, __WALL) < 0) {
            if (errno == EINTR)
                continue;
            break; // no child left: since each orphan comes to this process, none left at all
        }
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            ++count;
    }
    ssize_t ignored = write(reply, &count, sizeof count);
    (void)ignored;
    for (ssize_t n = 1; told == kStay && (n > 0 || (n < 0 && errno == EINTR));) // until the tool ends
        n = read(tell, &told, 1);
    _exit(0);
}

} // namespace

SessionNamespace::~SessionNamespace()
{
    if (tell_ >= 0)
        close(tell_);
    if (reply_ >= 0)
        close(reply_);
    if (own_ >= 0)
        close(own_);
}

bool SessionNamespace::Enter()
{
#if defined(__SANITIZE_ADDRESS__)
    // The leak check at the session's end finds its process in /proc by the number it has in
    // the namespace, which there is another's: a sanitizer's build keeps to the process group.
    return false;
#endif
    int tell[2], reply[2];
    own_ = open("/proc/self/ns/pid", O_RDONLY | O_CLOEXEC);
    if (own_ < 0 || pipe2(tell, O_CLOEXEC) != 0)
        return false;
    if (pipe2(reply, O_CLOEXEC) != 0) {
        close(tell[0]);
        close(tell[1]);
        return false;
    }
    bool own_user = false;
    init_ = Unshare(own_user) ? fork() : -1;
    if (init_ == 0)
        BeInit(tell[0], reply[1]);
    close(tell[0]);
    close(reply[1]);
    tell_ = tell[1];
    reply_ = reply[0];
    if (init_ < 0) {
        Leave();
        return false;
    }
    return true;
}

void SessionNamespace::Leave()
{
    // Back in the tool's own namespace, its later processes (a sanitizer's, at its end) can be
    // started once the init has gone; within a user namespace of its own it cannot go back.
    left_ = own_ >= 0 && setns(own_, CLONE_NEWPID) == 0;
}

void SessionNamespace::CloseInSession()
{
    close(tell_);
    close(reply_);
    close(own_);
    tell_ = reply_ = own_ = -1;
}

int SessionNamespace::EndAll()
{
    const char told = left_ ? kEnd : kStay;
    int count = 0;
    if (write(tell_, &told, 1) != 1 || read(reply_, &count, sizeof count) != static_cast<ssize_t>(sizeof count))
        count = 0; // the init ended before it could tell: the system ended the namespace with it
    return count;
}

void SessionNamespace::Finish()
{
    if (left_) // the init ends only once the session's process, the tool's to reap, is reaped
        while (waitpid(init_, nullptr, 0) < 0 && errno == EINTR) {
        }
}

} // namespace plugin_host
