// The platform on Linux: modules through dlopen; the module's diagnostic lines from standard
// error; readable memory from /proc/self/maps.
//
// The module writes each line to standard error in one write. Standard error is pointed at a
// socket of sequenced packets, which keeps each write a message of its own however long (a
// packet-mode pipe cuts one at 4096 bytes), and a reader thread drains it so that any number of
// lines never blocks the writer. The reader stops at a mark the host
// writes last, not at the pipe's end: a process the module started may hold the pipe for ever.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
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
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "load.h"
#include "platform.h"
#include "watch.h"
#include "watch_record.h"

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
// Never destroyed: a module that calls exit() while the reader runs must not find a joinable
// thread among the process's destructors (std::terminate, and a crash named for it).
std::thread* gReader = nullptr;
int gSavedStderr = -1;
int gCaptureEnd = -1; // the host's own copy of the capture's write end, for the mark
struct stat gSavedStderrIdentity {}, gCaptureIdentity {}; // what those numbers held
constexpr char kEndMark[] = "\x01plugin-host: end of the capture\x01";
constexpr int kLongestLine = 1 << 20; // a longer write fails in the module, as into a full disk

bool EndsWithMark(const std::vector<char>& buffer, std::size_t n)
{
    const std::size_t m = sizeof kEndMark - 1;
    return n >= m && std::memcmp(buffer.data() + n - m, kEndMark, m) == 0;
}

void Drain(int fd)
{
    struct stat identity {};
    ::fstat(fd, &identity);
    std::vector<char> buffer(kLongestLine);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        const bool last = EndsWithMark(buffer, static_cast<std::size_t>(n));
        const std::size_t keep = static_cast<std::size_t>(n) - (last ? sizeof kEndMark - 1 : 0);
        std::lock_guard<std::mutex> lock(gMutex);
        if (keep > 0)
            gLines.emplace_back(buffer.data(), keep);
        if (last)
            break;
    }
    // The module may have closed the number, and the system given it to another file since.
    struct stat now {};
    if (::fstat(fd, &now) == 0 && now.st_dev == identity.st_dev && now.st_ino == identity.st_ino)
        ::close(fd);
}

// ---- The tool's standard output and error, which the module's code may close or point
// elsewhere: copies kept out of its reach from the session's start, put back after its code.

struct KeptStream {
    int fd;
    const char* name;
    int copy = -1;
    struct stat identity {};
    std::string again; // where it can be opened again, should the module close the copy too
};
KeptStream gKept[] = {{1, "standard output (descriptor 1)"}, {2, "standard error (descriptor 2)"}};
KeptStream gModuleOutput = {-1, "the module's output"}; // its channel, in a watched session
bool gModuleRuns = false; // standard output is that channel now

bool SameFile(int fd, const struct stat& identity)
{
    struct stat now {};
    return ::fstat(fd, &now) == 0 && now.st_dev == identity.st_dev && now.st_ino == identity.st_ino;
}

// The kept copy, opened again where the module closed it or put another file in its place; -1
// when it cannot be had.
int Held(KeptStream& k)
{
    if (k.copy >= 0 && SameFile(k.copy, k.identity))
        return k.copy;
    const int fd = k.again.empty() ? -1 : ::open(k.again.c_str(), O_WRONLY | O_CLOEXEC);
    k.copy = fd >= 0 && SameFile(fd, k.identity) ? ::fcntl(fd, F_DUPFD_CLOEXEC, 10) : -1;
    if (fd >= 0)
        ::close(fd);
    return k.copy;
}

void Keep(KeptStream& k, int fd)
{
    k.copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    if (k.copy >= 0 && ::fstat(k.copy, &k.identity) != 0) {
        ::close(k.copy);
        k.copy = -1;
    }
}

// What the module did to the stream: "closed", "redirected", or nothing.
const char* WhatWasDone(const KeptStream& k, int expected_fd)
{
    struct stat now {};
    if (::fcntl(k.fd, F_GETFD) < 0)
        return "closed";
    if (expected_fd >= 0 && ::fstat(expected_fd, &now) == 0 && SameFile(k.fd, now))
        return nullptr;
    if (expected_fd < 0 && SameFile(k.fd, k.identity))
        return nullptr;
    return "redirected";
}

// Puts back standard output, and standard error unless `capture_fd` is its place now, and
// says in one line on the kept standard error what the module had done to them.
void RestoreStandardStreams(int capture_fd)
{
    for (KeptStream& k : gKept) {
        const bool captured = k.fd == 2 && capture_fd >= 0;
        const bool module = k.fd == 1 && gModuleRuns;
        const int expected = captured ? capture_fd : module ? Held(gModuleOutput) : -1;
        const int copy = Held(k);
        const char* done = copy < 0 ? nullptr : WhatWasDone(k, expected);
        if (done == nullptr)
            continue;
        ::dup2(expected >= 0 ? expected : copy, k.fd);
        const std::string line = StreamPutBackLine(done, k.name);
        if (const int err = Held(gKept[1]); err >= 0) {
            ssize_t ignored = ::write(err, line.data(), line.size());
            (void)ignored;
        }
    }
}

} // namespace

void KeepStandardStreams()
{
    for (KeptStream& k : gKept)
        Keep(k, k.fd);
}

void RestoreStandardStreams()
{
    RestoreStandardStreams(-1);
}

void UseModuleOutput(int fd, const std::string (&again)[3])
{
    Keep(gModuleOutput, fd);
    ::close(fd);
    gKept[0].again = again[0];
    gKept[1].again = again[1];
    gModuleOutput.again = again[2];
}

void ModuleCodeRuns(bool runs)
{
    if (gModuleOutput.copy < 0 || runs == gModuleRuns)
        return;
    std::fflush(stdout); // what was printed so far belongs where it was printed
    const int to = runs ? Held(gModuleOutput) : Held(gKept[0]);
    if (to < 0)
        return;
    gModuleRuns = runs;
    ::dup2(to, 1);
}

void OnlyTheModuleWritesNow()
{
    const int to = gModuleOutput.copy >= 0 ? Held(gModuleOutput) : -1;
    if (to < 0)
        return;
    std::fflush(nullptr);
    gModuleRuns = true;
    ::dup2(to, 1);
    ::dup2(to, 2);
}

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

std::filesystem::path TemporaryFolder(std::string& why)
{
    const char* variable = std::getenv("TMPDIR");
    const bool given = variable != nullptr && variable[0] != '\0'; // empty: unset, as other tools take it
    const std::string folder = given ? variable : "/tmp";
    const std::string named = "the temporary folder " + folder + (given ? " (TMPDIR)" : "");
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        why = named + (errno == ENOENT ? " does not exist" : " cannot be reached (" + std::string(std::strerror(errno)) + ")");
        return {};
    }
    if (!S_ISDIR(st.st_mode)) {
        why = named + " is not a folder";
        return {};
    }
    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) == 0 && (fs.f_flag & ST_NOEXEC) != 0) {
        why = named + " is on a file system mounted noexec, from which no module can be loaded";
        return {};
    }
    return folder;
}

std::string WriteErrorWords(const std::error_code& error, const std::filesystem::path& folder)
{
    struct statvfs fs {};
    switch (error.value()) {
    case EACCES:
    case EPERM:
        return "no permission to write there";
    case EROFS:
        return "a read-only file system";
    case ENOSPC:
        if (::statvfs(folder.c_str(), &fs) == 0 && fs.f_files != 0 && fs.f_favail == 0)
            return "no inodes left on its file system";
        return "its file system is full";
    case EDQUOT:
        return "over the disk quota";
    default:
        return error.message();
    }
}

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
    if (S_ISCHR(mode))
        return "not a regular file (a character device)";
    if (S_ISBLK(mode))
        return "not a regular file (a block device)";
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
    RestoreStandardStreams(-1);
    gLines.clear();
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) == 0) {
        const int size = kLongestLine + 4096;
        ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        ::shutdown(fds[0], SHUT_WR);
        ::shutdown(fds[1], SHUT_RD);
    } else if (::pipe2(fds, O_DIRECT | O_CLOEXEC) != 0 && ::pipe2(fds, O_CLOEXEC) != 0) {
        return; // no capture: lines go where standard error goes
    }
    std::fflush(stderr);
    gSavedStderr = ::fcntl(2, F_DUPFD_CLOEXEC, 10);
    ::fstat(gSavedStderr, &gSavedStderrIdentity);
    gCaptureEnd = ::fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
    ::fstat(fds[1], &gCaptureIdentity);
    ::dup2(fds[1], 2);
    ::close(fds[1]);
    gReader = new std::thread(Drain, fds[0]);
    gCapturing = true;
}

std::vector<std::string> EndLineCapture()
{
    if (!gCapturing)
        return {};
    gCapturing = false;
    std::fflush(stderr);
    // The mark goes through the host's own write end, or through standard error where the
    // module closed that one; a number that holds another file now is left alone.
    const bool own_end = SameFile(gCaptureEnd, gCaptureIdentity);
    const int mark = own_end ? gCaptureEnd : SameFile(2, gCaptureIdentity) ? ::fcntl(2, F_DUPFD_CLOEXEC, 10) : -1;
    RestoreStandardStreams(mark); // what the module did to them, said once the capture ends
    const ssize_t m = sizeof kEndMark - 1;
    const bool marked = mark >= 0 && ::write(mark, kEndMark, static_cast<std::size_t>(m)) == m;
    if (mark >= 0)
        ::close(mark);
    gCaptureEnd = -1;
    if (SameFile(gSavedStderr, gSavedStderrIdentity))
        ::dup2(gSavedStderr, 2);
    else if (const int kept = Held(gKept[1]); kept >= 0)
        ::dup2(kept, 2);
    if (SameFile(gSavedStderr, gSavedStderrIdentity))
        ::close(gSavedStderr);
    gSavedStderr = -1;
    // Without the mark, the reader may never see the end (a process of the module's may hold
    // the other end): it is left to itself, with the lines it took so far.
    static auto* const left_to_themselves = new std::vector<std::thread*>; // never destroyed
    if (marked) {
        gReader->join();
        delete gReader;
    } else {
        left_to_themselves->push_back(gReader);
    }
    gReader = nullptr;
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
