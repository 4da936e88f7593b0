// The watch record: what a watched session writes and its watcher reads, and what both
// platforms' watchers (watch_posix.cpp, watch_windows.cpp) do alike with it (watch.cpp).
// Internal to this folder.
#pragma once

#include <cstdint>
#include <string>

namespace plugin_host {

// How many of its children a session lists when it returns.
inline constexpr int kListedChildren = 256;

// Plain bytes in memory shared between the two processes, so that what the session wrote
// last is there when its process has gone.
struct WatchRecord {
    char stage[512];
    char last_stage[512]; // the last stage entered, kept after the session left it
    char copy_dir[4096]; // the watcher's folder for the copy, written before the session begins
    std::int32_t returned; // the session returned `status`
    std::int32_t status;
    std::uint32_t exception; // Windows: the code of the exception that ended the process
    // Linux: the session's children when it returned, for a watcher that cannot be their
    // subreaper, so that one that left the process group is found all the same.
    std::int32_t children;
    std::int32_t child_pid[kListedChildren];
    std::uint64_t child_start[kListedChildren];
};

// Lists the session's children in the record (in the watched process; nothing on Windows, whose
// job holds them).
void ListSessionChildren(WatchRecord& record);

// From now on EnterStage writes into `record`, and WatchedCopyFolder reads it (in the watched
// process).
void AttachWatchRecord(WatchRecord* record);

// The session returned `status`: its output written (a closed pipe ends the process here),
// then the status kept, and what runs at the end of the process still watched.
void EndWatchedSession(int status);

// The one line for an interruption the watcher received and passed on (signal: its number);
// `copy_removed` false where the copy is still loaded, for the next run to remove.
void ReportInterruption(int signal, bool copy_removed = true);

// The one line for the processes the session left running, which the watcher ended (none: no
// line); `unseen`, when not null, says which could not be found.
void ReportLeftovers(int count, const char* unseen);

// The line for a standard stream the module's code closed or replaced ("closed", "standard
// output (descriptor 1)"), which the host put back, with the stage it happened in.
std::string StreamPutBackLine(const char* done, const char* stream);

} // namespace plugin_host
