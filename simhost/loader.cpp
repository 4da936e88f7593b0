// Loading a module: its file header checked first, then a fresh copy of the file loaded, so
// that every start-up sees the module's static data as the file holds it.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "session.h"
#include "watch.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace plugin_host {

namespace fs = std::filesystem;

namespace {

#if defined(_WIN32)
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif
constexpr int kBits = sizeof(void*) * 8;

fs::path PathOf(const std::string& utf8)
{
    const std::string native = NativePath(utf8);
    return fs::path(std::u8string(native.begin(), native.end()));
}

// The machine types this build of the host loads, for each format (ELF e_machine, PE Machine).
struct Machine {
    std::uint16_t elf;
    std::uint16_t pe;
    const char* name;
};
#if defined(__x86_64__) || defined(_M_X64)
constexpr Machine kMachines[] = {{62, 0x8664, "x86-64"}};
#elif defined(__i386__) || defined(_M_IX86)
constexpr Machine kMachines[] = {{3, 0x14C, "i386"}};
#elif defined(__aarch64__)
constexpr Machine kMachines[] = {{183, 0xAA64, "AArch64"}};
#elif defined(__arm__)
constexpr Machine kMachines[] = {{40, 0x1C4, "ARM"}};
#else
#error "a host for i386, x86-64, ARM or AArch64"
#endif
// In a refusal: what this host loads.
const std::string kLoads = std::string("; this host loads ") + kMachines[0].name + " modules";

// Little-endian fields of the file, read only where the caller has checked that they lie
// inside it. Every bound is written as "offset <= size - length" on 64-bit numbers, after
// checking "length <= size", so that no sum can wrap.
class Bytes {
public:
    explicit Bytes(const std::vector<unsigned char>& data) : data_(data) {}
    std::uint64_t Size() const { return data_.size(); }
    bool Holds(std::uint64_t offset, std::uint64_t length) const
    {
        return length <= Size() && offset <= Size() - length;
    }
    // A table of `count` entries of `entry` bytes at `offset`; the product cannot wrap since
    // both factors are below 2^32.
    bool HoldsTable(std::uint64_t offset, std::uint64_t count, std::uint64_t entry) const
    {
        return count < (1ull << 32) && entry < (1ull << 32) && Holds(offset, count * entry);
    }
    std::uint16_t U16(std::uint64_t at) const { return static_cast<std::uint16_t>(data_[at] | (data_[at + 1] << 8)); }
    std::uint32_t U32(std::uint64_t at) const
    {
        return data_[at] | (data_[at + 1] << 8) | (data_[at + 2] << 16) | (static_cast<std::uint32_t>(data_[at + 3]) << 24);
    }
    std::uint64_t U64(std::uint64_t at) const { return U32(at) | (static_cast<std::uint64_t>(U32(at + 4)) << 32); }
    const unsigned char* At(std::uint64_t at) const { return data_.data() + at; }

private:
    const std::vector<unsigned char>& data_;
};

std::string ElfProblem(const Bytes& b)
{
    if (kWindows)
        return "a Linux shared library (ELF); this host loads Windows DLLs: use the native plugin-host";
    const unsigned char* h = b.At(0);
    const int bits = h[4] == 1 ? 32 : h[4] == 2 ? 64 : 0;
    if (bits == 0 || h[5] != 1)
        return "an ELF file of a class or byte order this host does not read";
    if (bits != kBits)
        return "a " + std::to_string(bits) + "-bit module; this host is " + std::to_string(kBits) + "-bit";
    const std::uint64_t header = bits == 64 ? 64 : 52;
    if (!b.Holds(0, header))
        return "a truncated ELF file (its header is cut short)";
    if (b.U16(16) != 3)
        return "an ELF file that is not a shared library";
    const std::uint16_t machine = b.U16(18);
    bool known = false;
    for (const Machine& m : kMachines)
        known = known || m.elf == machine;
    if (!known)
        return "a module for another processor (ELF machine " + std::to_string(machine) + ")" + kLoads;

    const std::uint64_t phoff = bits == 64 ? b.U64(32) : b.U32(28);
    const std::uint64_t shoff = bits == 64 ? b.U64(40) : b.U32(32);
    const std::uint16_t phentsize = b.U16(bits == 64 ? 54 : 42);
    const std::uint16_t phnum = b.U16(bits == 64 ? 56 : 44);
    const std::uint16_t shentsize = b.U16(bits == 64 ? 58 : 46);
    const std::uint16_t shnum = b.U16(bits == 64 ? 60 : 48);
    const std::uint64_t ph_size = bits == 64 ? 56 : 32;
    if (phnum == 0 || phentsize < ph_size || !b.HoldsTable(phoff, phnum, phentsize))
        return "a truncated or damaged ELF file (its program headers lie outside it)";
    if (shoff != 0 && (shentsize < (bits == 64 ? 64u : 40u) || !b.HoldsTable(shoff, shnum, shentsize)))
        return "a truncated or damaged ELF file (its section headers lie outside it)";
    // Every segment the loader maps or reads must lie inside the file, or the mapping faults
    // when the loader touches a page past its end.
    bool loads = false;
    for (std::uint16_t i = 0; i < phnum; ++i) {
        const std::uint64_t e = phoff + std::uint64_t{i} * phentsize;
        const std::uint32_t type = b.U32(e);
        const std::uint64_t offset = bits == 64 ? b.U64(e + 8) : b.U32(e + 4);
        const std::uint64_t filesz = bits == 64 ? b.U64(e + 32) : b.U32(e + 16);
        if (type == 0)
            continue; // PT_NULL
        loads = loads || type == 1;
        if (!b.Holds(offset, filesz))
            return "a truncated or damaged ELF file (segment " + std::to_string(i) + " lies outside it)";
    }
    if (!loads)
        return "an ELF file with nothing to load";
    return {};
}

std::string PeProblem(const Bytes& b)
{
    if (!b.Holds(0, 64))
        return "not a module (an MZ file too short for its header)";
    const std::uint64_t pe = b.U32(0x3C);
    if (!b.Holds(pe, 24) || std::memcmp(b.At(pe), "PE\0\0", 4) != 0)
        return "not a module (an MZ file without a PE header)";
    if (!kWindows)
        return "a Windows DLL; this host loads Linux shared libraries: run plugin-host.exe under Wine";
    const std::uint16_t machine = b.U16(pe + 4);
    const std::uint16_t sections = b.U16(pe + 6);
    const std::uint16_t optional_size = b.U16(pe + 20);
    const std::uint16_t characteristics = b.U16(pe + 22);
    const int bits = machine == 0x14C || machine == 0x1C4 ? 32 : machine == 0x8664 || machine == 0xAA64 ? 64 : 0;
    bool known = false;
    for (const Machine& m : kMachines)
        known = known || m.pe == machine;
    if (bits != 0 && bits != kBits)
        return "a " + std::to_string(bits) + "-bit module; this host is " + std::to_string(kBits) + "-bit";
    if (!known)
        return "a module for another processor (PE machine " + Hex(machine, 4) + ")" + kLoads;
    if ((characteristics & 0x2000) == 0)
        return "a program, not a module (DLL)";
    const std::uint64_t optional = pe + 24;
    const std::uint16_t magic = bits == 64 ? 0x20B : 0x10B;
    if (optional_size < 2 || !b.Holds(optional, optional_size) || b.U16(optional) != magic)
        return "a truncated or damaged DLL (its optional header lies outside it or does not fit its machine)";
    const std::uint64_t table = optional + optional_size;
    if (sections == 0 || !b.HoldsTable(table, sections, 40))
        return "a truncated or damaged DLL (its section table lies outside it)";
    for (std::uint16_t i = 0; i < sections; ++i) {
        const std::uint64_t e = table + std::uint64_t{i} * 40;
        const std::uint32_t raw_size = b.U32(e + 16);
        const std::uint32_t raw_offset = b.U32(e + 20);
        if (raw_size != 0 && !b.Holds(raw_offset, raw_size))
            return "a truncated or damaged DLL (section " + std::to_string(i) + " lies outside it)";
    }
    // The COFF symbol table and the string table after it, which a linker may leave in.
    const std::uint32_t symbols = b.U32(pe + 12);
    const std::uint32_t symbol_count = b.U32(pe + 16);
    if (symbols != 0) {
        const std::uint64_t strings = symbols + std::uint64_t{symbol_count} * 18;
        if (!b.HoldsTable(symbols, symbol_count, 18) || !b.Holds(strings, 4) || !b.Holds(strings, b.U32(strings)))
            return "a truncated or damaged DLL (its symbol table lies outside it)";
    }
    return {};
}

} // namespace

// Says why the file's bytes cannot be a module for this host, or nothing.
std::string HeaderProblem(const std::vector<unsigned char>& data)
{
    const Bytes b(data);
    if (b.Holds(0, 20) && std::memcmp(b.At(0), "\x7F" "ELF", 4) == 0)
        return ElfProblem(b);
    if (b.Holds(0, 2) && b.At(0)[0] == 'M' && b.At(0)[1] == 'Z')
        return PeProblem(b);
    return "not a module (neither a Windows DLL nor an ELF shared library)";
}

namespace {

std::string LastError()
{
#if defined(_WIN32)
    // In the tool's own words: the system's texts carry inserts ("%1") that it never fills.
    const DWORD code = GetLastError();
    switch (code) {
    case ERROR_BAD_EXE_FORMAT:
        return "the system refused its format (not a valid DLL for this system)";
    case ERROR_MOD_NOT_FOUND:
        return "a DLL it needs was not found";
    case ERROR_PROC_NOT_FOUND:
        return "a function it imports was not found in the DLL that should have it";
    case ERROR_DLL_INIT_FAILED:
        return "its start-up routine (DllMain) failed";
    case ERROR_ACCESS_DENIED:
        return "access to the file was denied";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return "there was not enough memory";
    default:
        break;
    }
    char buffer[512] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                   sizeof buffer, nullptr);
    std::string text(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
        text.pop_back();
    if (text.empty() || text.find('%') != std::string::npos)
        return "Windows error " + std::to_string(code);
    return text + " (Windows error " + std::to_string(code) + ")";
#else
    const char* e = dlerror();
    return e != nullptr ? e : "unknown error";
#endif
}

// Removes the folder of the copy. Windows deletes a file only when the last handle to it is
// closed, and a load that failed may let go of the file only a moment later: so a few more
// tries, a few milliseconds apart.
void RemoveCopy(const fs::path& dir)
{
    std::error_code ec;
    for (int attempt = 0; attempt < 50; ++attempt) {
        fs::remove_all(dir, ec);
        if (!fs::exists(dir, ec))
            return;
#if defined(_WIN32)
        Sleep(10);
#endif
    }
}

} // namespace

std::string NativePath(const std::string& path)
{
#if defined(_WIN32)
    // Under Wine a Unix path names the file through drive Z:, which maps to "/".
    if (path.size() > 1 && path[0] == '/' && path[1] != '/') {
        using ToDos = WCHAR* (*)(const char*);
        static const ToDos to_dos = reinterpret_cast<ToDos>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_dos_file_name")));
        if (to_dos != nullptr) {
            if (WCHAR* dos = to_dos(path.c_str())) {
                const int n = WideCharToMultiByte(CP_UTF8, 0, dos, -1, nullptr, 0, nullptr, nullptr);
                std::string out(n > 0 ? static_cast<std::size_t>(n - 1) : 0, '\0');
                WideCharToMultiByte(CP_UTF8, 0, dos, -1, out.data(), n, nullptr, nullptr);
                HeapFree(GetProcessHeap(), 0, dos);
                if (!out.empty())
                    return out;
            }
        }
        std::string out = "Z:" + path;
        for (char& c : out)
            if (c == '/')
                c = '\\';
        return out;
    }
#endif
    return path;
}

void Session::Load()
{
    StageScope stage("the load");
    const fs::path source = PathOf(path);
    std::error_code ec;
    if (!fs::exists(source, ec))
        throw LoadError(path + ": no such file");
    if (fs::is_directory(source, ec))
        throw LoadError(path + ": a folder, not a module");
    // The file is read once: the bytes checked are the bytes copied and loaded, whatever
    // happens to the file meanwhile.
    std::vector<unsigned char> data;
    {
        std::ifstream in(source, std::ios::binary);
        if (!in)
            throw LoadError(path + ": cannot be read");
        data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad())
            throw LoadError(path + ": cannot be read");
    }
    if (const std::string problem = HeaderProblem(data); !problem.empty())
        throw LoadError(path + ": " + problem);

    // A folder of our own under the temporary folder, holding the copy under its own name.
    std::random_device random;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec)
        throw LoadError(path + ": no temporary folder for the copy (" + ec.message() + ")");
    fs::path dir;
    for (int attempt = 0; attempt < 100; ++attempt) {
        dir = temp / ("plugin-host-" + Hex((static_cast<std::uint64_t>(random()) << 32) | random(), 16));
        if (fs::create_directory(dir, ec))
            break;
        dir.clear();
    }
    if (dir.empty())
        throw LoadError(path + ": cannot make a temporary folder for the copy");
    const fs::path copy = dir / source.filename();
    copy_dir = std::string(reinterpret_cast<const char*>(dir.u8string().c_str()));
    copy_path = std::string(reinterpret_cast<const char*>(copy.u8string().c_str()));
    NoteCopyFolder(copy_dir);
    {
        std::ofstream out(copy, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        out.close();
        if (!out) {
            RemoveCopy(dir);
            copy_dir.clear();
            throw LoadError(path + ": cannot copy it to the temporary folder");
        }
    }

#if defined(_WIN32)
    void* h = LoadLibraryExW(copy.wstring().c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
#else
    void* h = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
    if (h == nullptr) {
        const std::string why = LastError();
        RemoveCopy(dir);
        copy_dir.clear();
        throw LoadError(path + ": cannot be loaded: " + why);
    }
    library = h;
#if defined(_WIN32)
    main = reinterpret_cast<ModuleMain>(reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(h), "REALPluginMain")));
#else
    main = reinterpret_cast<ModuleMain>(dlsym(h, "REALPluginMain"));
    // The mapping keeps the copy's contents; the file itself is no longer needed.
    fs::remove_all(dir, ec);
    copy_dir.clear();
    NoteCopyFolder({});
#endif
    if (main == nullptr) {
        Unload();
        throw LoadError(path + ": not a plugin module: it has no export REALPluginMain");
    }
}

void Session::Unload()
{
    StageScope stage("the unload");
    if (library != nullptr) {
#if defined(_WIN32)
        FreeLibrary(static_cast<HMODULE>(library));
#else
        // The real host never unloads a module, and a module may keep blocks for the life of
        // the process that only its static data points to (the legacy record arrays). So the
        // copy stays mapped until the process ends, and those blocks stay reachable.
        if (main == nullptr)
            dlclose(library); // not a module: nothing of it was run
#endif
        library = nullptr;
        main = nullptr;
    }
    if (!copy_dir.empty()) {
        RemoveCopy(fs::path(std::u8string(copy_dir.begin(), copy_dir.end())));
        copy_dir.clear();
        NoteCopyFolder({});
    }
}

} // namespace plugin_host
