// The platform on Windows: modules through LoadLibrary; the module's diagnostic lines from
// OutputDebugString; readable memory from VirtualQuery.
//
// The module calls OutputDebugStringA once per line, which raises DBG_PRINTEXCEPTION_C; a
// vectored handler takes the text and lets execution go on.
#include <algorithm>
#include <io.h>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "load.h"
#include "platform.h"
#include "watch.h"
#include "watch_record.h"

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

// The code of an exception that the system's loader caught while it loaded the module and
// reported as its error (the module's DllMain, or the loader itself on its bytes, crashed), or
// 0 for an error of another kind.
DWORD ExceptionOfLoad(DWORD error)
{
    if (error == ERROR_NOACCESS) // an access violation, as the loader words it
        return 0xC0000005;
    return error >= 0xC0000000 || (error >= 0x80000002 && error <= 0x80000004) ? error : 0;
}

void* Open(const std::filesystem::path& file, std::string& why)
{
    void* library = LoadLibraryExW(file.wstring().c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library == nullptr) {
        const DWORD error = GetLastError();
        if (const DWORD exception = ExceptionOfLoad(error); exception != 0)
            EndAsCrash(exception); // a crash during the load, whichever way the loader tells it
        SetLastError(error);
        why = LastError();
    }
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

std::uintptr_t Base(void* library)
{
    return reinterpret_cast<std::uintptr_t>(library); // a module's handle is its base address
}

constexpr Loader kLoadLibrary = {ModuleFormat::Pe, Open, Symbol, Close, true, true, true, nullptr, Base};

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

// ---- The tool's standard output and error, which the module's code may close or replace:
// copies kept from the session's start, put back after its code. The standard handle is a
// handle of its own, apart from the C runtime's descriptor: a module that closes the one leaves
// the other, and no handle is closed twice (a number closed once may be another handle's by then).

struct KeptStream {
    int fd;
    DWORD which;
    const char* name;
    int copy = -1;           // the descriptor as it was when kept
    HANDLE handle = nullptr; // the standard handle as the host last set it
};
KeptStream gKept[] = {{1, STD_OUTPUT_HANDLE, "its standard output handle"},
                      {2, STD_ERROR_HANDLE, "its standard error handle"}};
int gModuleOutput = -1;   // the channel of the module's own output, in a watched session
bool gModuleRuns = false; // standard output is that channel now

bool Valid(HANDLE h)
{
    DWORD flags = 0;
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetHandleInformation(h, &flags);
}

HANDLE HandleOf(int fd)
{
    return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// The standard handle set to a copy of its own of `fd`'s: the module's channel, where there is
// one (what the module writes through the handle, or what a process it starts writes, is its
// own), else the stream's kept descriptor.
void SetStandardHandle(KeptStream& k)
{
    HANDLE own = nullptr;
    const HANDLE source = HandleOf(gModuleOutput >= 0 ? gModuleOutput : k.copy);
    if (!Valid(source) ||
        !DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &own, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return;
    k.handle = own;
    SetStdHandle(k.which, own);
}

// The descriptor made a copy of `copy`, the standard handle left as it stands (the C runtime
// sets it to the descriptor's own).
void PointDescriptorAt(const KeptStream& k, int copy)
{
    const HANDLE standard = GetStdHandle(k.which);
    _dup2(copy, k.fd);
    SetStdHandle(k.which, standard);
}

// What the module did to the stream: "closed", "replaced", or nothing.
const char* WhatWasDone(const KeptStream& k)
{
    if (GetStdHandle(k.which) != k.handle)
        return "replaced";
    if (!Valid(k.handle) || !Valid(HandleOf(k.fd)))
        return "closed";
    return nullptr;
}

} // namespace

void KeepStandardStreams()
{
    for (KeptStream& k : gKept) {
        k.copy = _dup(k.fd);
        SetStandardHandle(k);
    }
}

void RestoreStandardStreams()
{
    for (KeptStream& k : gKept) {
        const char* done = k.copy < 0 ? nullptr : WhatWasDone(k);
        if (done == nullptr)
            continue;
        if (!Valid(HandleOf(k.fd)))
            PointDescriptorAt(k, k.fd == 1 && gModuleRuns ? gModuleOutput : k.copy);
        if (GetStdHandle(k.which) != k.handle || !Valid(k.handle))
            SetStandardHandle(k);
        const std::string line = StreamPutBackLine(done, k.name);
        if (gKept[1].copy >= 0)
            _write(gKept[1].copy, line.data(), static_cast<unsigned>(line.size()));
    }
}

void UseModuleOutput(int fd, const std::string (&)[3])
{
    gModuleOutput = fd;
    for (KeptStream& k : gKept)
        SetStandardHandle(k);
}

void ModuleCodeRuns(bool runs)
{
    if (gModuleOutput < 0 || runs == gModuleRuns || gKept[0].copy < 0)
        return;
    std::fflush(stdout); // what was printed so far belongs where it was printed
    gModuleRuns = runs;
    PointDescriptorAt(gKept[0], runs ? gModuleOutput : gKept[0].copy);
}

void OnlyTheModuleWritesNow()
{
    if (gModuleOutput < 0)
        return;
    std::fflush(nullptr);
    gModuleRuns = true;
    for (KeptStream& k : gKept)
        PointDescriptorAt(k, gModuleOutput);
}

const std::vector<const Loader*>& Loaders()
{
    static const std::vector<const Loader*> loaders = {&kLoadLibrary};
    return loaders;
}

void PauseBeforeRetry()
{
    Sleep(10);
}

std::string ProcessTag()
{
    return "w" + std::to_string(GetCurrentProcessId());
}

bool ProcessEnded(std::uint64_t id)
{
    if (id == 0 || id > 0xFFFFFFFFu)
        return false;
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
    if (process == nullptr)
        return GetLastError() == ERROR_INVALID_PARAMETER; // no process of that number
    const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

// ---- The module's file.

namespace {

// The file under its exact name: a path of the "\\?\" kind is taken as it stands, trailing dots
// and spaces included, where the system's usual parsing would drop them. Its folder is made
// whole first, since such a path takes no "." or "..".
std::wstring ExactName(const std::filesystem::path& file)
{
    const std::wstring folder = file.has_parent_path() ? file.parent_path().wstring() : L".";
    const DWORD n = GetFullPathNameW(folder.c_str(), 0, nullptr, nullptr);
    std::wstring full(n, L'\0');
    if (n == 0 || GetFullPathNameW(folder.c_str(), n, full.data(), nullptr) == 0)
        return file.wstring();
    full.resize(wcslen(full.c_str()));
    if (full.size() < 3 || full[1] != L':')
        return file.wstring(); // a network path: as it stands
    if (full.back() != L'\\')
        full += L'\\';
    return L"\\\\?\\" + full + file.filename().wstring();
}

std::string ErrorWords(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return "no such file";
    case ERROR_ACCESS_DENIED:
        return "no permission to read it";
    case ERROR_FILENAME_EXCED_RANGE:
        return "a name too long for the system";
    case ERROR_CANT_RESOLVE_FILENAME:
        return "a loop of symbolic links, which never reaches a file";
    case ERROR_INVALID_PARAMETER: // Wine, for what it cannot give attributes of
        return "not a regular file (a device, a FIFO or a socket: Wine does not tell which)";
    case ERROR_SHARING_VIOLATION:
        return "in use by a program that lets nobody read it";
    default:
        SetLastError(error);
        return "cannot be read: " + LastError();
    }
}

} // namespace

std::filesystem::path TemporaryFolder(std::string& why)
{
    std::error_code ec;
    std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    if (ec) {
        why = "no temporary folder for the copy (TMP, TEMP): " + ec.message();
        return {};
    }
    return temp;
}

std::string WriteErrorWords(const std::error_code& error, const std::filesystem::path&)
{
    return error.message();
}

namespace {

// A name that Windows takes for one of its devices in any folder and with any extension
// ("NUL", "c:\\x\\com1.dll"), where no file has that exact name: the device.
std::string DeviceName(const std::filesystem::path& file)
{
    static const wchar_t* const kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    std::wstring stem = file.filename().wstring();
    stem = stem.substr(0, stem.find_first_of(L".:"));
    while (!stem.empty() && stem.back() == L' ')
        stem.pop_back();
    for (wchar_t& c : stem)
        c = static_cast<wchar_t>(std::towupper(c));
    bool device = std::find(std::begin(kDevices), std::end(kDevices), stem) != std::end(kDevices);
    device = device || (stem.size() == 4 && (stem.rfind(L"COM", 0) == 0 || stem.rfind(L"LPT", 0) == 0) &&
                        stem[3] >= L'1' && stem[3] <= L'9');
    if (!device)
        return {};
    std::string name(stem.begin(), stem.end()); // ASCII, as every device name is
    return "not a regular file (" + name + " is the name of a Windows device)";
}

} // namespace

std::string OpenRegularFile(const std::filesystem::path& file, std::intptr_t& handle, std::uint64_t& size)
{
    const std::wstring name = ExactName(file);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        // The exact name finds a file so named; without one, the name means the device.
        if (std::string device = DeviceName(file); !device.empty())
            return device;
        return ErrorWords(error);
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return "not a regular file (a folder)";
    const HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return ErrorWords(GetLastError());
    const DWORD type = GetFileType(h);
    LARGE_INTEGER length{};
    if (type != FILE_TYPE_DISK || !GetFileSizeEx(h, &length)) {
        CloseHandle(h);
        return type == FILE_TYPE_PIPE ? "not a regular file (a FIFO)"
             : type == FILE_TYPE_CHAR ? "not a regular file (a device)" : "not a regular file";
    }
    handle = reinterpret_cast<std::intptr_t>(h);
    size = static_cast<std::uint64_t>(length.QuadPart);
    return {};
}

bool ReadFromFile(std::intptr_t handle, unsigned char* to, std::size_t n, std::size_t& got)
{
    DWORD read = 0;
    const BOOL ok = ReadFile(reinterpret_cast<HANDLE>(handle), to, static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30)), &read, nullptr);
    got = ok ? read : 0;
    return ok != 0;
}

void CloseFile(std::intptr_t handle)
{
    if (handle != -1)
        CloseHandle(reinterpret_cast<HANDLE>(handle));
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
    RestoreStandardStreams();
    gLines.clear();
    Install();
    gCapturing = true;
}

std::vector<std::string> EndLineCapture()
{
    if (!gCapturing)
        return {};
    gCapturing = false;
    RestoreStandardStreams();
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
