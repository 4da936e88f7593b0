#include "support/run_program.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "host/plugin_host.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace fs = std::filesystem;

fs::path FsPath(const std::string& path)
{
    const std::string n = plugin_host::NativePath(path);
    return fs::path(std::u8string(n.begin(), n.end()));
}

namespace {

// Raised before each run, so the runs of one process use the folders run-1, run-2 and so on and
// keep their output apart.
int gRun = 0;

#if defined(_WIN32)
// One argument as the C runtime's command-line parser reads it back.
std::wstring QuoteArgument(const std::wstring& a)
{
    // An empty argument has to be quoted too, or it would vanish from the command line.
    if (!a.empty() && a.find_first_of(L" \t\"") == std::wstring::npos)
        return a;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : a) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only before a quote, so they are counted until the next
        // character is known. One backslash and a quote become three backslashes and a quote; one
        // backslash before a letter stays single.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    // The closing quote comes next, so trailing backslashes are doubled to keep it from being read
    // as an escaped one.
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

std::wstring Wide(const std::string& s)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
    // With length -1 the count includes the terminator: "ab" gives 3 and a string of 2. A failed
    // conversion gives 0 and an empty string.
    std::wstring w(static_cast<std::size_t>(n > 0 ? n - 1 : 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), n);
    return w;
}
#endif

} // namespace

std::string ReadFile(const std::string& path)
{
    std::ifstream in(FsPath(path), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(FsPath(path), std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// Test programs run in parallel, each test in a process of its own: folders carry the process.
std::string ProcessTag()
{
#if defined(_WIN32)
    return std::to_string(GetCurrentProcessId());
#else
    return std::to_string(getpid());
#endif
}

namespace {

// A folder as its removal must name it. On Windows that is its exact name: a file left in it
// under a device's name ("NUL.dll", made by its exact name) is otherwise taken for the device,
// and the library's removal goes round that file for ever.
fs::path RemovableFolder(const std::string& dir)
{
    const fs::path native = FsPath(dir);
#if defined(_WIN32)
    if (native.is_absolute() && native.wstring().rfind(L"\\\\", 0) != 0)
        return fs::path(L"\\\\?\\" + native.wstring());
#endif
    return native;
}

} // namespace

// Test programs are ones of many, and a process's number comes back (under Wine within a run):
// what a process of the same number left in the folder is removed first.
std::string FreshFolder(const std::string& name)
{
    const std::string dir = std::string(TEST_TEMP_DIR) + "/" + ProcessTag() + "-" + name;
    std::error_code ec;
    fs::remove_all(RemovableFolder(dir), ec);
    fs::create_directories(FsPath(dir));
    return dir;
}

std::vector<std::string> ProgramWords(const std::string& program, const std::vector<std::string>& args)
{
    std::vector<std::string> words;
#if defined(ZRQ_PROGRAM_RUNNER)
    // The emulator the build runs its programs with, words separated by spaces.
    std::istringstream runner(ZRQ_PROGRAM_RUNNER);
    for (std::string w; runner >> w;)
        words.push_back(w);
#endif
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

std::vector<char*> ArgvOf(std::vector<std::string>& words)
{
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    return argv;
}

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& stdout_path)
{
    const std::string dir = FreshFolder("run-" + std::to_string(++gRun));
    const std::string out_path = stdout_path.empty() ? dir + "/out.txt" : stdout_path;
    const std::string err_path = dir + "/err.txt";
    ProgramResult result;
    std::string why;
#if defined(_WIN32)
    std::wstring command = QuoteArgument(Wide(plugin_host::NativePath(program)));
    for (const std::string& a : args)
        command += L" " + QuoteArgument(Wide(a));
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out = INVALID_HANDLE_VALUE;
    if (stdout_path == kClosedPipe) {
        HANDLE reader = nullptr;
        CreatePipe(&reader, &out, &inherit, 0);
        CloseHandle(reader);
    } else {
        out = CreateFileW(FsPath(out_path).wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          stdout_path.empty() ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    HANDLE err = CreateFileW(FsPath(err_path).wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        result.status = static_cast<int>(code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    } else { // said where a test shows what the program wrote, so that the failure tells why
        const DWORD error = GetLastError();
        // Wine's word for a new process that ended before it had started (one that could not map
        // its memory, say): the system could not run it, whatever the program.
        const char* meaning = error == ERROR_INTERNAL_ERROR ? " (the new process ended before it had started)" : "";
        why = "run_program: CreateProcess failed with Windows error " + std::to_string(error) + meaning +
              (err == INVALID_HANDLE_VALUE ? " (and " + err_path + " could not be made)" : "") + "\n";
    }
    CloseHandle(out);
    CloseHandle(err);
#else
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipe_ends[2] = {-1, -1};
    if (stdout_path == kClosedPipe && pipe(pipe_ends) == 0) {
        close(pipe_ends[0]);
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> words = ProgramWords(program, args);
    std::vector<char*> argv = ArgvOf(words);
    pid_t pid = 0;
    if (const int e = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ); e == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else {
        why = "run_program: posix_spawnp failed: " + std::string(std::strerror(e)) + "\n";
    }
    posix_spawn_file_actions_destroy(&actions);
    if (pipe_ends[1] >= 0)
        close(pipe_ends[1]);
#endif
    if (stdout_path.empty())
        result.out = ReadFile(out_path);
    result.err = ReadFile(err_path) + why;
    return result;
}
