// The session's PID namespace: what the module starts ends with the tool, however the tool
// ends, where the system gives the tool a namespace; where it cannot, the tool says so.
#include <gtest/gtest.h>

#if defined(UNRULY_MODULE) && !defined(_WIN32)

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/plugin_host.h"
#include "support/environment.h"
#include "support/run_program.h"
#include "watched_processes.h"

namespace {

using namespace watched_processes;

// SIGKILL of the tool while the module's child and grandchild run: where the session has a PID
// namespace of its own, they end with the tool's init, whose end the system holds back until
// every process of the namespace has ended; where it cannot, they keep running, as --help says.
// The test takes in what the tool leaves, to reap the session's process, without which the
// namespace cannot end (where nothing can be a subreaper, the system's first process does).
TEST(WatchedSession, WhatTheModuleStartedEndsWithAToolThatIsKilledWhereANamespaceIsHad)
{
    const bool namespaces = PidNamespacesWork();
    int reaper = 0;
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    prctl(PR_GET_CHILD_SUBREAPER, &reaper);
    ScopedEnvironment environment;
    const std::string temp = FreshFolder("killed-temp");
    environment.SetTempFolder(temp);
    environment.Set("UNRULY_DOES", "main:tree");
    const std::string mark = "unruly-run-tree-" + temp;
    environment.Set("UNRULY_MARK", mark);
    std::vector<std::string> words = ProgramWords(PLUGIN_HOST_EXE, {UNRULY_MODULE});
    std::vector<char*> argv = ArgvOf(words);
    const pid_t tool = fork();
    if (tool == 0) {
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // The tool, its session, the module's child and its grandchild.
    while (ProcessesMarked(mark).size() < 4 && waitpid(tool, nullptr, WNOHANG) == 0)
        usleep(1000);
    const std::vector<pid_t> inits = ProcessesMarked(mark, true);
    ASSERT_EQ(inits.size(), namespaces ? 1u : 0u) << "the namespace's init";
    pid_t session = 0;
    for (pid_t pid : ProcessesMarked(mark)) {
        char state = 0;
        int parent = 0;
        if (StateAndParent(pid, state, parent) && parent == tool)
            session = pid;
    }
    ASSERT_NE(session, 0) << "the session's process";
    const pid_t last = namespaces ? inits[0] : session; // it ends once the others it stands for have
    const int ended = static_cast<int>(syscall(SYS_pidfd_open, last, 0));
    ASSERT_GE(ended, 0) << std::strerror(errno);
    kill(tool, SIGKILL);
    ASSERT_EQ(waitpid(tool, nullptr, 0), tool);
    for (pid_t reaped = 0; reaper == 1 && reaped != last && reaped >= 0;)
        reaped = waitpid(-1, nullptr, 0);
    pollfd gone{ended, POLLIN, 0};
    ASSERT_EQ(poll(&gone, 1, -1), 1);
    close(ended);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    const std::vector<pid_t> left = ProcessesMarked(mark);
    EXPECT_EQ(left.size(), namespaces ? 0u : 2u) << "process(es) left running (the child and grandchild, "
                                                    "without a namespace)";
    for (pid_t pid : left)
        kill(pid, SIGKILL);
}

} // namespace

#endif // UNRULY_MODULE, not on Windows
