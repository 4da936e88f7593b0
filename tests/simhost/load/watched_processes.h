// The processes a watched run started, as the watcher's tests find them in /proc, and what the
// system here gives the tool to find and end them with (Linux).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <dirent.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/environment.h"

namespace watched_processes {

// Whether the process is the first of a PID namespace below this one: the init of the tool's
// namespace for its session, the tool's own, not the module's.
inline bool IsNamespaceInit(pid_t pid)
{
    const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
    const std::size_t at = status.find("\nNSpid:");
    const std::size_t end = status.find('\n', at + 1);
    if (at == std::string::npos || end == std::string::npos)
        return false;
    const std::string numbers = status.substr(at + 8, end - at - 8);
    const std::size_t last = numbers.find_last_of(" \t");
    return last != std::string::npos && numbers.find_first_not_of(" \t") < last && numbers.substr(last + 1) == "1";
}

// A process's state letter and parent, read after its name in /proc/PID/stat (a name may hold
// anything, a ")" too): false when it cannot be read.
inline bool StateAndParent(pid_t pid, char& state, int& parent)
{
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t name_end = stat.rfind(')');
    return name_end != std::string::npos && std::sscanf(stat.c_str() + name_end + 1, " %c %d", &state, &parent) == 2;
}

// The live processes whose environment holds `mark`: what a run started, and left (the init
// of the tool's namespace apart, unless `inits`).
inline std::vector<pid_t> ProcessesMarked(const std::string& mark, bool inits = false)
{
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    while (const dirent* entry = proc != nullptr ? readdir(proc) : nullptr) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0 || pid == getpid())
            continue;
        const std::string environment = ReadFile("/proc/" + std::to_string(pid) + "/environ");
        char state = 0;
        int parent = 0;
        const bool zombie = StateAndParent(pid, state, parent) && state == 'Z';
        if (!zombie && environment.find(mark) != std::string::npos && inits == IsNamespaceInit(pid))
            found.push_back(pid);
    }
    if (proc != nullptr)
        closedir(proc);
    return found;
}

// Whether a process here can be the subreaper of its descendants, which is how the tool finds
// the processes that left its session's group. qemu-user does not pass the request on to the
// system.
inline bool SubreapersWork()
{
    const pid_t probe = fork();
    if (probe == 0) {
        int set = 0;
        _exit(prctl(PR_SET_CHILD_SUBREAPER, 1) == 0 && prctl(PR_GET_CHILD_SUBREAPER, &set) == 0 && set == 1 ? 0 : 1);
    }
    int status = 0;
    waitpid(probe, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether a process here can have a PID namespace made for its children: as root, or within
// a user namespace of its own. Not in qemu-user's multithreaded process unprivileged, nor where
// user namespaces are not allowed (a chroot, some containers).
inline bool PidNamespacesWork()
{
#if defined(__SANITIZE_ADDRESS__)
    return false; // the tool's sanitizer build makes none (its leak check reads /proc by number)
#endif
    const pid_t probe = fork();
    if (probe == 0)
        _exit(unshare(CLONE_NEWPID) == 0 || unshare(CLONE_NEWUSER | CLONE_NEWPID) == 0 ? 0 : 1);
    int status = 0;
    waitpid(probe, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace watched_processes
