// The page a watched session writes and its watcher reads, and what both platforms' watchers
// (watch_posix.cpp, watch_windows.cpp) do alike with it (watch.cpp). Internal to this folder.
#pragma once

#include <cstdint>

namespace plugin_host {

// Plain bytes in memory shared between the two processes, so that what the session wrote
// last is there when its process has gone.
struct WatchPage {
    char stage[512];
    char copy_dir[4096];
    std::int32_t returned; // the session returned `status`
    std::int32_t status;
    std::uint32_t exception; // Windows: the code of the exception that ended the process
};

// From now on EnterStage and NoteCopyFolder write into `page` (in the watched process).
void AttachWatchPage(WatchPage* page);

// The session returned `status`: its output written (a closed pipe ends the process here),
// then the status kept, and what runs at the end of the process still watched.
void EndWatchedSession(int status);

} // namespace plugin_host
