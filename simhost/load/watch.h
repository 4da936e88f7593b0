// A session watched from outside: the tool runs its session in a process of its own and
// waits for it, so that a module that takes the process down (a crash of its code, or of the
// system's loader on its behalf, or an exit of its own) is reported in one line instead of
// ending the tool, and its temporary copy is removed all the same. Each platform answers in a
// file of its own (watch_posix.cpp: a forked child; watch_windows.cpp: the tool started once
// more, an unhandled-exception filter in it).
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace plugin_host {

// What the session is doing now, in the words of the line that reports a crash: "the load",
// "start-up", "the call DRBurnZRQ.status"; empty for the tool's own work. Costs a copy into
// memory that the watcher reads.
void EnterStage(std::string_view stage);

// The stage of loading the module, during which the system's loader too may end the process.
inline constexpr char kLoadStage[] = "the load";

// Marks what the code of its scope does; the tool's own work again after it.
class StageScope {
public:
    explicit StageScope(std::string_view stage) { EnterStage(stage); }
    ~StageScope() { EnterStage({}); }
    StageScope(const StageScope&) = delete;
    StageScope& operator=(const StageScope&) = delete;
};

// The stage the session is in, or else the last one it left: for a line about what the
// module's code did there.
std::string CurrentStage();

// The folder for the module's temporary copy that the watcher made before the session began
// and removes once the session's process has ended, whatever ended it; empty in a session
// that is not watched.
std::string WatchedCopyFolder();

// A folder of the tool's own under the temporary folder, open to its owner only; empty with
// why set when none can be made.
std::string MakePrivateFolder(std::string& why);
// Removes a folder and what it holds. Windows deletes a file only when the last handle to it
// is closed, and a load that failed may let go of the file only a moment later: so a few more
// tries, a few milliseconds apart.
void RemoveFolder(const std::string& dir);

// Windows: the system's loader caught an exception while it loaded the module and reported it
// as its error; a watched session ends here as a crash of the load, with that code (an
// unwatched one returns, and the load fails as any other).
void EndAsCrash(unsigned long code);

struct SessionEnd {
    bool crashed = false; // the process ended other than by the session returning
    bool exited = false;  // crashed: by an exit of its own, not by a signal or an exception
    int status = 0;       // the session's status; when crashed, what the process ended with
    std::string how;      // crashed: "SIGSEGV (Segmentation fault)", "exception 0xC0000005 (access
                          // violation)", "exit status 127"
    std::string stage;    // when crashed: the stage it was in
    std::string after;    // when crashed outside any stage: the last one it had been in
    std::string cause;    // when crashed by what the watcher saw rather than by how the process
                          // ended: "the module stopped its process (SIGSTOP ...); it was ended"
};

// First thing in main: interruptions (SIGINT, SIGTERM, SIGHUP; on Windows Ctrl-C, Ctrl-Break
// and the console's closing) wait until RunWatched takes them, so that one that comes at any
// moment ends the tool with its status and its line.
void HoldInterruptions();

// Runs `session` in a process of its own and waits for it. A session that returns gives its
// status; one whose process ends otherwise is `crashed`, with how and in which stage. What the
// watcher does meanwhile, and the statuses the tool ends with, are stated once, in
// tool/exit_status.h (--help prints it): the interruptions passed on and the tool ended by the
// same signal (on Windows with 128 + the signal's number) once the copy's folder is removed;
// the processes the session left counted, ended and said in one line; a SIGPIPE of the
// session's ending the tool quietly only when its own output is a pipe nobody reads.
SessionEnd RunWatched(const std::function<int()>& session);

} // namespace plugin_host
