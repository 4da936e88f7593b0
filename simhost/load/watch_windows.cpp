// A watched session on Windows: the tool starts itself once more, with the same command line,
// and waits. The started tool runs the session with an unhandled-exception filter that writes
// the exception's code into memory shared with the first and ends the process at once (no
// debugger, no dialog): a crash of the module, or of the system's loader while it loads the
// module, is then reported by the first, which also removes the copy that the crashed
// process could no longer unload. The started tool runs in a job that ends it when the first
// ends, however the first ends; until it is in the job it waits, and ends if the first has gone.
// Its standard output and error, and the module's own output, are pipes to the first
// (watch_windows_channels.cpp), which alone writes to the caller's handles.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include "platform.h"
#include "watch.h"
#include "watch_record.h"
#include "watch_windows.h"

namespace plugin_host {

namespace {

// Names the handles the started tool inherits: the shared memory, the first tool's process,
// the event that says the started tool is in the job, and the channel of the module's output.
constexpr wchar_t kVariable[] = L"PLUGIN_HOST_WATCH";

struct Inherited {
    HANDLE mapping = nullptr;
    HANDLE watcher = nullptr;
    HANDLE in_job = nullptr;
    HANDLE module_output = nullptr;
};

std::wstring ToVariable(const Inherited& handles)
{
    const auto text = [](HANDLE h) { return std::to_wstring(reinterpret_cast<std::uintptr_t>(h)); };
    return text(handles.mapping) + L" " + text(handles.watcher) + L" " + text(handles.in_job) + L" " +
           text(handles.module_output);
}

// Gives false unless the variable names the four handles.
bool FromVariable(const wchar_t* value, Inherited& handles)
{
    HANDLE* const fields[] = {&handles.mapping, &handles.watcher, &handles.in_job, &handles.module_output};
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

WatchRecord* gRecord = nullptr;

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* info)
{
    const DWORD code = info->ExceptionRecord->ExceptionCode;
    if (gRecord != nullptr)
        gRecord->exception = code;
    TerminateProcess(GetCurrentProcess(), code);
    return EXCEPTION_EXECUTE_HANDLER;
}

// The system's loader runs a module's DllMain at its unload under a handler of its own, which
// takes a crash there for a failure and goes on: seen first here, it is the module's crash.
LONG WINAPI OnFirstChance(EXCEPTION_POINTERS* info)
{
    const DWORD code = info->ExceptionRecord->ExceptionCode;
    const bool fault = code == 0xC0000005 || code == 0xC000001D || code == 0xC0000096 || code == 0xC0000094 ||
                       code == 0xC00000FD || code == 0xC0000006 || code == 0x80000002;
    if (gRecord != nullptr && fault && std::strcmp(gRecord->stage, "the unload") == 0) {
        gRecord->exception = code;
        TerminateProcess(GetCurrentProcess(), code);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

// ---- Interruptions: Ctrl-C, Ctrl-Break and the console's closing, taken from the start of
// main, end the session (its job) and then the tool, once the copy's folder is removed.

HANDLE gJob = nullptr;
HANDLE gCleaned = nullptr;       // set once the folder is removed
volatile LONG gInterrupted = 0;  // as a signal's number: 2 for Ctrl-C or Ctrl-Break, 1 for closing
volatile LONG gUnwatched = 0;    // the session runs in this process: an interruption ends it here

BOOL WINAPI OnControl(DWORD event)
{
    const LONG signal = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? 2 : 1;
    InterlockedCompareExchange(&gInterrupted, signal, 0);
    if (gUnwatched != 0) { // no job and no other process: the line, and the end, from here
        ReportInterruption(static_cast<int>(gInterrupted), false);
        ExitProcess(128 + static_cast<UINT>(gInterrupted));
    }
    if (gJob != nullptr)
        TerminateJobObject(gJob, 128 + static_cast<UINT>(signal));
    // The process ends when this returns from a close event: the folder goes first.
    if (gCleaned != nullptr)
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

// Whether a process is the console host the system starts for a console program (Wine, and
// Windows since 7): the system's, not the module's. One that is still starting has no image
// name yet (Wine: "invalid handle"), the console host a program of the module's has just
// started included: it is waited for until it has one or has ended. The limit is only a net
// under one that stays unnamed (a process created suspended, say): that one is the module's.
bool IsConsoleHost(HANDLE process)
{
    constexpr ULONGLONG kNet = 10'000;
    const ULONGLONG deadline = GetTickCount64() + kNet;
    wchar_t path[MAX_PATH];
    DWORD n = MAX_PATH;
    while (!QueryFullProcessImageNameW(process, 0, path, &n)) {
        if (GetTickCount64() >= deadline || WaitForSingleObject(process, 1) != WAIT_TIMEOUT)
            return false;
        n = MAX_PATH;
    }
    const wchar_t* name = std::wcsrchr(path, L'\\');
    return _wcsicmp(name != nullptr ? name + 1 : path, L"conhost.exe") == 0;
}

// Ends what the session left running in the job once its own process has gone, and waits until
// each has ended; gives how many processes the module left (the console hosts the system started
// for them are not counted).
int EndLeftovers()
{
    constexpr DWORD kMost = 1024;
    struct List {
        JOBOBJECT_BASIC_PROCESS_ID_LIST head;
        ULONG_PTR more[kMost];
    } list{};
    list.head.NumberOfAssignedProcesses = kMost;
    if (gJob == nullptr ||
        !QueryInformationJobObject(gJob, JobObjectBasicProcessIdList, &list, sizeof list, nullptr))
        return 0;
    int left = 0;
    std::vector<HANDLE> processes;
    for (DWORD i = 0; i < list.head.NumberOfProcessIdsInList; ++i) {
        const HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE,
                                     static_cast<DWORD>(list.head.ProcessIdList[i]));
        if (h == nullptr) {
            ++left; // one that cannot be looked at is the module's
            continue;
        }
        if (!IsConsoleHost(h))
            ++left;
        processes.push_back(h);
    }
    if (list.head.NumberOfProcessIdsInList != 0)
        TerminateJobObject(gJob, 1);
    for (HANDLE h : processes) {
        WaitForSingleObject(h, INFINITE);
        CloseHandle(h);
    }
    return left;
}

// ---- The started tool.

// The session ends with the watcher, however the watcher ends. The job ends it too, but a
// process can be refused a job (one within another, on older systems), and under Wine a
// watcher ended early by a signal has been seen to leave the session running.
DWORD WINAPI EndWithWatcher(void* watcher)
{
    // A module that closed the handle by its number leaves the job alone to do it.
    if (WaitForSingleObject(static_cast<HANDLE>(watcher), INFINITE) == WAIT_OBJECT_0)
        TerminateProcess(GetCurrentProcess(), 128 + 9); // as if by SIGKILL, which ended the watcher
    return 0;
}

// Once it is in the job (or its watcher has gone, and it with it), the session under the
// filter. Killed between starting it and putting it in the job, the watcher would otherwise
// leave it running on its own.
SessionEnd RunAsWatched(const Inherited& handles, const std::function<int()>& session)
{
    const HANDLE either[] = {handles.in_job, handles.watcher};
    if (WaitForMultipleObjects(2, either, FALSE, INFINITE) != WAIT_OBJECT_0)
        ExitProcess(128 + 15); // the watcher has gone without a word: as if ended by SIGTERM
    CloseHandle(handles.in_job);
    if (const HANDLE thread = CreateThread(nullptr, 0, &EndWithWatcher, handles.watcher, 0, nullptr))
        CloseHandle(thread);
    gRecord = static_cast<WatchRecord*>(MapViewOfFile(handles.mapping, FILE_MAP_WRITE, 0, 0, sizeof(WatchRecord)));
    AttachWatchRecord(gRecord);
    KeepStandardStreams();
    static const std::string kNoPaths[3];
    UseModuleOutput(_open_osfhandle(reinterpret_cast<std::intptr_t>(handles.module_output), _O_WRONLY | _O_BINARY),
                    kNoPaths);
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(&OnUnhandledException);
    AddVectoredExceptionHandler(1, &OnFirstChance);
    // Interruptions are the watcher's to handle: it ends the job.
    SetConsoleCtrlHandler(&OnControl, FALSE);
    SetConsoleCtrlHandler(nullptr, TRUE);
    SessionEnd end;
    end.status = session();
    EndWatchedSession(end.status);
    return end;
}

// ---- The watcher.

// What the watcher shares with the tool it starts: the record, and the handles it inherits.
struct Watch {
    Channels channels;
    HANDLE mapping = nullptr;
    WatchRecord* record = nullptr;
    Inherited handles;
    PROCESS_INFORMATION process{};
    bool started = false;
    DWORD why = 0; // the system's error, when the tool could not be started once more
};

// Null handles where the system gives none: the session then runs unwatched.
bool MakeWatch(Watch& w)
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    w.mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, &inherit, PAGE_READWRITE, 0, sizeof(WatchRecord), nullptr);
    w.handles = Inherited{w.mapping, nullptr, CreateEventW(&inherit, TRUE, FALSE, nullptr)};
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &w.handles.watcher, SYNCHRONIZE,
                         TRUE, 0))
        w.handles.watcher = nullptr;
    if (w.mapping != nullptr)
        w.record = static_cast<WatchRecord*>(MapViewOfFile(w.mapping, FILE_MAP_WRITE, 0, 0, sizeof(WatchRecord)));
    const bool channels = w.channels.Make();
    w.handles.module_output = w.channels.SessionsEnd(2);
    return channels && w.record != nullptr && w.handles.watcher != nullptr && w.handles.in_job != nullptr;
}

void CloseWatch(Watch& w)
{
    if (w.record != nullptr)
        UnmapViewOfFile(w.record);
    if (w.mapping != nullptr)
        CloseHandle(w.mapping);
}

// The handles the started tool inherits, and no other: not the caller's standard output and
// error, which are the watcher's alone.
class InheritedOnly {
public:
    explicit InheritedOnly(std::vector<HANDLE> handles) : handles_(std::move(handles))
    {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
            list_ = nullptr;
            return;
        }
        if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                       handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
            DeleteProcThreadAttributeList(list_);
            list_ = nullptr;
        }
    }
    ~InheritedOnly()
    {
        if (list_ != nullptr)
            DeleteProcThreadAttributeList(list_);
    }
    InheritedOnly(const InheritedOnly&) = delete;
    InheritedOnly& operator=(const InheritedOnly&) = delete;
    LPPROC_THREAD_ATTRIBUTE_LIST List() const { return list_; }

private:
    std::vector<HANDLE> handles_;
    std::vector<char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// Starts the tool once more with the same command line and puts it in the job.
void StartWatchedTool(Watch& w, const std::string& folder)
{
    std::wstring exe(32768, L'\0');
    exe.resize(GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size())));
    if (exe.empty() || gInterrupted != 0)
        return;
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.StartupInfo.hStdOutput = w.channels.SessionsEnd(0);
    startup.StartupInfo.hStdError = w.channels.SessionsEnd(1);
    std::vector<HANDLE> handles = {w.channels.SessionsEnd(0), w.channels.SessionsEnd(1), w.channels.SessionsEnd(2),
                                   w.handles.mapping,         w.handles.watcher,         w.handles.in_job};
    const HANDLE input = startup.StartupInfo.hStdInput;
    if (input != nullptr && input != INVALID_HANDLE_VALUE &&
        SetHandleInformation(input, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
        handles.push_back(input);
    else
        startup.StartupInfo.hStdInput = nullptr;
    const InheritedOnly inherited(std::move(handles));
    startup.lpAttributeList = inherited.List();
    std::wstring command = GetCommandLineW();
    std::strncpy(w.record->copy_dir, folder.c_str(), sizeof w.record->copy_dir - 1);
    SetEnvironmentVariableW(kVariable, ToVariable(w.handles).c_str());
    const DWORD flags = inherited.List() != nullptr ? EXTENDED_STARTUPINFO_PRESENT : 0;
    w.started = CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                               &startup.StartupInfo, &w.process) != 0;
    w.why = w.started ? 0 : GetLastError();
    SetEnvironmentVariableW(kVariable, nullptr);
    if (w.started) {
        if (gJob != nullptr)
            AssignProcessToJobObject(gJob, w.process.hProcess);
        SetEvent(w.handles.in_job);
        w.channels.Begin();
    }
}

// After an interruption: the session ended, its folder removed, the line, and the tool's end.
void EndIfInterrupted(Watch& w, const std::string& folder)
{
    if (gInterrupted == 0)
        return;
    const UINT status = 128 + static_cast<UINT>(gInterrupted);
    if (w.started) {
        TerminateProcess(w.process.hProcess, status);
        WaitForSingleObject(w.process.hProcess, INFINITE);
    }
    if (gJob != nullptr)
        TerminateJobObject(gJob, status);
    RemoveFolder(folder);
    SetEvent(gCleaned);
    ReportInterruption(gInterrupted);
    ExitProcess(128 + static_cast<UINT>(gInterrupted));
}

// Why a write failed, in the words the C runtime gives for the same failure.
std::string ErrorWords(DWORD error)
{
    if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL)
        return std::strerror(ENOSPC);
    return "Windows error " + std::to_string(error);
}

// What the session's end was, from the started tool's exit code and what it wrote into the record.
SessionEnd Judge(DWORD code, const WatchRecord& record)
{
    // An exception the filter never saw (the system ended the process for it) leaves its code
    // as the exit status: an error status, 0xC0000000 and above.
    const DWORD exception = record.exception != 0 ? record.exception : code >= 0xC0000000 ? code : 0;
    SessionEnd end;
    if (exception == 0 && record.returned != 0 && code == static_cast<DWORD>(record.status)) {
        end.status = record.status;
        return end;
    }
    end.crashed = true;
    end.stage = record.stage;
    end.after = record.last_stage;
    end.status = static_cast<int>(code);
    end.exited = exception == 0;
    end.how = end.exited ? "exit status " + std::to_string(code) : ExceptionText(exception);
    return end;
}

} // namespace

void ListSessionChildren(WatchRecord&) {}

void HoldInterruptions()
{
    // Made before anything else, so that an interruption at any moment finds the handler.
    gCleaned = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    gJob = KillOnCloseJob();
    SetConsoleCtrlHandler(&OnControl, TRUE);
}

void EndAsCrash(unsigned long code)
{
    if (gRecord == nullptr)
        return;
    gRecord->exception = static_cast<std::uint32_t>(code);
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
    Watch w;
    // The folder is made and removed here, so that no end of the session can leave it.
    std::string why;
    const bool watched = MakeWatch(w);
    const std::string folder = watched && gInterrupted == 0 ? MakePrivateFolder(why) : std::string();
    if (watched)
        StartWatchedTool(w, folder);
    EndIfInterrupted(w, folder);
    if (!w.started) {
        RemoveFolder(folder);
        SetEvent(gCleaned);
        CloseWatch(w);
        InterlockedExchange(&gUnwatched, 1);
        if (w.why != 0) // said, since a crash of the module now ends plugin-host without its line
            std::fprintf(stderr, "plugin-host: the session cannot be watched (plugin-host could not start itself once "
                                 "more: error %lu); it runs unwatched\n", static_cast<unsigned long>(w.why));
        if (gInterrupted != 0) // one that came before the flag was set
            OnControl(gInterrupted == 2 ? CTRL_C_EVENT : CTRL_CLOSE_EVENT);
        return {false, false, session(), {}, {}}; // unwatched: interruptions end the tool from OnControl
    }
    w.channels.ServeUntil(w.process.hProcess);
    WaitForSingleObject(w.process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(w.process.hProcess, &code);
    CloseHandle(w.process.hThread);
    CloseHandle(w.process.hProcess);
    w.started = false;
    const int left = EndLeftovers();
    w.channels.Finish();
    RemoveFolder(folder); // free once the process that loaded the copy has gone
    SetEvent(gCleaned);
    if (code == 0xC000013A) // STATUS_CONTROL_C_EXIT: the Ctrl-C reached the session first
        InterlockedCompareExchange(&gInterrupted, 2, 0);
    EndIfInterrupted(w, {});
    ReportLeftovers(left, nullptr);
    SessionEnd end = Judge(code, *w.record);
    CloseWatch(w);
    if (!end.crashed && w.channels.OutputError() != 0) {
        std::fprintf(stderr, "plugin-host: cannot write the output: %s\n", ErrorWords(w.channels.OutputError()).c_str());
        end.status = 1;
    }
    return end;
}

} // namespace plugin_host
