#include "support/environment.h"

#include <cstdlib>
#include <filesystem>

#include "host/plugin_host.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace {

#if defined(_WIN32)
// The process's own block, which CreateProcess passes on (the C runtime's copy is another).
std::wstring Wide(const std::string& utf8)
{
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())).wstring();
}

std::optional<std::string> Get(const std::string& name)
{
    const std::wstring wname = Wide(name);
    const DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) // an empty value, or none
        return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt : std::optional<std::string>("");
    std::wstring value(n, L'\0');
    value.resize(GetEnvironmentVariableW(wname.c_str(), value.data(), n));
    const std::u8string utf8 = std::filesystem::path(value).u8string();
    return std::string(utf8.begin(), utf8.end());
}

void Put(const std::string& name, const std::optional<std::string>& value)
{
    SetEnvironmentVariableW(Wide(name).c_str(), value ? Wide(*value).c_str() : nullptr);
}
#else
std::optional<std::string> Get(const std::string& name)
{
    const char* value = std::getenv(name.c_str());
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

void Put(const std::string& name, const std::optional<std::string>& value)
{
    value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
}
#endif

} // namespace

ScopedEnvironment::~ScopedEnvironment()
{
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
        Put(it->first, it->second);
}

void ScopedEnvironment::Set(const std::string& name, const std::string& value)
{
    bool saved = false;
    for (const auto& [n, v] : saved_)
        saved = saved || n == name;
    if (!saved)
        saved_.emplace_back(name, Get(name));
    Put(name, value);
}

void ScopedEnvironment::SetTempFolder(const std::string& folder)
{
#if defined(_WIN32)
    const std::string native = plugin_host::NativePath(folder);
    Set("TMP", native);
    Set("TEMP", native);
#else
    Set("TMPDIR", folder);
#endif
}
