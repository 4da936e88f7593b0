// What both platforms' watchers do alike: the session's stage and the folder of its copy,
// written into the watch page.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "watch.h"
#include "watch_page.h"

namespace plugin_host {

namespace {

WatchPage* gPage = nullptr;

void CopyText(char* to, std::size_t size, std::string_view text)
{
    const std::size_t n = std::min(text.size(), size - 1);
    if (n != 0) // an empty view may hold no address at all
        std::memcpy(to, text.data(), n);
    to[n] = '\0';
}

} // namespace

void AttachWatchPage(WatchPage* page)
{
    gPage = page;
}

void EnterStage(std::string_view stage)
{
    if (gPage != nullptr)
        CopyText(gPage->stage, sizeof gPage->stage, stage);
}

void NoteCopyFolder(std::string_view dir)
{
    if (gPage != nullptr)
        CopyText(gPage->copy_dir, sizeof gPage->copy_dir, dir);
}

void EndWatchedSession(int status)
{
    if (gPage == nullptr)
        return;
    EnterStage("writing the output");
    std::fflush(nullptr);
    gPage->status = status;
    gPage->returned = 1;
    EnterStage("the end of the process");
}

} // namespace plugin_host
