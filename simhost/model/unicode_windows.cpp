// UTF-16 to UTF-8 on Windows, through the system's converter.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "unicode.h"

namespace plugin_host {

std::optional<std::string> Utf16ToUtf8(const std::string& bytes)
{
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    // The system call rejects a length of 0, which would look like ill-formed text below.
    if (bytes.empty())
        return std::string();
    const int units = static_cast<int>(bytes.size() / 2);
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    std::memcpy(wide.data(), bytes.data(), bytes.size());
    // This first call only measures. The flag makes a lone surrogate fail instead of becoming a
    // replacement character. With an explicit length, n counts no terminator.
    const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), units, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return std::nullopt;
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), units, out.data(), n, nullptr, nullptr);
    return out;
}

} // namespace plugin_host
