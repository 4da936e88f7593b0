#include "candidates.h"

#include <cstring>

// The ASCII test, 256 bytes at a time into four 64-bit accumulators. Written this way the
// compiler keeps the accumulators in two 16-byte vector registers and the block costs two
// loads and two ORs per 32 bytes, with one test of the high bits per block. The answer is the
// byte-by-byte one; a byte above 0x7F is noticed at the end of its block, at most 255 bytes
// later.
bool CandidateIsAllAscii(const void* data, std::uint32_t count)
{
    constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
    constexpr std::uint32_t kBlock = 256;
    constexpr unsigned kLanes = 4;
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::uint32_t i = 0;
    for (; count - i >= kBlock; i += kBlock) {
        std::uint64_t lanes[kLanes] = {};
        for (std::uint32_t k = 0; k < kBlock; k += 8 * kLanes) {
            for (unsigned lane = 0; lane < kLanes; ++lane) {
                std::uint64_t word;
                std::memcpy(&word, bytes + i + k + 8 * lane, sizeof word);
                lanes[lane] |= word;
            }
        }
        if (((lanes[0] | lanes[1] | lanes[2] | lanes[3]) & kHighBits) != 0)
            return false;
    }
    for (; count - i >= 8; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, sizeof word);
        if ((word & kHighBits) != 0)
            return false;
    }
    for (; i < count; ++i)
        if (bytes[i] > 0x7F)
            return false;
    return true;
}

namespace {

// A value that is one UTF-16 unit as it stands: nothing above 0xFFFF and not a surrogate
// (0xD800 to 0xDFFF are the values whose bits above the eleventh read 0x1B). Written as one
// test of one combined value, so the scan below branches once per value, not once per kind
// of character.
inline bool IsPlainUnit(std::uint32_t c)
{
    return ((c >> 16) | static_cast<std::uint32_t>((c >> 11) == 0x1B)) == 0;
}

// The units of one code point, by the rules of the conversion; gives how many were written.
inline std::uint32_t EncodeOne(std::uint16_t* out, std::uint32_t c)
{
    if (IsPlainUnit(c)) {
        out[0] = static_cast<std::uint16_t>(c);
        return 1;
    }
    if (c < 0xE000)
        return 0; // a surrogate code point on its own is dropped
    if (c <= 0x10FFFF) {
        const std::uint32_t v = c - 0x10000;
        out[0] = static_cast<std::uint16_t>(0xD800 + (v >> 10));
        out[1] = static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF));
        return 2;
    }
    out[0] = 0xFFFD;
    return 1;
}

constexpr unsigned kRun = 16;

// Narrows a run of values into units straight into the target, then tells whether every
// value was a plain unit: none above 0xFFFF (one OR per value, tested once) and no surrogate
// among the units (tested on the 16-bit units, eight to a vector). Both loops have a fixed
// trip count and no exit, so the compiler vectorises them.
inline bool NarrowPlainRun(std::uint16_t* __restrict out, const std::uint32_t* __restrict in)
{
    std::uint32_t high = 0;
    for (unsigned k = 0; k < kRun; ++k) {
        high |= in[k];
        out[k] = static_cast<std::uint16_t>(in[k]);
    }
    if ((high >> 16) != 0)
        return false;
    std::uint16_t surrogate = 0;
    for (unsigned k = 0; k < kRun; ++k)
        surrogate |= (out[k] & 0xF800) == 0xD800 ? 0xFFFF : 0;
    return surrogate == 0;
}

} // namespace

// Runs of 16 values are narrowed speculatively. When a run holds a value that is not a plain
// unit, the units before it are already in place: they are kept, that one value is encoded
// on its own, and the next run starts right after it. The input is read front to back; only
// the values of such a run before the one encoded on its own are looked at twice.
//
// Room: the target holds 2 * n + 1 units. A run written at unit u from value i has
// u <= 2 * i and i + 16 <= n, so it ends before unit 2 * n - 16. Units past the terminator
// may hold what a run wrote there; the count and the units up to the terminator are those
// of the value-by-value conversion.
std::uint32_t CandidateUtf32ToUtf16(std::uint16_t* __restrict target, const std::uint32_t* __restrict source,
                                    std::uint32_t n)
{
    std::uint32_t units = 0;
    std::uint32_t i = 0;
    while (n - i >= kRun) {
        if (NarrowPlainRun(target + units, source + i)) {
            units += kRun;
            i += kRun;
            continue;
        }
        // The run holds a value that is not a plain unit, so this ends inside the run.
        std::uint32_t plain = 0;
        while (IsPlainUnit(source[i + plain]))
            ++plain;
        units += plain;
        units += EncodeOne(target + units, source[i + plain]);
        i += plain + 1;
    }
    for (; i < n; ++i)
        units += EncodeOne(target + units, source[i]);
    target[units] = 0;
    return units;
}
