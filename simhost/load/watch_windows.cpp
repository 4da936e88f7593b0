// A watched session on Windows: the tool starts itself once more, with the same command line,
// and waits. The started tool runs the session with an unhandled-exception filter that writes
// the exception's code into memory shared with the first and ends the process at once (no
// debugger, no dialog): a crash of the module, or of the system's loader while it loads the
// module, is then reported by the first, which also removes the copy that the crashed
// process could no longer unload.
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

// Names the shared memory's handle for the started tool, which inherits it.
constexpr wchar_t kVariable[] = L"PLUGIN_HOST_WATCH";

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

// The started tool: the session under the filter.
SessionEnd RunAsWatched(HANDLE mapping, const std::function<int()>& session)
{
    gPage = static_cast<WatchPage*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(WatchPage)));
    AttachWatchPage(gPage);
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(&OnUnhandledException);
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

// The copy is free once the process that loaded it has gone; the system may let go of it a
// moment later.
void RemoveCopy(const char* dir)
{
    const std::string text(dir);
    const std::filesystem::path path(std::u8string(text.begin(), text.end()));
    std::error_code ec;
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::filesystem::remove_all(path, ec);
        if (!std::filesystem::exists(path, ec))
            return;
        Sleep(10);
    }
}

} // namespace

SessionEnd RunWatched(const std::function<int()>& session)
{
    wchar_t value[32] = {};
    if (const DWORD n = GetEnvironmentVariableW(kVariable, value, 32); n > 0 && n < 32) {
        SetEnvironmentVariableW(kVariable, nullptr);
        return RunAsWatched(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(value, nullptr, 10))),
                            session);
    }

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, &inherit, PAGE_READWRITE, 0, sizeof(WatchPage), nullptr);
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
    if (shared != nullptr && !exe.empty()) {
        SetEnvironmentVariableW(kVariable, std::to_wstring(reinterpret_cast<std::uintptr_t>(mapping)).c_str());
        started = CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                 &process) != 0;
        SetEnvironmentVariableW(kVariable, nullptr);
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
    if (shared->copy_dir[0] != '\0')
        RemoveCopy(shared->copy_dir);
    // An exception the filter never saw (the system ended the process for it) leaves its code
    // as the exit status: an error status, 0xC0000000 and above.
    const DWORD exception = shared->exception != 0 ? shared->exception : code >= 0xC0000000 ? code : 0;
    SessionEnd end;
    if (exception == 0 && shared->returned != 0 && code == static_cast<DWORD>(shared->status)) {
        end.status = shared->status;
    } else {
        end.crashed = true;
        end.stage = shared->stage;
        end.status = static_cast<int>(code);
        end.exited = exception == 0;
        end.how = end.exited ? "exit status " + std::to_string(code) : ExceptionText(exception);
    }
    UnmapViewOfFile(shared);
    CloseHandle(mapping);
    return end;
}

} // namespace plugin_host
