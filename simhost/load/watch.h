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

// Marks what the code of its scope does; the tool's own work again after it.
class StageScope {
public:
    explicit StageScope(std::string_view stage) { EnterStage(stage); }
    ~StageScope() { EnterStage({}); }
    StageScope(const StageScope&) = delete;
    StageScope& operator=(const StageScope&) = delete;
};

// The folder of the module's temporary copy while it is on disk (empty once removed): the
// watcher removes it when the session could not.
void NoteCopyFolder(std::string_view dir);

struct SessionEnd {
    bool crashed = false; // the process ended other than by the session returning
    bool exited = false;  // crashed: by an exit of its own, not by a signal or an exception
    int status = 0;       // the session's status; when crashed, what the process ended with
    std::string how;      // crashed: "SIGSEGV (Segmentation fault)", "exception 0xC0000005 (access
                          // violation)", "exit status 127"
    std::string stage;    // when crashed: the stage it was in
};

// Runs `session` in a process of its own and waits for it. A session that returns gives its
// status; one whose process ends otherwise is `crashed`, with how and in which stage. A
// process that ends on a closed pipe (SIGPIPE) ends the caller the same way, quietly.
SessionEnd RunWatched(const std::function<int()>& session);

} // namespace plugin_host
