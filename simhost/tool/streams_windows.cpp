// The tool's standard streams on Windows: binary, so that "\n" is not written as "\r\n"; the
// arguments from the wide command line.
#include <cstdio>

#include <fcntl.h>
#include <io.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>

#include "streams.h"

namespace plugin_host {

void UseBinaryStandardStreams()
{
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

// main's arguments are in the system's code page, which holds few of a user's characters
// ("日本.dll" arrives as "??.dll").
std::vector<std::string> Utf8Arguments(int argc, char** argv)
{
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr)
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string a(n > 0 ? static_cast<std::size_t>(n - 1) : 0, '\0');
        WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, a.data(), n, nullptr, nullptr);
        out.push_back(std::move(a));
    }
    LocalFree(wide);
    return out;
}

// A write into a pipe fails only when its reader has gone, and the C runtime does not say so
// in errno.
bool OutputPipeClosed()
{
    return GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout)))) == FILE_TYPE_PIPE;
}

} // namespace plugin_host
