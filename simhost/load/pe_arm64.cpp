#include "pe_arm64.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <strings.h>

#include <sys/mman.h>
#include <unistd.h>

#include "platform.h"

namespace plugin_host::pe {

namespace {

// ---- The host's equivalents of the system functions a module may import.

constexpr std::uint32_t kGmemZeroinit = 0x0040;
constexpr std::uint32_t kGmemMoveable = 0x0002;

// Fixed blocks only, as GPTR and GMEM_FIXED give them; a movable block would be a handle.
void* GlobalAlloc(std::uint32_t flags, std::size_t bytes)
{
    if ((flags & kGmemMoveable) != 0)
        return nullptr;
    const std::size_t size = bytes == 0 ? 1 : bytes;
    return (flags & kGmemZeroinit) != 0 ? std::calloc(1, size) : std::malloc(size);
}

void* GlobalFree(void* block)
{
    std::free(block);
    return nullptr; // success
}

// One write to standard error per line, where the host's line capture reads it.
void OutputDebugStringA(const char* text)
{
    const ssize_t ignored = ::write(2, text, std::strlen(text));
    (void)ignored;
}

[[noreturn]] void ExitProcess(std::uint32_t code)
{
    std::_Exit(static_cast<int>(code));
}

struct Equivalent {
    const char* dll;
    const char* name;
    void* function;
};

const Equivalent kEquivalents[] = {
    {"KERNEL32.dll", "GlobalAlloc",        reinterpret_cast<void*>(&GlobalAlloc)},
    {"KERNEL32.dll", "GlobalFree",         reinterpret_cast<void*>(&GlobalFree)},
    {"KERNEL32.dll", "OutputDebugStringA", reinterpret_cast<void*>(&OutputDebugStringA)},
    {"KERNEL32.dll", "ExitProcess",        reinterpret_cast<void*>(&ExitProcess)},
};

// ---- Mapping.

constexpr std::uint32_t kDllProcessAttach = 1, kDllProcessDetach = 0;
using EntryPoint = int (*)(void* instance, std::uint32_t reason, void* reserved);

int Protection(const Section& s)
{
    return (s.read ? PROT_READ : 0) | (s.write ? PROT_WRITE : 0) | (s.execute ? PROT_EXEC : 0);
}

} // namespace

void* HostEquivalent(const std::string& dll, const std::string& name)
{
    // DLL names are compared as Windows compares them, without regard to case; function
    // names exactly.
    for (const Equivalent& e : kEquivalents)
        if (strcasecmp(e.dll, dll.c_str()) == 0 && name == e.name)
            return e.function;
    return nullptr;
}

namespace {

// Anywhere but the preferred base: a second mapping is made while the first holds that
// address, should the system have chosen it. MAP_FAILED when there is no memory for it.
void* MapAwayFrom(std::uint64_t preferred_base, std::size_t length)
{
    void* at = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at != MAP_FAILED && reinterpret_cast<std::uintptr_t>(at) == preferred_base) {
        void* other = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        munmap(at, length);
        at = other;
    }
    return at;
}

// The image's bytes at their place, moved by the distance from the preferred base and bound to
// the host's functions.
void Relocate(unsigned char* bytes, std::uintptr_t base, const Image& image)
{
    std::memcpy(bytes, image.bytes.data(), image.bytes.size()); // the rest is the mapping's zeros
    const std::uint64_t delta = base - image.preferred_base;
    for (std::uint32_t r : image.relocations) {
        std::uint64_t word;
        std::memcpy(&word, bytes + r, 8);
        word += delta;
        std::memcpy(bytes + r, &word, 8);
    }
    for (const Import& i : image.imports) {
        const auto address = reinterpret_cast<std::uint64_t>(HostEquivalent(i.dll, i.name));
        std::memcpy(bytes + i.slot, &address, 8);
    }
}

// The headers read-only, each section as its flags say, the gaps between them inaccessible.
bool Protect(unsigned char* bytes, std::size_t length, const Image& image)
{
    bool protected_all = mprotect(bytes, length, PROT_NONE) == 0 &&
                         mprotect(bytes, image.sections.front().address, PROT_READ) == 0;
    for (const Section& s : image.sections) {
        if (s.execute)
            __builtin___clear_cache(reinterpret_cast<char*>(bytes + s.address), reinterpret_cast<char*>(bytes + s.address + s.size));
        protected_all = protected_all && mprotect(bytes + s.address, s.size, Protection(s)) == 0;
    }
    return protected_all;
}

} // namespace

std::unique_ptr<MappedDll> MappedDll::Map(const std::vector<unsigned char>& file, std::string& why)
{
    std::unique_ptr<MappedDll> dll(new MappedDll);
    why = ReadImage(file, dll->image_);
    if (!why.empty())
        return nullptr;
    const Image& image = dll->image_;
    for (const Import& i : image.imports) {
        if (HostEquivalent(i.dll, i.name) == nullptr) {
            why = "it imports " + i.name + " from " + i.dll + ", which this host does not provide";
            return nullptr;
        }
    }
    void* at = MapAwayFrom(image.preferred_base, image.size);
    if (at == MAP_FAILED) {
        why = "there was not enough memory to map it";
        return nullptr;
    }
    dll->base_ = reinterpret_cast<std::uintptr_t>(at);
    dll->length_ = image.size;
    auto* bytes = static_cast<unsigned char*>(at);
    Relocate(bytes, dll->base_, image);
    if (!Protect(bytes, dll->length_, image)) {
        why = "the system refused the protection of its sections";
        return nullptr;
    }
    if (image.entry != 0) {
        const auto entry = reinterpret_cast<EntryPoint>(dll->base_ + image.entry);
        if (entry(bytes, kDllProcessAttach, nullptr) == 0) {
            why = "its start-up routine (DllMain) failed";
            return nullptr;
        }
        dll->attached_ = true;
    }
    return dll;
}

MappedDll::~MappedDll()
{
    if (base_ == 0)
        return;
    if (attached_)
        reinterpret_cast<EntryPoint>(base_ + image_.entry)(reinterpret_cast<void*>(base_), kDllProcessDetach, nullptr);
    munmap(reinterpret_cast<void*>(base_), length_);
}

void* MappedDll::Symbol(const char* name) const
{
    const auto found = image_.exports.find(name);
    return found == image_.exports.end() ? nullptr : reinterpret_cast<void*>(base_ + found->second);
}

} // namespace plugin_host::pe

namespace plugin_host {

namespace {

// ---- The loader: mapped from the copy's bytes, kept mapped once it ran as dlopen keeps a
// library, the copy no longer needed once it is read.

void* Open(const std::filesystem::path& file, std::string& why)
{
    std::ifstream in(file, std::ios::binary);
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.good() && !in.eof()) {
        why = "its copy cannot be read";
        return nullptr;
    }
    return pe::MappedDll::Map(bytes, why).release();
}

void* Symbol(void* library, const char* name)
{
    return static_cast<pe::MappedDll*>(library)->Symbol(name);
}

void Close(void* library)
{
    delete static_cast<pe::MappedDll*>(library);
}

std::string Problem(const std::vector<unsigned char>& file)
{
    pe::Image image;
    return pe::ReadImage(file, image);
}

std::uintptr_t Base(void* library)
{
    return static_cast<pe::MappedDll*>(library)->Base();
}

} // namespace

const Loader& PeArm64Loader()
{
    static constexpr Loader loader = {ModuleFormat::Pe, Open, Symbol, Close, false, false, false, Problem, Base};
    return loader;
}

} // namespace plugin_host
