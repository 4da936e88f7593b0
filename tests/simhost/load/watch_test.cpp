// The watched session against a module that misbehaves towards its process: one that ends it,
// starts processes and leaves them, closes the tool's standard streams, or dies of SIGPIPE.
// Each run ends with its status and its line, leaves no process and no copy, and never waits
// on what the module left.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/plugin_host.h"
#include "support/environment.h"
#include "support/run_program.h"
#if !defined(_WIN32)
#include "watched_processes.h"
#endif

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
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
using namespace watched_processes;
#endif


struct Misdeed {
    const char* does; // UNRULY_DOES
    int status;
    const char* line; // the tool's line on standard error
    bool report = true; // the report is written all the same
    bool left_group = false; // what it leaves has left the session's process group
};

const char* const kLeftOne = "plugin-host: the module left 1 process running after its session; it was ended";

const Misdeed kMisdeeds[] = {
    {"main:exit", 4, "plugin-host: during start-up (REALPluginMain), the module ended the process with status 3\n", false},
    {"main:fork", 0, kLeftOne},
    {"ctor:fork", 0, kLeftOne},
    {"ctor:exit", 4, "plugin-host: during the load, the module or the system's loader ended the process with status 3\n", false},
#if defined(_WIN32)
    {"dtor:crash", 4, "plugin-host: during the unload, the module crashed: exception 0xC0000005 (access violation)\n"},
    {"main:close-std", 0, "plugin-host: during start-up (REALPluginMain), the module closed its standard output handle; "
                          "plugin-host put it back\n"},
    {"ctor:close-std", 0, "plugin-host: during the load, the module closed its standard error handle; plugin-host put it back\n"},
    {"main:printf", 0, "plugin-host: the module wrote: debug: starting up\nplugin-host: the module wrote: debug: at exit\n"},
#else
    {"dtor:crash", 4, "plugin-host: during the end of the process, the module crashed: SIGSEGV (Segmentation fault)\n"},
    {"main:close-std", 0, "plugin-host: during start-up (REALPluginMain), the module closed standard output (descriptor 1); "
                          "plugin-host put it back\n"},
    {"ctor:close-std", 0, "plugin-host: during the load, the module closed standard error (descriptor 2); plugin-host put it back\n"},
    {"main:sigpipe", 4, "plugin-host: during start-up (REALPluginMain), the module crashed: SIGPIPE (Broken pipe)\n", false},
    {"main:fork-quiet", 0, kLeftOne},
    {"main:setsid", 0, kLeftOne, true, true},
    {"main:double-fork", 0, kLeftOne},
    {"main:setsid-fork", 0, kLeftOne, true, true},
    {"main:join-parent", 0, kLeftOne, true, true},
    {"main:many", 0, "plugin-host: the module left 20 processes running after its session; they were ended"},
    {"main:chain", 0, "plugin-host: the module left 150 processes running after its session; they were ended"},
    {"main:stop", 4, "plugin-host: during start-up (REALPluginMain), the module stopped its process (SIGSTOP", false},
    {"main:tstp", 4, "plugin-host: during start-up (REALPluginMain), the module stopped its process (SIGTSTP", false},
    {"main:printf", 0, "plugin-host: the module wrote: debug: starting up\nplugin-host: the module wrote: debug: at exit\n"},
    {"main:close-fds", 0, ""},
    {"main:nonblock", 0, ""},
    {"main:term-parent", 4,
     "plugin-host: during start-up (REALPluginMain), the module sent SIGTERM (Terminated) to plugin-host; its session "
     "was ended\n", false},
#endif
};

#if !defined(_WIN32)
// Where there is neither a PID namespace nor a subreaper, the line says what cannot be found; a
// process that left the group after its parent ended is then not found, nor ended.
std::string ExpectedLine(const Misdeed& m, bool found)
{
    const std::string line = m.line;
    if (line != kLeftOne && line.find("processes running") == std::string::npos)
        return line;
    return line + (found ? "\n"
                              : " (without a PID namespace or a subreaper here, one that left its process group after "
                                "its parent ended cannot be found)\n");
}
#endif

TEST(WatchedSession, AModuleThatMisbehavesTowardsItsProcessIsToldAndLeavesNothing)
{
    ScopedEnvironment environment;
    const std::string temp = FreshFolder("unruly-temp");
    environment.SetTempFolder(temp);
#if !defined(_WIN32)
    const bool namespaces = PidNamespacesWork();
    const bool found = namespaces || SubreapersWork();
#endif
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's own handlers would end a crash with an exit of theirs: the signal is to
    // reach the watcher as it does without them.
    const char* options = std::getenv("ASAN_OPTIONS");
    const std::string kept = options != nullptr ? options : "";
    environment.Set("ASAN_OPTIONS", kept + (kept.empty() ? "" : ":") + "handle_segv=0:handle_sigbus=0:handle_sigill=0");
#endif
    for (const Misdeed& m : kMisdeeds) {
        const std::string mark = "unruly-run-" + std::string(m.does) + "-" + temp;
        environment.Set("UNRULY_DOES", m.does);
        environment.Set("UNRULY_MARK", mark);
        const ProgramResult r = RunProgram(PLUGIN_HOST_EXE, {UNRULY_MODULE});
#if defined(_WIN32)
        const bool report = m.report;
#else
        const bool out_of_sight = namespaces && std::string(m.does) == "main:term-parent"; // plugin-host, to it
        const bool report = m.report || out_of_sight;
#endif
        EXPECT_EQ(r.out.find("Classes received: 0") != std::string::npos, report) << m.does << ": " << r.out;
        EXPECT_TRUE(fs::is_empty(temp)) << m.does << ": the copy's folder is left";
#if defined(_WIN32)
        EXPECT_EQ(r.status, m.status) << m.does << ": " << r.err;
        EXPECT_THAT(r.err, HasSubstr(m.line)) << m.does;
#else
        const std::vector<pid_t> left = ProcessesMarked(mark);
        if (m.left_group && !found && std::string(m.does) == "main:setsid-fork") {
            EXPECT_EQ(r.status, 0) << m.does << ": " << r.err;
            EXPECT_THAT(r.err, Not(HasSubstr("left"))) << m.does;
            EXPECT_EQ(left.size(), 1u) << m.does << ": expected the grandchild that nothing can find";
        } else if (out_of_sight) {
            EXPECT_EQ(r.status, 0) << m.does << ": " << r.err;
            EXPECT_THAT(r.out, HasSubstr("Unruly: its parent is out of sight")) << m.does;
            EXPECT_TRUE(left.empty()) << m.does << ": " << left.size() << " process(es) left running";
        } else {
            EXPECT_EQ(r.status, m.status) << m.does << ": " << r.err;
            EXPECT_THAT(r.err, HasSubstr(ExpectedLine(m, found))) << m.does;
            EXPECT_TRUE(left.empty()) << m.does << ": " << left.size() << " process(es) left running";
        }
        for (pid_t pid : left)
            kill(pid, SIGKILL);
#endif
    }
}

// What the module prints is the module's, said on standard error, never part of the report,
// and what it does to its descriptors stays in its process: the caller's pipe keeps its flags.
TEST(WatchedSession, WhatTheModuleWritesOrDoesToItsDescriptorsStaysItsOwn)
{
    ScopedEnvironment environment;
    environment.SetTempFolder(FreshFolder("own-temp"));
    environment.Set("UNRULY_DOES", "main:printf");
    const ProgramResult json = RunProgram(PLUGIN_HOST_EXE, {"--json", "--strict", UNRULY_MODULE});
    EXPECT_EQ(json.status, 3) << json.err; // its diagnostic line is a problem for --strict
    nlohmann::json document;
    ASSERT_NO_THROW(document = nlohmann::json::parse(json.out)) << json.out;
    EXPECT_EQ(document["lines"], nlohmann::json::array({"Unruly: about to misbehave"}));
    EXPECT_THAT(json.out, Not(HasSubstr("debug:")));
    EXPECT_THAT(json.err, HasSubstr("plugin-host: the module wrote: debug: starting up\n"));

    environment.Set("UNRULY_DOES", "main:long-line"); // one write, one line, however long
    const ProgramResult long_line = RunProgram(PLUGIN_HOST_EXE, {UNRULY_MODULE});
    EXPECT_THAT(long_line.out, HasSubstr("Diagnostic lines: 2\n  Unruly: about to misbehave\n  " +
                                         std::string(10000, 'x') + "\n"));
#if !defined(_WIN32)
    environment.Set("UNRULY_DOES", "main:nonblock");
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::vector<std::string> words = ProgramWords(PLUGIN_HOST_EXE, {UNRULY_MODULE});
    std::vector<char*> argv = ArgvOf(words);
    const pid_t tool = fork();
    if (tool == 0) {
        dup2(ends[1], 1);
        close(ends[0]);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    std::string out;
    char buffer[4096];
    close(ends[1]);
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    int status = 0;
    ASSERT_EQ(waitpid(tool, &status, 0), tool);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_THAT(out, HasSubstr("Classes received: 0"));
    // The write end the tool had is the caller's open pipe: its flags are the caller's too.
    ASSERT_EQ(pipe(ends), 0);
    const pid_t again = fork();
    if (again == 0) {
        dup2(ends[1], 1);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    ASSERT_EQ(waitpid(again, &status, 0), again);
    EXPECT_EQ(fcntl(ends[1], F_GETFL) & O_NONBLOCK, 0) << "the module's O_NONBLOCK reached the caller's pipe";
    close(ends[0]);
    close(ends[1]);
#endif
}

#if !defined(_WIN32)
// A relative path on the command line names what it named where the tool was started, whatever
// working folder the module's code makes its own.
TEST(WatchedSession, RelativePathsAreTheCallersWhereverTheModuleMoves)
{
    ScopedEnvironment environment;
    environment.SetTempFolder(FreshFolder("chdir-temp"));
    environment.Set("UNRULY_DOES", "main:chdir");
    const std::string dir = FreshFolder("chdir");
    const fs::path before = fs::current_path();
    fs::current_path(dir);
    const ProgramResult r = RunProgram(PLUGIN_HOST_EXE, {"--reference", "relref", UNRULY_MODULE});
    fs::current_path(before);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("pages to relref\n"));
    EXPECT_TRUE(fs::exists(fs::path(dir) / "relref" / "index.html")) << "the pages went elsewhere";
}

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

// A session whose module ignores or blocks the interruptions, or ignores them in the tool's own
// process group, interrupted at many moments from its process's first instruction on: the signal is passed on, the session killed when it does
// not end by it, and the tool ends by the signal with its line, leaving nothing. (The module
// sleeps for a minute: a tool that missed the interruption would outlast the test's time.)
TEST(WatchedSession, AnInterruptionAtAnyMomentEndsASessionThatIgnoresOrBlocksIt)
{
    struct Run {
        const char* does;
        int signal;
        int delay_us; // after the session's process appears
        std::string mark, err;
        pid_t tool = -1;
    };
    const std::string temp = FreshFolder("ignoring-temp");
    const std::string dir = FreshFolder("ignoring");
    std::vector<Run> runs;
    for (const char* does : {"main:ignore", "main:block", "main:join-sleep"})
        for (int signal : {SIGINT, SIGTERM, SIGHUP})
            for (int delay_us : {0, 200, 1000, 3000, 10000, 30000, 100000})
                runs.push_back({does, signal, delay_us});
    std::vector<std::string> words = ProgramWords(PLUGIN_HOST_EXE, {UNRULY_MODULE});
    std::vector<char*> argv = ArgvOf(words);
    ScopedEnvironment environment; // each tool takes the variables as they stand when it forks
    environment.SetTempFolder(temp);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        Run& r = runs[i];
        r.mark = "unruly-run-" + std::to_string(i) + "-" + temp;
        r.err = dir + "/err-" + std::to_string(i) + ".txt";
        environment.Set("UNRULY_DOES", r.does);
        environment.Set("UNRULY_MARK", r.mark);
        r.tool = fork();
        if (r.tool == 0) {
            freopen(r.err.c_str(), "w", stderr);
            freopen("/dev/null", "w", stdout);
            execvp(argv[0], argv.data());
            _exit(127);
        }
    }
    for (Run& r : runs) {
        // The tool and its session's process.
        for (siginfo_t info{}; ProcessesMarked(r.mark).size() < 2; usleep(200))
            if (waitid(P_PID, static_cast<id_t>(r.tool), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0)
                break; // it ended, unexpectedly
        usleep(static_cast<useconds_t>(r.delay_us));
        kill(r.tool, r.signal);
    }
    for (Run& r : runs) {
        const std::string context = std::string(r.does) + ", " + strsignal(r.signal) + " " +
                                    std::to_string(r.delay_us) + " us after the session began";
        int status = 0;
        ASSERT_EQ(waitpid(r.tool, &status, 0), r.tool) << context;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == r.signal) << context << ": status " << status;
        const char* name = r.signal == SIGINT ? "SIGINT (Ctrl-C)" : r.signal == SIGTERM ? "SIGTERM" : "SIGHUP";
        EXPECT_THAT(ReadFile(r.err), HasSubstr(std::string("plugin-host: interrupted by ") + name +
                                               "; the module's session was ended and its copy removed\n"))
            << context;
        const std::vector<pid_t> left = ProcessesMarked(r.mark);
        EXPECT_TRUE(left.empty()) << context << ": " << left.size() << " process(es) left running";
        for (pid_t pid : left)
            kill(pid, SIGKILL);
    }
    EXPECT_TRUE(fs::is_empty(temp)) << "a copy's folder is left";
}
#endif

} // namespace

#endif // UNRULY_MODULE
