// Loading a module: its file header checked first, then a fresh copy of the file loaded, so
// that every start-up sees the module's static data as the file holds it.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "session.h"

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

std::uint32_t Le32(const unsigned char* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint16_t Le16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

fs::path PathOf(const std::string& utf8)
{
    const std::string native = NativePath(utf8);
    return fs::path(std::u8string(native.begin(), native.end()));
}

// Reads the header and says why the file cannot be a module for this host, or nothing.
std::string HeaderProblem(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    unsigned char h[4096] = {};
    in.read(reinterpret_cast<char*>(h), sizeof h);
    const std::size_t n = static_cast<std::size_t>(in.gcount());

    if (n >= 20 && h[0] == 0x7F && h[1] == 'E' && h[2] == 'L' && h[3] == 'F') {
        const int bits = h[4] == 1 ? 32 : h[4] == 2 ? 64 : 0;
        const std::uint16_t type = Le16(h + 16);
        const std::uint16_t machine = Le16(h + 18);
        if (kWindows)
            return "a Linux shared library (ELF); this host loads Windows DLLs: use the native plugin-host";
        if (bits != kBits)
            return "a " + std::to_string(bits) + "-bit module; this host is " + std::to_string(kBits) + "-bit";
        if (type != 3)
            return "an ELF file that is not a shared library";
        const std::uint16_t wanted = kBits == 64 ? 62 : 3; // x86-64, i386
        if (machine != wanted)
            return "a module for another processor (ELF machine " + std::to_string(machine) + ")";
        return {};
    }
    if (n >= 64 && h[0] == 'M' && h[1] == 'Z') {
        const std::uint32_t pe = Le32(h + 0x3C);
        if (pe + 24 > n || std::memcmp(h + pe, "PE\0\0", 4) != 0)
            return "not a module (an MZ file without a PE header)";
        const std::uint16_t machine = Le16(h + pe + 4);
        const std::uint16_t characteristics = Le16(h + pe + 22);
        const int bits = machine == 0x14C ? 32 : machine == 0x8664 ? 64 : 0;
        if (!kWindows)
            return "a Windows DLL; this host loads Linux shared libraries: run plugin-host.exe under Wine";
        if (bits == 0)
            return "a module for another processor (PE machine " + Hex(machine, 4) + ")";
        if (bits != kBits)
            return "a " + std::to_string(bits) + "-bit module; this host is " + std::to_string(kBits) + "-bit";
        if ((characteristics & 0x2000) == 0)
            return "a program, not a module (DLL)";
        return {};
    }
    return "not a module (neither a Windows DLL nor an ELF shared library)";
}

std::string LastError()
{
#if defined(_WIN32)
    const DWORD code = GetLastError();
    char buffer[512] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                   sizeof buffer, nullptr);
    std::string text(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
        text.pop_back();
    return text.empty() ? "error " + std::to_string(code) : text;
#else
    const char* e = dlerror();
    return e != nullptr ? e : "unknown error";
#endif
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
    const fs::path source = PathOf(path);
    std::error_code ec;
    if (!fs::exists(source, ec))
        throw LoadError(path + ": no such file");
    if (fs::is_directory(source, ec))
        throw LoadError(path + ": a folder, not a module");
    {
        std::ifstream probe(source, std::ios::binary);
        if (!probe)
            throw LoadError(path + ": cannot be read");
    }
    if (const std::string problem = HeaderProblem(source); !problem.empty())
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
    copy_dir = dir.u8string().empty() ? std::string() : std::string(reinterpret_cast<const char*>(dir.u8string().c_str()));
    copy_path = std::string(reinterpret_cast<const char*>(copy.u8string().c_str()));
    if (!fs::copy_file(source, copy, ec)) {
        fs::remove_all(dir, ec);
        throw LoadError(path + ": cannot copy it to the temporary folder");
    }

#if defined(_WIN32)
    HMODULE h = LoadLibraryExW(copy.wstring().c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (h == nullptr) {
        const std::string why = LastError();
        fs::remove_all(dir, ec);
        throw LoadError(path + ": cannot be loaded: " + why);
    }
    library = h;
    main = reinterpret_cast<ModuleMain>(reinterpret_cast<void*>(GetProcAddress(h, "REALPluginMain")));
#else
    void* h = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
        const std::string why = LastError();
        fs::remove_all(dir, ec);
        throw LoadError(path + ": cannot be loaded: " + why);
    }
    library = h;
    main = reinterpret_cast<ModuleMain>(dlsym(h, "REALPluginMain"));
    // The mapping keeps the copy's contents; the file itself is no longer needed.
    fs::remove_all(dir, ec);
    copy_dir.clear();
#endif
    if (main == nullptr) {
        Unload();
        throw LoadError(path + ": not a plugin module: it has no export REALPluginMain");
    }
}

void Session::Unload()
{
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
        std::error_code ec;
        fs::remove_all(fs::path(std::u8string(copy_dir.begin(), copy_dir.end())), ec);
        copy_dir.clear();
    }
}

} // namespace plugin_host
