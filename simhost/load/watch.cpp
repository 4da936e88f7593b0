// What both platforms' watchers do alike: the session's stage written into the watch record,
// and the folder of the session's copy made and removed.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "model/hex.h"
#include "platform.h"
#include "utf8_path.h"
#include "watch.h"
#include "watch_record.h"

namespace plugin_host {

namespace fs = std::filesystem;

namespace {

WatchRecord* gRecord = nullptr;

void CopyText(char* to, std::size_t size, std::string_view text)
{
    const std::size_t n = std::min(text.size(), size - 1);
    if (n != 0) // an empty view may hold no address at all
        std::memcpy(to, text.data(), n);
    to[n] = '\0';
}

constexpr char kFolderPrefix[] = "plugin-host-";

// Whether a folder's tag names a process of this platform's kind that has ended. The name is
// anyone's to make in the temporary folder: a number too large for any process is no process.
bool OfEndedProcess(const std::string& tag, const std::string& own)
{
    std::uint64_t id = 0;
    const char* const end = tag.data() + tag.size();
    if (tag.size() < 2 || tag[0] != own[0] || tag == own)
        return false;
    const auto [stop, error] = std::from_chars(tag.data() + 1, end, id);
    return error == std::errc{} && stop == end && ProcessEnded(id);
}

// Folders of copies whose process ended before it could remove them (under Wine, SIGTERM ends a
// process before any of its code runs): "plugin-host-TAG-" and 16 hex digits.
void RemoveFoldersOfEndedProcesses(const fs::path& temp)
{
    std::error_code ec;
    const std::string own = ProcessTag();
    for (fs::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = Utf8(it->path().filename());
        const std::size_t dash = name.rfind('-');
        if (name.rfind(kFolderPrefix, 0) != 0 || dash == std::string::npos || name.size() - dash != 17 ||
            name.find_first_not_of("0123456789ABCDEF", dash + 1) != std::string::npos)
            continue;
        const std::string tag = name.substr(sizeof kFolderPrefix - 1, dash - (sizeof kFolderPrefix - 1));
        if (OfEndedProcess(tag, own) && it->is_directory(ec))
            RemoveFolder(Utf8(it->path()));
    }
}

} // namespace

void AttachWatchRecord(WatchRecord* record)
{
    gRecord = record;
}

void EnterStage(std::string_view stage)
{
    if (gRecord == nullptr)
        return;
    ModuleCodeRuns(!stage.empty());
    if (!stage.empty())
        CopyText(gRecord->last_stage, sizeof gRecord->last_stage, stage);
    CopyText(gRecord->stage, sizeof gRecord->stage, stage);
}

std::string CurrentStage()
{
    if (gRecord == nullptr)
        return {};
    const char* stage = gRecord->stage[0] != '\0' ? gRecord->stage : gRecord->last_stage;
    return std::string(stage, strnlen(stage, sizeof gRecord->stage));
}

std::string WatchedCopyFolder()
{
    if (gRecord == nullptr)
        return {};
    return std::string(gRecord->copy_dir, strnlen(gRecord->copy_dir, sizeof gRecord->copy_dir));
}

std::string MakePrivateFolder(std::string& why)
{
    const fs::path temp = TemporaryFolder(why);
    if (temp.empty())
        return {};
    RemoveFoldersOfEndedProcesses(temp);
    std::random_device random;
    std::error_code ec;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::uint64_t n = (static_cast<std::uint64_t>(random()) << 32) | random();
        const fs::path dir = temp / (kFolderPrefix + ProcessTag() + "-" + Hex(n, 16).substr(2));
        if (fs::create_directory(dir, ec)) {
            fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec); // a no-op on Windows
            return Utf8(dir);
        }
        if (ec)
            break; // only a name already taken is worth another try
    }
    why = "cannot make a folder for the copy in the temporary folder " + Utf8(temp) + ": " +
          (ec ? WriteErrorWords(ec, temp) : std::string("every name tried was taken"));
    return {};
}

void RemoveFolder(const std::string& dir)
{
    if (dir.empty())
        return;
    const fs::path path = FromUtf8(dir);
    std::error_code ec;
    for (int attempt = 0; attempt < 50; ++attempt) {
        fs::remove_all(path, ec);
        if (!fs::exists(path, ec) && !ec)
            return;
        PauseBeforeRetry();
    }
}

void EndWatchedSession(int status)
{
    if (gRecord == nullptr)
        return;
    RestoreStandardStreams();
    EnterStage("writing the output");
    ModuleCodeRuns(false); // the tool's own output, in a stage of its own
    std::fflush(nullptr);
    ListSessionChildren(*gRecord);
    gRecord->status = status;
    gRecord->returned = 1;
    EnterStage("the end of the process");
    OnlyTheModuleWritesNow();
}

void ReportInterruption(int signal, bool copy_removed)
{
    const char* name = signal == 2 ? "SIGINT (Ctrl-C)" : signal == 15 ? "SIGTERM" : signal == 1 ? "SIGHUP" : "a signal";
    std::fprintf(stderr, "plugin-host: interrupted by %s; the module's session was ended and its copy %s\n", name,
                 copy_removed ? "removed" : "left, still loaded, for the next run to remove");
    std::fflush(stderr);
}

void ReportLeftovers(int count, const char* unseen)
{
    if (count == 0)
        return;
    const std::string why = unseen != nullptr ? std::string(" (") + unseen + ")" : std::string();
    std::fprintf(stderr, "plugin-host: the module left %d process%s running after its session; %s ended%s\n", count,
                 count == 1 ? "" : "es", count == 1 ? "it was" : "they were", why.c_str());
    std::fflush(stderr);
}

std::string StreamPutBackLine(const char* done, const char* stream)
{
    const std::string stage = CurrentStage();
    return "plugin-host: " + (stage.empty() ? std::string() : "during " + stage + ", ") + "the module " + done + " " +
           stream + "; plugin-host put it back\n";
}

} // namespace plugin_host
