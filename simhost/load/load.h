// Loading a module and the platform under the host: a module loaded from a fresh copy of its
// file, its header checked first; the module's diagnostic lines captured; what of memory can
// be read. Each platform answers in a file of its own (posix.cpp, windows.cpp) behind the few
// functions of platform.h. Above this folder, only the calling conventions (host/call_*.cpp)
// and the tool's standard streams (tool/streams_*.cpp) are chosen by platform, each by the
// build, one file per platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace plugin_host {

// A load that cannot go ahead: missing file, not a module, wrong bitness, no REALPluginMain.
// what() is one line, fit for a user.
struct LoadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using ModuleMain = void (*)(void* (*resolver)(const char*));

struct Loader; // one way of loading a module file (platform.h)

// A module loaded from a fresh copy of its file (loader.cpp).
class LoadedModule {
public:
    // Reads the file once, checks its header (a module for this machine and bitness in a
    // format this host loads), loads a copy of exactly the bytes checked and finds its
    // REALPluginMain. Throws LoadError with a one-line message.
    explicit LoadedModule(const std::string& path);
    // Windows: unloads the copy and deletes it. Linux: the copy, deleted right after loading,
    // stays mapped until the process ends, as a host keeps every module it loaded; so what the
    // module keeps for the life of the process stays reachable for the leak checker.
    ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    ModuleMain main() const { return main_; }
    // A C++ exception of the host can cross into the module's frames (platform.h).
    bool ExceptionsCross() const;

private:
    void Close();
    void RemoveCopy(); // the copy, and its folder when it is this module's own

    const Loader* loader_ = nullptr;
    void* library_ = nullptr;
    ModuleMain main_ = nullptr;
    std::string copy_file_; // while the copy is still on disk
    std::string copy_dir_;  // a folder of its own, made when no watcher made one
};

// Why the bytes of a file cannot be a module for this host (a header, a section or segment
// table, a segment outside the file, another machine, a format this host does not load), or
// nothing (format.cpp).
std::string HeaderProblem(const std::vector<unsigned char>& data);

// A path the platform's file functions accept: under Wine a Unix path ("/tmp/x.dll") becomes
// its DOS name through drive Z:; elsewhere the path as it stands.
std::string NativePath(const std::string& path);

// The module's diagnostic lines, one per report, from Begin to End.
void BeginLineCapture();
std::vector<std::string> EndLineCapture();

// What of the address space can be read, asked before every address is followed.
class ReadableMemory {
public:
    ReadableMemory();
    // How many bytes from address on can be read, up to limit.
    std::size_t From(std::uintptr_t address, std::size_t limit) const;
    bool Covers(std::uintptr_t address, std::size_t bytes) const { return From(address, bytes) == bytes; }

private:
    // The end of the readable region that holds address, or address itself when none does.
    std::uintptr_t RegionEnd(std::uintptr_t address) const;

    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> ranges_; // where the platform lists them
};

// The size of the heap block at address where the platform can tell it (Windows: GlobalSize,
// for the module's GlobalAlloc blocks); unset elsewhere.
std::optional<std::size_t> HeapBlockSize(std::uintptr_t address);

} // namespace plugin_host
