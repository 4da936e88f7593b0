// Utf32ToUtf16 against a simple reference: every value on its own, straight from the rules
// of the conversion. Gives "" when the converter agrees, else what differs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hoststrings/unicode_string.h"
#include "input_bytes.h"
#include "support/text_reference.h"

namespace fuzzing {

// Values a byte stands for in the dense form of the input: mostly plain text, so that whole
// runs take the converter's fast way, with every edge of the rules mixed in.
inline std::uint32_t DenseValue(std::uint8_t b)
{
    static constexpr std::uint32_t kEdges[] = {0x0000, 0xD7FF, 0xD800,   0xDBFF,   0xDC00,     0xDFFF,
                                               0xE000, 0xFFFF, 0x10000,  0x10FFFF, 0x110000,   0x7FFFFFFF,
                                               0x80000000, 0xFFFFFFFF, 0x1F600, 0xFFFD};
    return b >= 0xF0 ? kEdges[b & 0xF] : 0x20 + b % 0x5F;
}

// The input: one byte choosing the form, then the code points, either as raw 32-bit values
// (little-endian) or one byte each (DenseValue).
inline std::vector<std::uint32_t> CodePointsOf(const std::uint8_t* data, std::size_t size)
{
    InputBytes in(data, size);
    const bool dense = in.Bit();
    std::vector<std::uint32_t> points;
    if (dense) {
        for (std::uint8_t b : in.Rest())
            points.push_back(DenseValue(b));
    } else {
        while (in.Left() >= 4)
            points.push_back(in.Word());
    }
    return points;
}

inline std::string CheckUtf32ToUtf16(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::uint32_t> points = CodePointsOf(data, size);
    const auto n = static_cast<std::uint32_t>(points.size());
    // Exactly the room the converter is promised, on the heap, so that a write past it shows
    // under AddressSanitizer; the source likewise holds exactly n values.
    std::vector<std::uint16_t> target(2 * static_cast<std::size_t>(n) + 1, 0xCCCC);
    std::vector<std::uint32_t> source(points);
    const std::uint32_t units = Utf32ToUtf16(target.data(), source.empty() ? nullptr : source.data(), n);
    const std::vector<std::uint16_t> expected = reference::Utf16(points);
    if (units != expected.size())
        return "expected " + std::to_string(expected.size()) + " units, got " + std::to_string(units);
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (target[i] != expected[i])
            return "unit " + std::to_string(i) + ": expected " + std::to_string(expected[i]) + ", got " +
                   std::to_string(target[i]);
    if (target[units] != 0)
        return "expected the terminator after unit " + std::to_string(units);
    if (source != points)
        return "the source was changed";
    return "";
}

} // namespace fuzzing
