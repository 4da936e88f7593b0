// The processes a watched session on Linux left running, found in /proc, counted and ended:
// those of its process group and, should they leave the group (setsid), still descendants of
// the tool, which is their subreaper; where nothing can be a subreaper (qemu-user), the
// session's own children as it listed them when it returned.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "watch_record.h"
#include "watch_posix.h"

namespace plugin_host {

namespace {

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

} // namespace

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

// The children the session listed in the record when it returned.
std::vector<Process> ListedChildren(const WatchRecord& record)
{
    std::vector<Process> listed;
    for (std::int32_t i = 0; i < record.children && i < kListedChildren; ++i) {
        Process p;
        p.pid = record.child_pid[i];
        p.start = record.child_start[i];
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

void ListSessionChildren(WatchRecord& record)
{
    record.children = 0;
    DIR* tasks = opendir("/proc/self/task");
    while (const dirent* task = tasks != nullptr ? readdir(tasks) : nullptr) {
        if (task->d_name[0] == '.')
            continue;
        const std::string path = std::string("/proc/self/task/") + task->d_name + "/children";
        FILE* file = std::fopen(path.c_str(), "re");
        for (int pid = 0; file != nullptr && record.children < kListedChildren && std::fscanf(file, "%d", &pid) == 1;)
            if (const std::optional<Process> p = ReadProcess(pid)) {
                record.child_pid[record.children] = pid;
                record.child_start[record.children] = p->start;
                ++record.children;
            }
        if (file != nullptr)
            std::fclose(file);
    }
    if (tasks != nullptr)
        closedir(tasks);
}

} // namespace plugin_host
