// Paths held as UTF-8 text, as the tool and the watch page hold them, and back: the one
// conversion both ways for this folder. Internal to this folder.
#pragma once

#include <filesystem>
#include <string>

namespace plugin_host {

inline std::filesystem::path FromUtf8(const std::string& utf8)
{
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string Utf8(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.c_str()), text.size());
}

} // namespace plugin_host
