#include "hoststrings/unicode_string.h"

#include <cstring>

#include "frame/globals.h"
#include "frame/host_api.h"
#include "frame/memory.h"
#include "frame/report.h"

namespace {

constexpr std::int64_t kMaxCount = 0x7FFFFFFF;
constexpr double kHostUtf16Version = 2012.0; // hosts from here build UTF-16 themselves
constexpr double kHostUtf32Version = 2013.0; // and from here UTF-32
constexpr std::uint32_t kStackCodePoints = 200; // below this, the stack buffer serves
constexpr std::uint32_t kStackUnits = 2 * kStackCodePoints;

// Holds one reference to a host string and releases it on every exit, unwinding included.
class HeldString {
public:
    explicit HeldString(HostString string) : string_(string) {}
    ~HeldString()
    {
        if (string_ == nullptr)
            return;
        // Only reached while unwinding or on an early return: a second failure here must not
        // replace the one already on its way out.
        try {
            REALUnlockString(string_);
        } catch (...) {
        }
    }
    HeldString(const HeldString&) = delete;
    HeldString& operator=(const HeldString&) = delete;

    HostString get() const { return string_; }

    // Gives the reference to the caller.
    HostString Take()
    {
        HostString string = string_;
        string_ = nullptr;
        return string;
    }

    // Releases now; forgotten first, so a failing release is never repeated.
    void Release()
    {
        if (string_ != nullptr)
            REALUnlockString(Take());
    }

private:
    HostString string_;
};

// The text need not be aligned: values are read and units written through memcpy, which the
// compiler turns into plain (and, in the loops below, vector) loads and stores.
inline std::uint32_t LoadUnit32(const unsigned char* bytes)
{
    std::uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

inline std::uint32_t LoadUnit16(const unsigned char* bytes)
{
    std::uint16_t unit;
    std::memcpy(&unit, bytes, sizeof unit);
    return unit;
}

inline void StoreUnit16(unsigned char* bytes, std::uint32_t value)
{
    const auto unit = static_cast<std::uint16_t>(value);
    std::memcpy(bytes, &unit, sizeof unit);
}

// A value that is one UTF-16 unit as it stands: nothing above 0xFFFF and not a surrogate
// (0xD800 to 0xDFFF are the values whose bits above the eleventh read 0x1B). Written as one
// test of one combined value, so the scan below branches once per value, not once per kind
// of character.
inline bool IsPlainUnit(std::uint32_t c)
{
    return ((c >> 16) | static_cast<std::uint32_t>((c >> 11) == 0x1B)) == 0;
}

// The units of one code point, by the rules of the conversion; gives how many were written.
inline std::uint32_t EncodeOne(unsigned char* out, std::uint32_t c)
{
    if (IsPlainUnit(c)) {
        StoreUnit16(out, c);
        return 1;
    }
    if (c < 0xE000)
        return 0; // a surrogate code point on its own is dropped
    if (c <= 0x10FFFF) {
        const std::uint32_t v = c - 0x10000;
        StoreUnit16(out, 0xD800 + (v >> 10));
        StoreUnit16(out + 2, 0xDC00 + (v & 0x3FF));
        return 2;
    }
    StoreUnit16(out, 0xFFFD);
    return 1;
}

constexpr unsigned kRun = 16;

// Narrows a run of values into units straight into the target, then tells whether every
// value was a plain unit: none above 0xFFFF (one OR per value, tested once) and no surrogate
// among the units (tested on the 16-bit units, eight to a vector). Both loops have a fixed
// trip count and no exit, so the compiler vectorises them.
inline bool NarrowPlainRun(unsigned char* __restrict out, const unsigned char* __restrict in)
{
    std::uint32_t high = 0;
    for (unsigned k = 0; k < kRun; ++k) {
        const std::uint32_t c = LoadUnit32(in + 4 * k);
        high |= c;
        StoreUnit16(out + 2 * k, c);
    }
    if ((high >> 16) != 0)
        return false;
    std::uint32_t surrogate = 0;
    for (unsigned k = 0; k < kRun; ++k)
        surrogate |= (LoadUnit16(out + 2 * k) & 0xF800) == 0xD800 ? 0xFFFF : 0;
    return surrogate == 0;
}

// Runs of 16 values are narrowed speculatively. When a run holds a value that is not a plain
// unit, the units before it are already in place: they are kept, that one value is encoded
// on its own, and the next run starts right after it. The input is read front to back; only
// the values of such a run before the one encoded on its own are looked at twice.
//
// Room: the target holds 2 * n + 1 units. A run written at unit u from value i has
// u <= 2 * i and i + 16 <= n, so it ends before unit 2 * n - 16. Units past the terminator
// may hold what a run wrote there; the count and the units up to the terminator are those
// of the value-by-value conversion.
std::uint32_t ConvertUtf32Bytes(unsigned char* __restrict target, const unsigned char* __restrict source,
                                std::uint32_t n)
{
    const auto at = [](std::uint32_t index, std::size_t size) { return static_cast<std::size_t>(index) * size; };
    std::uint32_t units = 0;
    std::uint32_t i = 0;
    while (n - i >= kRun) {
        if (NarrowPlainRun(target + at(units, 2), source + at(i, 4))) {
            units += kRun;
            i += kRun;
            continue;
        }
        // The run holds a value that is not a plain unit, so this ends inside the run.
        std::uint32_t plain = 0;
        while (IsPlainUnit(LoadUnit32(source + at(i + plain, 4))))
            ++plain;
        units += plain;
        units += EncodeOne(target + at(units, 2), LoadUnit32(source + at(i + plain, 4)));
        i += plain + 1;
    }
    for (; i < n; ++i)
        units += EncodeOne(target + at(units, 2), LoadUnit32(source + at(i, 4)));
    StoreUnit16(target + at(units, 2), 0);
    return units;
}

// The UTF-16 or UTF-32 host string as a new UTF-8 one; the source is released in any case.
HostString ConvertToUtf8(HeldString& source)
{
    HeldString converted(REALConvertString(source.get(), kEncodingUTF8));
    source.Release();
    return converted.Take();
}

// Hosts that build the encoding themselves: one string in that encoding, then UTF-8.
HostString BuildByHost(const void* data, std::int64_t count, TextEncoding encoding)
{
    HeldString built(REALBuildStringWithEncoding(data, static_cast<std::int32_t>(count), encoding));
    if (built.get() == nullptr)
        return nullptr;
    return ConvertToUtf8(built);
}

} // namespace

HostString BuildUnicodeString(const void* data, std::int64_t count, TextEncoding encoding)
{
    if (data == nullptr)
        return nullptr;
    if (count <= 0)
        return nullptr;
    if (count > kMaxCount) {
        if (gDebug)
            DebugLog("Count too big for REALBuildUnicodeString.");
        return nullptr;
    }

    TextEncoding label = encoding;
    switch (encoding) {
    case kEncodingMacRoman:
    case kEncodingISOLatin1:
    case kEncodingWindowsLatin1:
    case kEncodingUnknown:
        // Pure ASCII in a single-byte encoding is labelled as what it is.
        if (IsAllAscii(data, static_cast<std::uint32_t>(count)))
            label = kEncodingASCII;
        break;
    case kEncodingASCII:
    case kEncodingUTF8:
        break;
    case kEncodingUTF16:
        return REALBuildUnicodeStringUTF16(data, count);
    case kEncodingUTF32:
        return REALBuildUnicodeStringUTF32(data, count);
    default:
        if (gDebug)
            DebugLogNumber("Unknown encoding in REALBuildUnicodeString", encoding);
        break;
    }

    HeldString built(REALBuildString(data, static_cast<std::int32_t>(count)));
    if (built.get() == nullptr)
        return nullptr;
    REALSetStringEncoding(built.get(), label);
    return built.Take();
}

HostString REALBuildUnicodeStringUTF16(const void* data, std::int64_t count)
{
    if (gHostVersion >= kHostUtf16Version)
        return BuildByHost(data, count, kEncodingUTF16);

    // Older hosts take the units as plain bytes and are told the encoding afterwards.
    HeldString built(REALBuildString(data, static_cast<std::int32_t>(count)));
    if (built.get() == nullptr) {
        if (gDebug)
            DebugLog("Out of memory in REALBuildUnicodeStringUTF16.");
        return nullptr;
    }
    REALSetStringEncoding(built.get(), kEncodingUTF16);
    return ConvertToUtf8(built);
}

HostString REALBuildUnicodeStringUTF32(const void* data, std::int64_t count)
{
    if (gHostVersion >= kHostUtf32Version)
        return BuildByHost(data, count, kEncodingUTF32);

    // A trailing incomplete value is dropped.
    const auto n = static_cast<std::uint32_t>(count / 4);
    const auto* source = static_cast<const unsigned char*>(data);
    if (n < kStackCodePoints) {
        std::uint16_t buffer[kStackUnits];
        const std::uint32_t units = ConvertUtf32Bytes(reinterpret_cast<unsigned char*>(buffer), source, n);
        return REALBuildUnicodeStringUTF16(buffer, 2 * static_cast<std::int64_t>(units));
    }

    // Two units for every code point and the terminator.
    ScopedBlock<void> block(AllocZeroed(4 * static_cast<std::int64_t>(n) + 2));
    if (block.get() == nullptr) {
        if (gDebug)
            DebugLog("Out of memory in REALBuildUnicodeStringUTF32.");
        return nullptr;
    }
    const std::uint32_t units = ConvertUtf32Bytes(static_cast<unsigned char*>(block.get()), source, n);
    return REALBuildUnicodeStringUTF16(block.get(), 2 * static_cast<std::int64_t>(units));
}

std::uint32_t Utf32ToUtf16(std::uint16_t* target, const std::uint32_t* source, std::uint32_t n)
{
    return ConvertUtf32Bytes(reinterpret_cast<unsigned char*>(target), reinterpret_cast<const unsigned char*>(source),
                             n);
}

// The ASCII test, 256 bytes at a time into four 64-bit accumulators. Written this way the
// compiler keeps the accumulators in two 16-byte vector registers and the block costs two
// loads and two ORs per 32 bytes, with one test of the high bits per block. The answer is the
// byte-by-byte one; a byte above 0x7F is noticed at the end of its block, at most 255 bytes
// later.
bool IsAllAscii(const void* data, std::uint32_t count)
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
