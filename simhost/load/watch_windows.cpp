// A watched session on Windows: the tool starts itself once more, with the same command line,
// and waits. The started tool runs the session with an unhandled-exception filter that writes
// the exception's code into memory shared with the first and ends the process at once (no
// debugger, no dialog): a crash of the module, or of the system's loader while it loads the
// module, is then reported by the first, which also removes the copy that the crashed
// process could no longer unload. The started tool runs in a job that ends it when the first
// ends, however the first ends; until it is in the job it waits, and ends if the first has gone.
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <string>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "watch.h"
#include "watch_page.h"

namespace plugin_host {

namespace {

// Names the handles the started tool inherits: the shared memory, the first tool's process
// and the event that says the started tool is in the job.
constexpr wchar_t kVariable[] = L"PLUGIN_HOST_WATCH";

struct Inherited {
    HANDLE mapping = nullptr;
    HANDLE watcher = nullptr;
    HANDLE in_job = nullptr;
};

std::wstring ToVariable(const Inherited& handles)
{
    const auto text = [](HANDLE h) { return std::to_wstring(reinterpret_cast<std::uintptr_t>(h)); };
    return text(handles.mapping) + L" " + text(handles.watcher) + L" " + text(handles.in_job);
}

// Gives false unless the variable names the three handles.
bool FromVariable(const wchar_t* value, Inherited& handles)
{
    HANDLE* const fields[] = {&handles.mapping, &handles.watcher, &handles.in_job};
    for (HANDLE* field : fields) {
        wchar_t* end = nullptr;
        const unsigned long long number = std::wcstoull(value, &end, 10);
        if (end == value || number == 0)
            return false;
        *field = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(number));
        value = end;
    }
    return true;
}

std::string ExceptionText(DWORD code)
{
    static const std::pair<DWORD, const char*> kNames[] = {
        {0xC0000005, "access violation"},
        {0xC000001D, "illegal instruction"},
        {0xC0000096, "privileged instruction"},
        {0xC0000094, "integer division by zero"},
        {0xC0000095, "integer overflow"},
        {0xC00000FD, "stack overflow"},
        {0xC0000409, "stack buffer overrun"},
        {0xC0000374, "heap corruption"},
        {0xC0000006, "in-page error"},
        {0xC0000025, "noncontinuable exception"},
        {0x80000002, "datatype misalignment"},
        {0x80000003, "breakpoint"},
        {0x80000004, "single step"},
    };
    char text[64];
    std::snprintf(text, sizeof text, "exception 0x%08lX", static_cast<unsigned long>(code));
    for (const auto& [number, name] : kNames)
        if (number == code)
            return std::string(text) + " (" + name + ")";
    return text;
}

WatchPage* gPage = nullptr;

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* info)
{
    const DWORD code = info->ExceptionRecord->ExceptionCode;
    if (gPage != nullptr)
        gPage->exception = code;
    TerminateProcess(GetCurrentProcess(), code);
    return EXCEPTION_EXECUTE_HANDLER;
}

// The started tool: once it is in the job (or its watcher has gone, and it with it), the
// session under the filter. Killed between starting it and putting it in the job, the watcher
// would otherwise leave it running on its own.
SessionEnd RunAsWatched(const Inherited& handles, const std::function<int()>& session)
{
    const HANDLE either[] = {handles.in_job, handles.watcher};
    if (WaitForMultipleObjects(2, either, FALSE, INFINITE) != WAIT_OBJECT_0)
        ExitProcess(128 + 15); // the watcher has gone without a word: as if ended by SIGTERM
    CloseHandle(handles.in_job);
    CloseHandle(handles.watcher);
    gPage = static_cast<WatchPage*>(MapViewOfFile(handles.mapping, FILE_MAP_WRITE, 0, 0, sizeof(WatchPage)));
    AttachWatchPage(gPage);
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(&OnUnhandledException);
    SetConsoleCtrlHandler(nullptr, TRUE); // Ctrl-C is the watcher's to handle: it ends the job
    SessionEnd end;
    end.status = session();
    EndWatchedSession(end.status);
    return end;
}

HANDLE Inheritable(DWORD which)
{
    const HANDLE h = GetStdHandle(which);
    if (h != nullptr && h != INVALID_HANDLE_VALUE)
        SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    return h;
}

// ---- Interruptions: Ctrl-C, Ctrl-Break and the console's closing end the session (its job)
// and then the tool, once the copy's folder is removed.

HANDLE gJob = nullptr;
HANDLE gCleaned = nullptr;       // set once the folder is removed
volatile LONG gInterrupted = 0;  // as a signal's number: 2 for Ctrl-C or Ctrl-Break, 1 for closing

BOOL WINAPI OnControl(DWORD event)
{
    const LONG signal = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? 2 : 1;
    InterlockedCompareExchange(&gInterrupted, signal, 0);
    if (gJob != nullptr)
        TerminateJobObject(gJob, 128 + static_cast<UINT>(signal));
    // The process ends when this returns from a close event: the folder goes first.
    WaitForSingleObject(gCleaned, 5000);
    return TRUE;
}

// A job that ends every process in it when the tool's handle to it closes, the tool's end
// included; null where the system gives none.
HANDLE KillOnCloseJob()
{
    const HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job != nullptr && !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

} // namespace

void EndAsCrash(unsigned long code)
{
    if (gPage == nullptr)
        return;
    gPage->exception = static_cast<std::uint32_t>(code);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
}

SessionEnd RunWatched(const std::function<int()>& session)
{
    wchar_t value[96] = {};
    if (const DWORD n = GetEnvironmentVariableW(kVariable, value, 96); n > 0 && n < 96) {
        SetEnvironmentVariableW(kVariable, nullptr);
        if (Inherited handles; FromVariable(value, handles))
            return RunAsWatched(handles, session);
    }

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, &inherit, PAGE_READWRITE, 0, sizeof(WatchPage), nullptr);
    Inherited handles{mapping, nullptr, CreateEventW(&inherit, TRUE, FALSE, nullptr)};
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &handles.watcher, SYNCHRONIZE,
                         TRUE, 0))
        handles.watcher = nullptr;
    WatchPage* shared =
        mapping != nullptr ? static_cast<WatchPage*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(WatchPage))) : nullptr;
    std::wstring exe(32768, L'\0');
    exe.resize(GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size())));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = Inheritable(STD_INPUT_HANDLE);
    startup.hStdOutput = Inheritable(STD_OUTPUT_HANDLE);
    startup.hStdError = Inheritable(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    std::wstring command = GetCommandLineW();
    bool started = false;
    gCleaned = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    gJob = KillOnCloseJob();
    SetConsoleCtrlHandler(&OnControl, TRUE);
    // The folder is made and removed here, so that no end of the session can leave it.
    std::string why;
    const std::string folder = shared != nullptr ? MakePrivateFolder(why) : std::string();
    if (shared != nullptr && handles.watcher != nullptr && handles.in_job != nullptr && !exe.empty() &&
        gInterrupted == 0) {
        std::strncpy(shared->copy_dir, folder.c_str(), sizeof shared->copy_dir - 1);
        SetEnvironmentVariableW(kVariable, ToVariable(handles).c_str());
        started = CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                 &process) != 0;
        SetEnvironmentVariableW(kVariable, nullptr);
        if (started) {
            if (gJob != nullptr)
                AssignProcessToJobObject(gJob, process.hProcess);
            SetEvent(handles.in_job);
        }
    }
    if (gInterrupted != 0 || !started) {
        if (started) {
            TerminateProcess(process.hProcess, 130);
            WaitForSingleObject(process.hProcess, INFINITE);
        }
        RemoveFolder(folder);
        SetEvent(gCleaned);
    }
    if (gInterrupted != 0) {
        ReportInterruption(gInterrupted);
        ExitProcess(128 + static_cast<UINT>(gInterrupted));
    }
    if (!started) {
        if (shared != nullptr)
            UnmapViewOfFile(shared);
        if (mapping != nullptr)
            CloseHandle(mapping);
        return {false, false, session(), {}, {}}; // unwatched: no worse than without a watcher
    }

    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    RemoveFolder(folder); // free once the process that loaded the copy has gone
    SetEvent(gCleaned);
    if (code == 0xC000013A) // STATUS_CONTROL_C_EXIT: the Ctrl-C reached the session first
        InterlockedCompareExchange(&gInterrupted, 2, 0);
    if (gInterrupted != 0) {
        ReportInterruption(gInterrupted);
        ExitProcess(128 + static_cast<UINT>(gInterrupted));
    }
    // An exception the filter never saw (the system ended the process for it) leaves its code
    // as the exit status: an error status, 0xC0000000 and above.
    const DWORD exception = shared->exception != 0 ? shared->exception : code >= 0xC0000000 ? code : 0;
    SessionEnd end;
    if (exception == 0 && shared->returned != 0 && code == static_cast<DWORD>(shared->status)) {
        end.status = shared->status;
    } else {
        end.crashed = true;
        end.stage = shared->stage;
        end.after = shared->last_stage;
        end.status = static_cast<int>(code);
        end.exited = exception == 0;
        end.how = end.exited ? "exit status " + std::to_string(code) : ExceptionText(exception);
    }
    UnmapViewOfFile(shared);
    CloseHandle(mapping);
    return end;
}

} // namespace plugin_host
