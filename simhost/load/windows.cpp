// The platform on Windows: modules through LoadLibrary; the module's diagnostic lines from
// OutputDebugString; readable memory from VirtualQuery.
//
// The module calls OutputDebugStringA once per line, which raises DBG_PRINTEXCEPTION_C; a
// vectored handler takes the text and lets execution go on.
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "load.h"
#include "platform.h"

namespace plugin_host {

namespace {

// ---- Loading.

std::string LastError()
{
    // In the tool's own words: the system's texts carry inserts ("%1") that it never fills.
    const DWORD code = GetLastError();
    switch (code) {
    case ERROR_BAD_EXE_FORMAT:
        return "the system refused its format (not a valid DLL for this system)";
    case ERROR_MOD_NOT_FOUND:
        return "a DLL it needs was not found";
    case ERROR_PROC_NOT_FOUND:
        return "a function it imports was not found in the DLL that should have it";
    case ERROR_DLL_INIT_FAILED:
        return "its start-up routine (DllMain) failed";
    case ERROR_ACCESS_DENIED:
        return "access to the file was denied";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return "there was not enough memory";
    default:
        break;
    }
    char buffer[512] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                   sizeof buffer, nullptr);
    std::string text(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
        text.pop_back();
    if (text.empty() || text.find('%') != std::string::npos)
        return "Windows error " + std::to_string(code);
    return text + " (Windows error " + std::to_string(code) + ")";
}

void* Open(const std::filesystem::path& file, std::string& why)
{
    void* library = LoadLibraryExW(file.wstring().c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library == nullptr)
        why = LastError();
    return library;
}

void* Symbol(void* library, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void Close(void* library)
{
    FreeLibrary(static_cast<HMODULE>(library));
}

constexpr Loader kLoadLibrary = {ModuleFormat::Pe, Open, Symbol, Close, true, true};

// ---- Diagnostic lines.

std::vector<std::string> gLines;
bool gCapturing = false;

constexpr DWORD kPrintException = 0x40010006;     // DBG_PRINTEXCEPTION_C
constexpr DWORD kPrintExceptionWide = 0x4001000A; // DBG_PRINTEXCEPTION_WIDE_C

LONG CALLBACK OnException(EXCEPTION_POINTERS* info)
{
    const EXCEPTION_RECORD* r = info->ExceptionRecord;
    if (!gCapturing || r->NumberParameters < 2)
        return EXCEPTION_CONTINUE_SEARCH;
    // [0] is the length including the terminating NUL, [1] the text.
    const std::size_t length = static_cast<std::size_t>(r->ExceptionInformation[0]);
    if (r->ExceptionCode == kPrintException) {
        const char* text = reinterpret_cast<const char*>(r->ExceptionInformation[1]);
        gLines.emplace_back(text, text == nullptr || length == 0 ? 0 : strnlen(text, length - 1));
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    if (r->ExceptionCode == kPrintExceptionWide) {
        const wchar_t* text = reinterpret_cast<const wchar_t*>(r->ExceptionInformation[1]);
        const int units = text == nullptr || length == 0 ? 0 : static_cast<int>(wcsnlen(text, length - 1));
        std::string line(static_cast<std::size_t>(units) * 3, '\0');
        const int n = WideCharToMultiByte(CP_UTF8, 0, text, units, line.data(), static_cast<int>(line.size()), nullptr, nullptr);
        line.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        gLines.push_back(std::move(line));
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

void Install()
{
    static void* handler = AddVectoredExceptionHandler(1, &OnException);
    (void)handler;
}

} // namespace

const std::vector<const Loader*>& Loaders()
{
    static const std::vector<const Loader*> loaders = {&kLoadLibrary};
    return loaders;
}

void PauseBeforeRetry()
{
    Sleep(10);
}

std::string NativePath(const std::string& path)
{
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
    return path;
}

void BeginLineCapture()
{
    gLines.clear();
    Install();
    gCapturing = true;
}

std::vector<std::string> EndLineCapture()
{
    if (!gCapturing)
        return {};
    gCapturing = false;
    std::vector<std::string> lines;
    lines.swap(gLines);
    return lines;
}

// ---- Memory.

ReadableMemory::ReadableMemory() = default;

std::uintptr_t ReadableMemory::RegionEnd(std::uintptr_t address) const
{
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(reinterpret_cast<const void*>(address), &info, sizeof info) == 0 || info.State != MEM_COMMIT)
        return address;
    constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                                PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    if ((info.Protect & kReadable) == 0 || (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0)
        return address;
    return reinterpret_cast<std::uintptr_t>(info.BaseAddress) + info.RegionSize;
}

// The legacy arrays are the module's own GlobalAlloc blocks.
std::optional<std::size_t> HeapBlockSize(std::uintptr_t address)
{
    return static_cast<std::size_t>(GlobalSize(reinterpret_cast<HGLOBAL>(address)));
}

} // namespace plugin_host
