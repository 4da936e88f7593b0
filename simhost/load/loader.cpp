// Loading a module: its file header checked first, then a fresh copy of the file loaded, so
// that every start-up sees the module's static data as the file holds it.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "model/hex.h"
#include "load.h"
#include "platform.h"
#include "utf8_path.h"
#include "watch.h"

namespace plugin_host {

namespace fs = std::filesystem;

namespace {

fs::path PathOf(const std::string& utf8)
{
    return FromUtf8(NativePath(utf8));
}

constexpr std::uint64_t kLargestModule = 256u << 20; // far above any plugin module
constexpr std::size_t kHead = 64; // enough to tell a file that is no module at all

class OpenedFile {
public:
    explicit OpenedFile(std::intptr_t handle) : handle_(handle) {}
    ~OpenedFile() { CloseFile(handle_); }
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
    // Reads up to `n` more bytes into `to`; how many it got, or false on an error.
    bool Read(unsigned char* to, std::size_t n, std::size_t& got) const { return ReadFromFile(handle_, to, n, got); }

private:
    std::intptr_t handle_;
};

bool StartsLikeModule(const std::vector<unsigned char>& head)
{
    return (head.size() >= 4 && std::memcmp(head.data(), "\x7F" "ELF", 4) == 0) ||
           (head.size() >= 2 && head[0] == 'M' && head[1] == 'Z');
}

// The file is read once, and only once it is known to be a regular file of a module's size
// that starts as a module does: the bytes checked are the bytes copied and loaded, whatever
// happens to the file meanwhile.
std::vector<unsigned char> ReadModuleFile(const std::string& path, const fs::path& source)
{
    std::intptr_t handle = -1;
    std::uint64_t size = 0;
    if (const std::string why = OpenRegularFile(source, handle, size); !why.empty())
        throw LoadError(path + ": " + why);
    const OpenedFile file(handle);
    if (size > kLargestModule)
        throw LoadError(path + ": " + std::to_string(size) + " bytes, larger than any module could be (at most " +
                        std::to_string(kLargestModule >> 20) + " MiB)");
    std::vector<unsigned char> data(static_cast<std::size_t>(size));
    std::size_t have = 0;
    for (std::size_t want = std::min<std::size_t>(kHead, data.size());;) {
        std::size_t got = 0;
        if (!file.Read(data.data() + have, want - have, got))
            throw LoadError(path + ": cannot be read");
        have += got;
        if (got == 0 || have == want) {
            if (have < want || want == data.size())
                break;
            if (!StartsLikeModule({data.begin(), data.begin() + static_cast<std::ptrdiff_t>(have)}))
                break;
            want = data.size();
        }
    }
    data.resize(have); // a file cut short meanwhile is read as it is now
    return data;
}

} // namespace

ModuleFormat FormatOf(const std::vector<unsigned char>& data)
{
    return data.size() >= 4 && std::memcmp(data.data(), "\x7F" "ELF", 4) == 0 ? ModuleFormat::Elf : ModuleFormat::Pe;
}

const Loader* LoaderFor(ModuleFormat format)
{
    for (const Loader* loader : Loaders())
        if (loader->format == format)
            return loader;
    return nullptr;
}

LoadedModule::LoadedModule(const std::string& path)
{
    StageScope stage(kLoadStage);
    const fs::path source = PathOf(path);
    const std::vector<unsigned char> data = ReadModuleFile(path, source);
    if (const std::string problem = HeaderProblem(data); !problem.empty())
        throw LoadError(path + ": " + problem);
    const ModuleFormat format = FormatOf(data);
    loader_ = LoaderFor(format); // HeaderProblem accepts only a format with a loader

    // The copy has a name of the tool's own (a device name or a trailing dot in the user's
    // would mean something else to the system), in the folder the watcher removes, or in one
    // of its own when unwatched.
    std::string dir_text = WatchedCopyFolder();
    if (dir_text.empty()) {
        std::string why;
        dir_text = copy_dir_ = MakePrivateFolder(why);
        if (dir_text.empty())
            throw LoadError(path + ": " + why);
    }
    static int copies = 0;
    const fs::path copy = FromUtf8(dir_text) / ("module-" + std::to_string(++copies) + ExtensionOf(format));
    copy_file_ = Utf8(copy);
    {
        errno = 0;
        std::ofstream out(copy, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        out.close();
        if (!out) {
            const int error = errno != 0 ? errno : EIO;
            Close();
            throw LoadError(path + ": cannot copy it to the temporary folder " + Utf8(copy.parent_path()) + ": " +
                            WriteErrorWords(std::error_code(error, std::generic_category()), copy.parent_path()));
        }
    }

    std::string why;
    library_ = loader_->open(copy, why);
    RestoreStandardStreams(); // the module's constructors have run
    if (library_ == nullptr) {
        Close();
        throw LoadError(path + ": cannot be loaded: " + why);
    }
    main_ = reinterpret_cast<ModuleMain>(loader_->symbol(library_, "REALPluginMain"));
    if (!loader_->needs_file) {
        // The mapping keeps the copy's contents; the file itself is no longer needed.
        RemoveCopy();
    }
    if (main_ == nullptr) {
        Close();
        throw LoadError(path + ": not a plugin module: it has no export REALPluginMain");
    }
}

LoadedModule::~LoadedModule()
{
    Close();
}

bool LoadedModule::ExceptionsCross() const
{
    return loader_->exceptions_cross;
}

void LoadedModule::Close()
{
    // The real host never unloads a module, and a module may keep blocks for the life of the
    // process that only its static data points to (the legacy record arrays): where the
    // loader allows it, a module that ran stays mapped until the process ends.
    if (library_ != nullptr && (main_ == nullptr || loader_->closes_after_running)) {
        StageScope stage("the unload");
        loader_->close(library_);
    }
    library_ = nullptr;
    main_ = nullptr;
    RemoveCopy();
}

void LoadedModule::RemoveCopy()
{
    if (!copy_file_.empty()) {
        const fs::path copy = FromUtf8(copy_file_);
        std::error_code ec;
        for (int attempt = 0; attempt < 50 && (!fs::remove(copy, ec) && fs::exists(copy, ec)); ++attempt)
            PauseBeforeRetry();
        copy_file_.clear();
    }
    RemoveFolder(copy_dir_);
    copy_dir_.clear();
}

std::size_t ReadableMemory::From(std::uintptr_t address, std::size_t limit) const
{
    std::size_t readable = 0;
    std::uintptr_t at = address;
    while (readable < limit) {
        const std::uintptr_t end = RegionEnd(at);
        if (end <= at)
            break;
        readable += end - at;
        at = end;
    }
    return std::min(readable, limit);
}

} // namespace plugin_host
