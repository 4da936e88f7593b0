// Loading a module: its file header checked first, then a fresh copy of the file loaded, so
// that every start-up sees the module's static data as the file holds it.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "model/hex.h"
#include "load.h"
#include "platform.h"
#include "watch.h"

namespace plugin_host {

namespace fs = std::filesystem;

namespace {

fs::path PathOf(const std::string& utf8)
{
    const std::string native = NativePath(utf8);
    return fs::path(std::u8string(native.begin(), native.end()));
}

std::string Utf8(const fs::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.c_str()), text.size());
}

// Removes the folder of the copy. Windows deletes a file only when the last handle to it is
// closed, and a load that failed may let go of the file only a moment later: so a few more
// tries, a few milliseconds apart.
void RemoveCopy(const std::string& dir_text)
{
    const fs::path dir(std::u8string(dir_text.begin(), dir_text.end()));
    std::error_code ec;
    for (int attempt = 0; attempt < 50; ++attempt) {
        fs::remove_all(dir, ec);
        if (!fs::exists(dir, ec))
            return;
        PauseBeforeRetry();
    }
}

// The file is read once: the bytes checked are the bytes copied and loaded, whatever happens
// to the file meanwhile.
std::vector<unsigned char> ReadModuleFile(const std::string& path, const fs::path& source)
{
    std::error_code ec;
    if (!fs::exists(source, ec))
        throw LoadError(path + ": no such file");
    if (fs::is_directory(source, ec))
        throw LoadError(path + ": a folder, not a module");
    std::vector<unsigned char> data;
    std::ifstream in(source, std::ios::binary);
    if (!in)
        throw LoadError(path + ": cannot be read");
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad())
        throw LoadError(path + ": cannot be read");
    return data;
}

// A folder of our own under the temporary folder.
fs::path MakeCopyFolder(const std::string& path)
{
    std::error_code ec;
    std::random_device random;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec)
        throw LoadError(path + ": no temporary folder for the copy (" + ec.message() + ")");
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path dir = temp / ("plugin-host-" + Hex((static_cast<std::uint64_t>(random()) << 32) | random(), 16));
        if (fs::create_directory(dir, ec))
            return dir;
    }
    throw LoadError(path + ": cannot make a temporary folder for the copy");
}

ModuleFormat FormatOf(const std::vector<unsigned char>& data)
{
    return data.size() >= 4 && std::memcmp(data.data(), "\x7F" "ELF", 4) == 0 ? ModuleFormat::Elf : ModuleFormat::Pe;
}

} // namespace

const Loader* LoaderFor(ModuleFormat format)
{
    for (const Loader* loader : Loaders())
        if (loader->format == format)
            return loader;
    return nullptr;
}

LoadedModule::LoadedModule(const std::string& path)
{
    StageScope stage("the load");
    const fs::path source = PathOf(path);
    const std::vector<unsigned char> data = ReadModuleFile(path, source);
    if (const std::string problem = HeaderProblem(data); !problem.empty())
        throw LoadError(path + ": " + problem);
    loader_ = LoaderFor(FormatOf(data)); // HeaderProblem accepts only a format with a loader

    // The copy keeps the file's own name, in a folder of its own.
    const fs::path dir = MakeCopyFolder(path);
    copy_dir_ = Utf8(dir);
    NoteCopyFolder(copy_dir_); // for the watcher, should the load take the process down
    const fs::path copy = dir / source.filename();
    {
        std::ofstream out(copy, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        out.close();
        if (!out) {
            Close();
            throw LoadError(path + ": cannot copy it to the temporary folder");
        }
    }

    std::string why;
    library_ = loader_->open(copy, why);
    if (library_ == nullptr) {
        Close();
        throw LoadError(path + ": cannot be loaded: " + why);
    }
    main_ = reinterpret_cast<ModuleMain>(loader_->symbol(library_, "REALPluginMain"));
    if (!loader_->needs_file) {
        // The mapping keeps the copy's contents; the file itself is no longer needed.
        std::error_code ec;
        fs::remove_all(dir, ec);
        copy_dir_.clear();
        NoteCopyFolder({});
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
    if (!copy_dir_.empty()) {
        RemoveCopy(copy_dir_);
        copy_dir_.clear();
        NoteCopyFolder({});
    }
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
