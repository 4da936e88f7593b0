// The watched session against a module that misbehaves towards its process: one that ends it,
// starts processes and leaves them, closes the tool's standard streams, or dies of SIGPIPE.
// Each run ends with its status and its line, leaves no process and no copy, and never waits
// on what the module left.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/plugin_host.h"
#include "support/environment.h"
#include "support/run_program.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <csignal>
#include <dirent.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#if defined(UNRULY_MODULE) // not on Windows arm64, whose DLLs here have no C runtime

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

namespace fs = std::filesystem;

#if !defined(_WIN32)
// The live processes whose environment holds `mark`: what a run started, and left.
std::vector<pid_t> ProcessesMarked(const std::string& mark)
{
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    while (const dirent* entry = proc != nullptr ? readdir(proc) : nullptr) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0 || pid == getpid())
            continue;
        const std::string environment = ReadFile("/proc/" + std::to_string(pid) + "/environ");
        const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
        const std::size_t name_end = stat.rfind(')');
        const bool zombie = name_end != std::string::npos && stat.compare(name_end, 3, ") Z") == 0;
        if (!zombie && environment.find(mark) != std::string::npos)
            found.push_back(pid);
    }
    if (proc != nullptr)
        closedir(proc);
    return found;
}
#endif

#if !defined(_WIN32)
// Whether a process here can be the subreaper of its descendants, which is how the tool finds
// the processes that left its session's group. qemu-user does not pass the request on to the
// system.
bool SubreapersWork()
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
#endif

struct Misdeed {
    const char* does; // UNRULY_DOES
    int status;
    const char* line; // the tool's line on standard error
    bool report = true; // the report is written all the same
};

const char* const kLeftOne = "plugin-host: the module left 1 process running after its session; it was ended\n";

const Misdeed kMisdeeds[] = {
    {"main:exit", 4, "plugin-host: during start-up (REALPluginMain), the module ended the process with status 3\n", false},
    {"main:fork", 0, kLeftOne},
    {"ctor:fork", 0, kLeftOne},
    {"ctor:exit", 4, "plugin-host: during the load, the module or the system's loader ended the process with status 3\n", false},
#if defined(_WIN32)
    {"main:close-std", 0, "plugin-host: during start-up (REALPluginMain), the module closed its standard output handle; "
                          "plugin-host put it back\n"},
    {"ctor:close-std", 0, "plugin-host: during the load, the module closed its standard error handle; plugin-host put it back\n"},
#else
    {"main:close-std", 0, "plugin-host: during start-up (REALPluginMain), the module closed standard output (descriptor 1); "
                          "plugin-host put it back\n"},
    {"ctor:close-std", 0, "plugin-host: during the load, the module closed standard error (descriptor 2); plugin-host put it back\n"},
    {"main:sigpipe", 4, "plugin-host: during start-up (REALPluginMain), the module crashed: SIGPIPE (Broken pipe)\n", false},
    {"main:fork-quiet", 0, kLeftOne},
    {"main:setsid", 0, kLeftOne},
#endif
};

TEST(WatchedSession, AModuleThatMisbehavesTowardsItsProcessIsToldAndLeavesNothing)
{
    ScopedEnvironment environment;
    const std::string temp = FreshFolder("unruly-temp");
    environment.SetTempFolder(temp);
    for (const Misdeed& m : kMisdeeds) {
#if !defined(_WIN32)
        if (std::string(m.does) == "main:setsid" && !SubreapersWork()) {
            std::printf("skipped %s: no subreaper here, so nothing finds what leaves the group\n", m.does);
            continue;
        }
#endif
        const std::string mark = "unruly-run-" + std::string(m.does) + "-" + temp;
        environment.Set("UNRULY_DOES", m.does);
        environment.Set("UNRULY_MARK", mark);
        const ProgramResult r = RunProgram(PLUGIN_HOST_EXE, {UNRULY_MODULE});
        EXPECT_EQ(r.status, m.status) << m.does << ": " << r.err;
        EXPECT_THAT(r.err, HasSubstr(m.line)) << m.does;
        EXPECT_EQ(r.out.find("Classes received: 0") != std::string::npos, m.report) << m.does << ": " << r.out;
        EXPECT_TRUE(fs::is_empty(temp)) << m.does << ": the copy's folder is left";
#if !defined(_WIN32)
        const std::vector<pid_t> left = ProcessesMarked(mark);
        EXPECT_TRUE(left.empty()) << m.does << ": " << left.size() << " process(es) left running";
        for (pid_t pid : left)
            kill(pid, SIGKILL);
#endif
    }
}

#if !defined(_WIN32)
// SIGPIPE ends the tool quietly only when its own output is a pipe that nobody reads.
TEST(WatchedSession, SigpipeIsQuietOnlyForTheToolsOwnOutput)
{
    ScopedEnvironment environment;
    environment.Set("UNRULY_DOES", "main:sigpipe");
    const std::string file = FreshFolder("sigpipe") + "/out.txt";
    const ProgramResult to_file = RunProgram(PLUGIN_HOST_EXE, {UNRULY_MODULE}, file);
    EXPECT_EQ(to_file.status, 4) << to_file.err;
    EXPECT_THAT(to_file.err, HasSubstr("the module crashed: SIGPIPE"));
    const ProgramResult closed = RunProgram(PLUGIN_HOST_EXE, {UNRULY_MODULE}, kClosedPipe);
    EXPECT_EQ(closed.status, 128 + SIGPIPE) << closed.err;
    EXPECT_THAT(closed.err, Not(HasSubstr("plugin-host: ")));
}

// Starts the tool with `signal` already waiting for it, blocked, as a signal that comes before
// any of the tool's code has run; gives its wait status, with what it wrote.
int StartInterrupted(int signal, const std::vector<std::string>& args, const std::string& out, const std::string& err)
{
    std::vector<std::string> words = ProgramWords(PLUGIN_HOST_EXE, args);
    std::vector<char*> argv = ArgvOf(words);
    const pid_t tool = fork();
    if (tool == 0) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, signal);
        sigprocmask(SIG_BLOCK, &set, nullptr);
        raise(signal);
        freopen(err.c_str(), "w", stderr);
        freopen(out.c_str(), "w", stdout);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(tool, &status, 0);
    return status;
}

// An interruption that reaches the tool before its handlers could be set is taken as soon as
// they are, never let through to a run that goes on.
TEST(WatchedSession, AnInterruptionBeforeTheToolRunsEndsItWithItsLine)
{
    ScopedEnvironment environment;
    const std::string dir = FreshFolder("early");
    const std::string out = dir + "/out.txt", err = dir + "/err.txt";
    environment.SetTempFolder(FreshFolder("early-temp"));
    environment.Set("UNRULY_DOES", "");
    const std::pair<int, const char*> rows[] = {
        {SIGINT, "plugin-host: interrupted by SIGINT (Ctrl-C)"},
        {SIGTERM, "plugin-host: interrupted by SIGTERM"},
        {SIGHUP, "plugin-host: interrupted by SIGHUP"},
    };
    for (const auto& [signal, line] : rows) {
        const int status = StartInterrupted(signal, {UNRULY_MODULE}, out, err);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << strsignal(signal) << ": status " << status;
        EXPECT_THAT(ReadFile(err), StartsWith(line)) << strsignal(signal);
        EXPECT_EQ(ReadFile(out), "") << strsignal(signal) << ": the session ran on";
    }
}

// Interrupted while the module's session sleeps, with a process of the module's holding the
// tool's standard error: the tool ends that process too, so a reader of the pipe sees its end.
TEST(WatchedSession, AnInterruptionEndsWhatTheModuleStarted)
{
    ScopedEnvironment environment;
    const std::string temp = FreshFolder("fork-sleep-temp");
    environment.SetTempFolder(temp);
    environment.Set("UNRULY_DOES", "main:fork-sleep");
    const std::string mark = "unruly-run-fork-sleep-" + temp;
    environment.Set("UNRULY_MARK", mark);
    std::vector<std::string> words = ProgramWords(PLUGIN_HOST_EXE, {UNRULY_MODULE});
    std::vector<char*> argv = ArgvOf(words);
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    const pid_t tool = fork();
    if (tool == 0) {
        dup2(pipe_ends[1], 1);
        dup2(pipe_ends[1], 2);
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(pipe_ends[1]);
    // The tool, its session and the module's process: the session is asleep.
    while (ProcessesMarked(mark).size() < 3 && waitpid(tool, nullptr, WNOHANG) == 0)
        usleep(1000);
    kill(tool, SIGTERM);
    // The pipe's end comes only once no process holds its write end.
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(n));
    close(pipe_ends[0]);
    int status = 0;
    ASSERT_EQ(waitpid(tool, &status, 0), tool);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    EXPECT_THAT(said, HasSubstr("plugin-host: interrupted by SIGTERM"));
    EXPECT_TRUE(ProcessesMarked(mark).empty());
    EXPECT_TRUE(fs::is_empty(temp)) << "the copy's folder is left";
}
#endif

} // namespace

#endif // UNRULY_MODULE
