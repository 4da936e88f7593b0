/*
 * Writes numbered copies of a shared library into a private temporary folder, loads them with
 * dlopen and finds the export that starts the module. A CopyPool reads the source once and turns
 * those bytes into a new file on each Next; callers load the path, then remove it before the pool
 * goes away. Two functions keep one module loaded for the whole process and cache both the result
 * and the failure text in static variables, so later calls repeat the first outcome.
 */
#include "module_copies.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include "bench_host.h"

namespace benchmodules {
namespace {

std::string ReadFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Copies live in memory-backed storage when there is some, so that writing them costs little
// and never waits for a disk.
std::string MakeDirectory()
{
    // Candidates are tried in order of preference, and the first base where mkdtemp succeeds wins.
    // An empty result means that none of them worked, which CopyPool::ok reports as false.
    std::vector<std::string> bases;
    if (access("/dev/shm", W_OK) == 0)
        bases.push_back("/dev/shm");
    if (const char* tmp = std::getenv("TMPDIR"))
        bases.push_back(tmp);
    bases.push_back("/tmp");
    for (const std::string& base : bases) {
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // string, and afterwards it holds the real folder name.
        std::string pattern = base + "/zrq-bench-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr)
            return pattern;
    }
    return {};
}

std::string StemOf(const char* path)
{
    // Drops the folder and then the last extension: "/build/demo.so" gives "demo", and "a.b.so"
    // gives "a.b". A name without a dot is returned whole.
    std::string name = path;
    const std::size_t slash = name.rfind('/');
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

} // namespace

const char* ModulePath()
{
    return ZRQ_BENCH_MODULE;
}

const char* EmptyModulePath()
{
    return ZRQ_BENCH_EMPTY_MODULE;
}

const char* RelocsModulePath()
{
    return ZRQ_BENCH_RELOCS_MODULE;
}

CopyPool::CopyPool(const char* source) : bytes_(ReadFile(source)), dir_(MakeDirectory()), stem_(StemOf(source)) {}

// rmdir removes only an empty folder, so every copy must have been passed to Remove before the
// pool is destroyed.
CopyPool::~CopyPool()
{
    if (!dir_.empty())
        rmdir(dir_.c_str());
}

std::string CopyPool::Next()
{
    std::ostringstream name;
    // The counter advances even when the copy then fails, so a pool does not repeat a name: stem
    // "demo" gives demo-0.so, then demo-1.so.
    name << dir_ << '/' << stem_ << '-' << counter_++ << ".so";
    const std::string path = name.str();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
    if (fd < 0)
        return {};
    std::size_t done = 0;
    while (done < bytes_.size()) {
        // write may accept fewer bytes than asked, so the loop continues from done. An error or a
        // zero-byte write deletes the partial file, so a truncated copy is not handed out as a
        // path.
        const ssize_t n = write(fd, bytes_.data() + done, bytes_.size() - done);
        if (n <= 0) {
            close(fd);
            unlink(path.c_str());
            return {};
        }
        done += static_cast<std::size_t>(n);
    }
    close(fd);
    return path;
}

void CopyPool::Remove(const std::string& path)
{
    unlink(path.c_str());
}

Loaded Load(const std::string& path, std::string& error)
{
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // The text from dlerror is copied into the string at once, because a later dl call may
        // overwrite it.
        error = dlerror();
        return {nullptr, nullptr};
    }
    auto main = reinterpret_cast<PluginMain>(dlsym(handle, "REALPluginMain"));
    if (main == nullptr) {
        error = "no REALPluginMain in " + path;
        dlclose(handle);
        return {nullptr, nullptr};
    }
    return {handle, main};
}

bool UnloadsCleanly(const char* source, std::string& error)
{
    CopyPool pool(source);
    const std::string path = pool.Next();
    if (path.empty()) {
        error = std::string("cannot copy ") + source;
        return false;
    }
    Loaded loaded = Load(path, error);
    if (loaded.handle == nullptr) {
        CopyPool::Remove(path);
        return false;
    }
    dlclose(loaded.handle);
    // RTLD_NOLOAD loads nothing: it returns a handle only if the library is still resident. Such a
    // handle holds a reference of its own, which is why it is closed again below.
    void* again = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    CopyPool::Remove(path);
    if (again != nullptr) {
        dlclose(again);
        error = std::string(source) + " stays loaded after dlclose";
        return false;
    }
    return true;
}

// Frees the six arrays but neither the records nor the pointers in them, so call it once per set
// of records and do not read the lists afterwards. A null list is harmless to free.
void FreeLegacyArrays(const std::vector<ClassDefinition*>& records)
{
    // The first 25 words of a record hold the legacy layout, whose list fields sit where the
    // version-13 record keeps the same lists.
    for (ClassDefinition* record : records) {
        std::free(const_cast<PropertyDefinition*>(record->propertyList));
        std::free(const_cast<MethodDefinition*>(record->methodList));
        std::free(const_cast<EventDefinition*>(record->eventList));
        std::free(const_cast<ConstantDefinition*>(record->constantList));
        std::free(const_cast<PropertyDefinition*>(record->sharedPropertyList));
        std::free(const_cast<MethodDefinition*>(record->sharedMethodList));
    }
}

const std::vector<ClassDefinition*>& ResidentModuleRecords(std::string& error)
{
    static std::vector<ClassDefinition*> records;
    static std::string failure;
    static bool loaded = false;
    if (!loaded) {
        // Set before the attempt, so a failed load is not tried again and each later call reports
        // the same failure.
        loaded = true;
        static CopyPool pool(ModulePath());
        const std::string path = pool.Next();
        Loaded module = Load(path, failure);
        CopyPool::Remove(path); // the mapping stays; the name is not needed
        if (module.handle != nullptr) {
            // The version and an empty registry must be in place before the export runs, because
            // the module registers its classes during that call.
            benchhost::SetHostVersion(benchhost::HostVersionFor(13));
            benchhost::ClearRegistered();
            module.main(&benchhost::Resolve);
            records = benchhost::Registered();
            benchhost::ClearRegistered();
            // A wrong count sets the error but still returns the records, so callers must check
            // the error and not just whether the list is empty.
            if (records.size() != 14)
                failure = "the module registered " + std::to_string(records.size()) + " classes, not 14";
        }
    }
    error = failure;
    return records;
}

PluginMain ResidentEmptyExport(std::string& error)
{
    static PluginMain main = nullptr;
    static std::string failure;
    static bool loaded = false;
    if (!loaded) {
        loaded = true;
        static CopyPool pool(EmptyModulePath());
        const std::string path = pool.Next();
        Loaded module = Load(path, failure);
        CopyPool::Remove(path);
        // Null when the load failed, since Load returns both fields null then. The handle is
        // dropped without dlclose, which keeps the export callable.
        main = module.main;
    }
    error = failure;
    return main;
}

// Compares the whole declaration text exactly and skips entries without one. The result points
// into the record's own list, so it is valid only as long as that list is; null means no match.
const MethodDefinition* FindMember(const ClassDefinition* record, const char* declaration, bool shared)
{
    const MethodDefinition* list = shared ? record->sharedMethodList : record->methodList;
    const std::uint32_t count = shared ? record->sharedMethodCount : record->methodCount;
    for (std::uint32_t i = 0; i < count; ++i)
        if (list[i].declaration != nullptr && std::strcmp(list[i].declaration, declaration) == 0)
            return &list[i];
    return nullptr;
}

} // namespace benchmodules
