// Simple references for the module's text functions, value by value and obviously right,
// shared by the tests and the fuzz checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace reference {

// UTF-32 to UTF-16 by the conversion's table: surrogates dropped, values above 0x10FFFF
// become 0xFFFD, supplementary characters two units; no terminator.
inline std::vector<std::uint16_t> Utf16(const std::vector<std::uint32_t>& points)
{
    std::vector<std::uint16_t> out;
    for (std::uint32_t c : points) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        if (c > 0x10FFFF) {
            out.push_back(0xFFFD);
        } else if (c >= 0x10000) {
            out.push_back(static_cast<std::uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<std::uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<std::uint16_t>(c));
        }
    }
    return out;
}

inline bool Ascii(const unsigned char* bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        if (bytes[i] > 0x7F)
            return false;
    return true;
}

// The UTF-8 bytes of one valid code point.
inline void AppendUtf8(std::string& out, std::uint32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// UTF-8 of valid code points.
inline std::string Utf8(const std::vector<std::uint32_t>& points)
{
    std::string out;
    for (std::uint32_t c : points)
        AppendUtf8(out, c);
    return out;
}

// UTF-8 of well-formed UTF-16 units, surrogate pairs joined.
inline std::string Utf8OfUnits(const std::vector<std::uint16_t>& units)
{
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        std::uint32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size())
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00u);
        AppendUtf8(out, c);
    }
    return out;
}

} // namespace reference
