// The platform on Linux: modules through dlopen; the module's diagnostic lines from standard
// error; readable memory from /proc/self/maps.
//
// The module writes each line to standard error in one write. Standard error is pointed at a
// packet-mode pipe, which keeps each write a message of its own, and a reader thread drains it
// so that any number of lines never blocks the writer.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <link.h>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "load.h"
#include "platform.h"

namespace plugin_host {

namespace {

// ---- Loading.

void* Open(const std::filesystem::path& file, std::string& why)
{
    void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* e = dlerror();
        why = e != nullptr ? e : "unknown error";
    }
    return library;
}

void* Symbol(void* library, const char* name)
{
    return dlsym(library, name);
}

void Close(void* library)
{
    dlclose(library);
}

std::uintptr_t Base(void* library)
{
    link_map* map = nullptr;
    return dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr ? static_cast<std::uintptr_t>(map->l_addr) : 0;
}

constexpr Loader kDlopen = {ModuleFormat::Elf, Open, Symbol, Close, false, false, true, nullptr, Base};

// ---- Diagnostic lines.

std::vector<std::string> gLines;
bool gCapturing = false;
std::mutex gMutex;
std::thread gReader;
int gSavedStderr = -1;

void Drain(int fd)
{
    // A packet is at most one pipe buffer (4096 bytes); the module's reports are shorter.
    std::vector<char> buffer(65536);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        std::lock_guard<std::mutex> lock(gMutex);
        gLines.emplace_back(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
}

} // namespace

const std::vector<const Loader*>& Loaders()
{
    static const std::vector<const Loader*> loaders = {
        &kDlopen,
#if defined(__aarch64__)
        &PeArm64Loader(), // no emulator here runs Windows arm64 programs: the host maps those DLLs
#endif
    };
    return loaders;
}

void PauseBeforeRetry() {}

std::string ProcessTag()
{
    return "p" + std::to_string(::getpid());
}

bool ProcessEnded(std::uint64_t id)
{
    if (id == 0 || id > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max()))
        return false;
    return ::kill(static_cast<pid_t>(id), 0) != 0 && errno == ESRCH;
}

// ---- The module's file.

namespace {

std::string Kind(mode_t mode)
{
    if (S_ISDIR(mode))
        return "not a regular file (a folder)";
    if (S_ISFIFO(mode))
        return "not a regular file (a FIFO)";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "not a regular file (a device)";
    if (S_ISSOCK(mode))
        return "not a regular file (a socket)";
    return S_ISREG(mode) ? "" : "not a regular file";
}

std::string ErrnoWords(int error)
{
    switch (error) {
    case ENOENT:
        return "no such file";
    case ENOTDIR:
        return "no such file (a part of its path is not a folder)";
    case ELOOP:
        return "a loop of symbolic links, which never reaches a file";
    case ENAMETOOLONG:
        return "a name too long for the system";
    case EACCES:
    case EPERM:
        return "no permission to read it";
    default:
        return std::string("cannot be read (") + std::strerror(error) + ")";
    }
}

} // namespace

std::string OpenRegularFile(const std::filesystem::path& file, std::intptr_t& handle, std::uint64_t& size)
{
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        return ErrnoWords(errno);
    if (std::string kind = Kind(st.st_mode); !kind.empty())
        return kind;
    // Without waiting, should a FIFO have taken the file's place since.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return ErrnoWords(errno);
    if (::fstat(fd, &st) != 0 || !Kind(st.st_mode).empty()) {
        ::close(fd);
        return "not a regular file";
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    handle = fd;
    size = static_cast<std::uint64_t>(st.st_size);
    return {};
}

bool ReadFromFile(std::intptr_t handle, unsigned char* to, std::size_t n, std::size_t& got)
{
    for (;;) {
        const ssize_t r = ::read(static_cast<int>(handle), to, n);
        if (r < 0 && errno == EINTR)
            continue;
        got = r > 0 ? static_cast<std::size_t>(r) : 0;
        return r >= 0;
    }
}

void CloseFile(std::intptr_t handle)
{
    if (handle >= 0)
        ::close(static_cast<int>(handle));
}

std::string NativePath(const std::string& path)
{
    return path;
}

void BeginLineCapture()
{
    gLines.clear();
    int fds[2];
    if (::pipe2(fds, O_DIRECT | O_CLOEXEC) != 0 && ::pipe2(fds, O_CLOEXEC) != 0)
        return; // no capture: lines go where standard error goes
    std::fflush(stderr);
    gSavedStderr = ::dup(2);
    ::dup2(fds[1], 2);
    ::close(fds[1]);
    gReader = std::thread(Drain, fds[0]);
    gCapturing = true;
}

std::vector<std::string> EndLineCapture()
{
    if (!gCapturing)
        return {};
    gCapturing = false;
    std::fflush(stderr);
    // Closing the last write end lets the reader see the end after the last packet.
    ::dup2(gSavedStderr, 2);
    ::close(gSavedStderr);
    gSavedStderr = -1;
    gReader.join();
    std::lock_guard<std::mutex> lock(gMutex);
    std::vector<std::string> lines;
    lines.swap(gLines);
    return lines;
}

// ---- Memory.

ReadableMemory::ReadableMemory()
{
    if (std::FILE* maps = std::fopen("/proc/self/maps", "r")) {
        unsigned long long start = 0, end = 0;
        char perms[8] = {};
        char line[512];
        while (std::fgets(line, sizeof line, maps) != nullptr)
            if (std::sscanf(line, "%llx-%llx %7s", &start, &end, perms) == 3 && perms[0] == 'r')
                ranges_.emplace_back(static_cast<std::uintptr_t>(start), static_cast<std::uintptr_t>(end));
        std::fclose(maps);
    }
    std::sort(ranges_.begin(), ranges_.end());
}

std::uintptr_t ReadableMemory::RegionEnd(std::uintptr_t address) const
{
    // The last region that starts at or before address, if it reaches past it.
    auto after = std::upper_bound(ranges_.begin(), ranges_.end(), address,
                                  [](std::uintptr_t a, const auto& range) { return a < range.first; });
    if (after == ranges_.begin())
        return address;
    const auto& [start, end] = *(after - 1);
    return address < end ? end : address;
}

std::optional<std::size_t> HeapBlockSize(std::uintptr_t)
{
    return std::nullopt;
}

} // namespace plugin_host
