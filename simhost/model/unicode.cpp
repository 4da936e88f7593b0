// Conversions of host strings to UTF-8.
#include <algorithm>

#include "unicode.h"

namespace plugin_host {

std::optional<std::string> Utf32ToUtf8(const std::string& bytes)
{
    return UnitsToUtf8<char32_t>(bytes);
}

std::optional<std::string> ConvertText(const StringValue& from, std::uint32_t to)
{
    if (!from.encoding)
        return std::nullopt; // bytes without an encoding cannot be read as text
    if (*from.encoding == to)
        return from.bytes;
    if (to != kEncodingUTF8)
        return std::nullopt;
    switch (*from.encoding) {
    case kEncodingASCII:
        if (std::any_of(from.bytes.begin(), from.bytes.end(), [](char c) { return (c & 0x80) != 0; }))
            return std::nullopt;
        return from.bytes;
    case kEncodingUTF16:
        return Utf16ToUtf8(from.bytes);
    case kEncodingUTF32:
        return Utf32ToUtf8(from.bytes);
    default:
        return std::nullopt;
    }
}

} // namespace plugin_host
