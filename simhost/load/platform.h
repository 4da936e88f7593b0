// The seam between loading and the platform: what each platform's file (posix.cpp,
// windows.cpp) gives, besides the functions of load.h it defines. Internal to this folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace plugin_host {

enum class ModuleFormat { Elf, Pe };

// The file name ending the system's loader expects of a module of the format.
constexpr const char* ExtensionOf(ModuleFormat format)
{
    return format == ModuleFormat::Elf ? ".so" : ".dll";
}

// One way of loading a module file of one format. A platform may have more than one; the
// loader is chosen by the file's format when the module is loaded.
struct Loader {
    ModuleFormat format;
    // Loads the file; null with why set (one line, in the tool's own words) when it cannot.
    void* (*open)(const std::filesystem::path& file, std::string& why);
    void* (*symbol)(void* library, const char* name);
    void (*close)(void* library);
    // A module that ran is closed at the end of the session (LoadLibrary), or stays mapped
    // until the process ends, as the real host keeps it (dlopen).
    bool closes_after_running;
    // The file must stay on disk while the module is loaded (Windows deletes an open file
    // only when it is closed).
    bool needs_file;
    // A C++ exception of the host can cross into the module's frames: the module is code of
    // this system, which the system's unwinder walks. Not so for a module of another system
    // that the host maps itself.
    bool exceptions_cross;
    // What the loader reads of the file itself, checked before it loads it, or null where the
    // system's loader reads the file (HeaderProblem's checks are what it would read): why the
    // file cannot be loaded, or nothing.
    std::string (*problem)(const std::vector<unsigned char>& file);
    // Where the loaded file's own addresses (PE RVAs, ELF p_vaddr) start.
    std::uintptr_t (*base)(void* library);
};

// This platform's loaders, one per format it loads.
const std::vector<const Loader*>& Loaders();
// Windows arm64 DLLs on aarch64 Linux, mapped by the host itself (pe_arm64.cpp).
const Loader& PeArm64Loader();
const Loader* LoaderFor(ModuleFormat format); // null: this host does not load the format
// The format of a file that HeaderProblem accepts (loader.cpp).
ModuleFormat FormatOf(const std::vector<unsigned char>& file);

// The module's file opened for reading, once it is known to be a regular file when links are
// followed: why not, in the tool's words ("no such file", "not a regular file (a FIFO)", "a
// loop of symbolic links", ...), or nothing, with handle and size set. Nothing is read, and
// nothing that is not a regular file is opened in a way that could wait.
std::string OpenRegularFile(const std::filesystem::path& file, std::intptr_t& handle, std::uint64_t& size);
// Reads up to n bytes on from where the last read ended: false on an error, got 0 at the end.
bool ReadFromFile(std::intptr_t handle, unsigned char* to, std::size_t n, std::size_t& got);
void CloseFile(std::intptr_t handle);

// The temporary folder the copies' folders go in (TMPDIR, /tmp when that is unset or empty;
// on Windows the system's), checked to be a folder where a module can be loaded from; or
// empty, with why set in one line that names the folder and the reason.
std::filesystem::path TemporaryFolder(std::string& why);
// Why something could not be made or written in `folder`, in words: the system's reason for
// `error`, with a full file system told apart from one out of inodes.
std::string WriteErrorWords(const std::error_code& error, const std::filesystem::path& folder);

// This process in the name of its copy's folder ("p123" on Linux, "w123" on Windows, whose
// numbers are of another kind: a tag's first letter), and whether the process of a number of
// this platform's kind has ended (false when that cannot be told).
std::string ProcessTag();
bool ProcessEnded(std::uint64_t id);

// The tool's standard output and error, which a module's code can close or point elsewhere:
// copies of them kept, out of its reach, from the start of the session; and put back, each
// time the module's code has run, with one line for each that the module had changed.
void KeepStandardStreams();
void RestoreStandardStreams();

// In a watched session whose standard output and error are channels to the watcher (Linux),
// `fd` is the channel for the module's own output: while the module's code runs, standard
// output is that channel, so that what the module prints never mixes into the report. After the
// session's end, only the module's code runs (exit handlers, destructors): standard output and
// error are its channel from then on. `again` names where standard output, standard error and
// that channel can be opened again should the module close every copy of them (the watcher's
// ends, "/proc/PID/fd/N"). Nothing in a session that is not watched so.
void UseModuleOutput(int fd, const std::string (&again)[3]);
void ModuleCodeRuns(bool runs);
void OnlyTheModuleWritesNow();

// Waits a moment before trying again to remove a file the system may still hold.
void PauseBeforeRetry();

} // namespace plugin_host
