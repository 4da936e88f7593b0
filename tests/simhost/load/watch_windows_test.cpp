// The Windows watcher against Ctrl-C, watched or not: the tool ends with 130 and its line, and
// the session's process with it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/environment.h"
#include "support/run_program.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <tlhelp32.h>
#endif

#if defined(_WIN32) && defined(UNRULY_MODULE)

using ::testing::HasSubstr;

namespace {

namespace fs = std::filesystem;

// A Ctrl-C as the console delivers one: a thread of the process's own started at the system's
// control routine.
bool SendCtrlC(HANDLE process)
{
    const auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine")));
    const HANDLE thread = routine == nullptr ? nullptr
                                             : CreateRemoteThread(process, nullptr, 0, routine,
                                                                  reinterpret_cast<void*>(CTRL_C_EVENT), 0, nullptr);
    if (thread != nullptr)
        CloseHandle(thread);
    return thread != nullptr;
}

// A process that the process of that number started, open to be waited for; null when none runs.
HANDLE ChildOf(DWORD parent)
{
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    HANDLE child = nullptr;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && child == nullptr; more = Process32NextW(snapshot, &entry))
        if (entry.th32ParentProcessID == parent && entry.th32ProcessID != parent)
            child = OpenProcess(SYNCHRONIZE, FALSE, entry.th32ProcessID);
    CloseHandle(snapshot);
    return child;
}

// Ctrl-C while the module's session sleeps ends the tool with 130 and its line, whether the
// session is watched or, when the tool cannot start itself once more, runs in the tool's own
// process. The tool is started from a copy of its program whose file is renamed before any of
// its code runs, which Windows allows: its program is then nowhere to be started again.
TEST(WatchedSession, CtrlCEndsTheToolWatchedOrNot)
{
    ScopedEnvironment environment;
    environment.SetTempFolder(FreshFolder("ctrl-c-temp"));
    environment.Set("UNRULY_DOES", "main:sleep");
    const std::string dir = FreshFolder("ctrl-c");
    for (const bool watched : {true, false}) {
        const std::string context = watched ? "watched" : "unwatched";
        const fs::path program = FsPath(dir + "/" + context + ".exe");
        fs::copy_file(FsPath(PLUGIN_HOST_EXE), program);
        const std::string err_path = dir + "/" + context + "-err.txt";
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        const HANDLE err = CreateFileW(FsPath(err_path).wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdError = err;
        std::wstring command = L"\"" + program.wstring() + L"\" \"" + FsPath(UNRULY_MODULE).wstring() + L"\"";
        PROCESS_INFORMATION tool{};
        ASSERT_TRUE(CreateProcessW(program.wstring().c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                                   nullptr, nullptr, &startup, &tool))
            << context << ": error " << GetLastError();
        CloseHandle(err);
        if (!watched)
            fs::rename(program, program.wstring() + L".moved");
        ResumeThread(tool.hThread);
        // In its session: the session's process started, or the tool's word that it runs unwatched.
        HANDLE session = nullptr;
        const auto in_session = [&] {
            return watched ? (session = ChildOf(tool.dwProcessId)) != nullptr
                           : ReadFile(err_path).find("runs unwatched") != std::string::npos;
        };
        while (!in_session() && WaitForSingleObject(tool.hProcess, 0) == WAIT_TIMEOUT)
            Sleep(1);
        EXPECT_TRUE(SendCtrlC(tool.hProcess)) << context << ": error " << GetLastError();
        WaitForSingleObject(tool.hProcess, INFINITE); // a Ctrl-C not taken: the module sleeps for a minute
        DWORD status = 0;
        GetExitCodeProcess(tool.hProcess, &status);
        CloseHandle(tool.hThread);
        CloseHandle(tool.hProcess);
        const std::string said = ReadFile(err_path);
        EXPECT_EQ(status, 130u) << context << ": " << said;
        EXPECT_THAT(said, HasSubstr(watched ? "plugin-host: interrupted by SIGINT (Ctrl-C); the module's session was "
                                              "ended and its copy removed\n"
                                            : "plugin-host: interrupted by SIGINT (Ctrl-C); the module's session was "
                                              "ended and its copy left, still loaded, for the next run to remove\n"))
            << context;
        EXPECT_EQ(said.find("plugin-host: the session cannot be watched") != std::string::npos, !watched) << said;
        if (session != nullptr) {
            EXPECT_EQ(WaitForSingleObject(session, 0), WAIT_OBJECT_0) << context << ": the session's process is left running";
            CloseHandle(session);
        }
        EXPECT_EQ(session != nullptr, watched) << context << ": expected the session's process only when watched";
    }
}
} // namespace

#endif
