#include "hoststrings/unicode_string.h"

#include <cstring>

#include "frame/globals.h"
#include "frame/host_api.h"
#include "frame/memory.h"
#include "frame/report.h"
#include "hoststrings/exceptions.h"

namespace {

constexpr std::int64_t kMaxCount = 0x7FFFFFFF;
constexpr double kHostUtf16Version = 2012.0; // hosts from here build UTF-16 themselves
constexpr double kHostUtf32Version = 2013.0; // and from here UTF-32
constexpr std::uint32_t kStackCodePoints = 200; // below this, the stack buffer serves
constexpr std::uint32_t kStackUnits = 2 * kStackCodePoints;

// Owns one block of AllocZeroed and gives it back on every exit, unwinding included.
class ScopedBlock {
public:
    explicit ScopedBlock(void* block) : block_(block) {}
    ~ScopedBlock()
    {
        if (block_ != nullptr) {
            FreeBlock(block_);
            block_ = nullptr;
        }
    }
    ScopedBlock(const ScopedBlock&) = delete;
    ScopedBlock& operator=(const ScopedBlock&) = delete;

    void* get() const { return block_; }

private:
    void* block_;
};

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

std::uint32_t LoadUnit32(const unsigned char* bytes)
{
    std::uint32_t value;
    std::memcpy(&value, bytes, sizeof value); // the text need not be aligned
    return value;
}

void StoreUnit16(unsigned char* bytes, std::uint32_t value)
{
    const auto unit = static_cast<std::uint16_t>(value);
    std::memcpy(bytes, &unit, sizeof unit);
}

// A value that is one UTF-16 unit as it stands: not a surrogate and not above 0xFFFF.
bool IsPlainUnit(std::uint32_t c)
{
    return c < 0xD800 || (c - 0xE000u) < 0x2000u;
}

// The units of one code point; gives how many were written.
std::uint32_t EncodeOne(unsigned char* out, std::uint32_t c)
{
    if (IsPlainUnit(c)) {
        StoreUnit16(out, c);
        return 1;
    }
    if (c < 0xE000)
        return 0; // a surrogate code point on its own is not text
    if (c <= 0x10FFFF) {
        const std::uint32_t v = c - 0x10000;
        StoreUnit16(out, 0xD800 + (v >> 10));
        StoreUnit16(out + 2, 0xDC00 + (v & 0x3FF));
        return 2;
    }
    StoreUnit16(out, 0xFFFD);
    return 1;
}

// Runs of 32 plain units are tested and narrowed in straight loops the compiler can
// vectorise; a run with anything else in it goes value by value.
std::uint32_t ConvertUtf32Bytes(unsigned char* __restrict target, const unsigned char* __restrict source, std::uint32_t n)
{
    constexpr std::uint32_t kRun = 32;
    std::uint32_t units = 0;
    std::uint32_t i = 0;
    while (n - i >= kRun) {
        const unsigned char* run = source + 4 * static_cast<std::size_t>(i);
        std::uint32_t plain = 1;
        for (std::uint32_t k = 0; k < kRun; ++k)
            plain &= static_cast<std::uint32_t>(IsPlainUnit(LoadUnit32(run + 4 * k)));
        unsigned char* out = target + 2 * static_cast<std::size_t>(units);
        if (plain != 0) {
            for (std::uint32_t k = 0; k < kRun; ++k)
                StoreUnit16(out + 2 * k, LoadUnit32(run + 4 * k));
            units += kRun;
        } else {
            for (std::uint32_t k = 0; k < kRun; ++k)
                units += EncodeOne(target + 2 * static_cast<std::size_t>(units), LoadUnit32(run + 4 * k));
        }
        i += kRun;
    }
    for (; i < n; ++i)
        units += EncodeOne(target + 2 * static_cast<std::size_t>(units), LoadUnit32(source + 4 * static_cast<std::size_t>(i)));
    StoreUnit16(target + 2 * static_cast<std::size_t>(units), 0);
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

} // namespace

HostString REALBuildUnicodeString(const void* data, std::int64_t count, TextEncoding encoding) noexcept
{
    try {
        return BuildUnicodeString(data, count, encoding);
    } catch (...) {
        TranslateCurrentException();
    }
    return nullptr;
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
    ScopedBlock block(AllocZeroed(4 * static_cast<std::int64_t>(n) + 2));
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

bool IsAllAscii(const void* data, std::uint32_t count)
{
    constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::uint32_t i = 0;
    // Four words at a time; the answer is the same as byte by byte, found at most 31 bytes later.
    for (; count - i >= 32; i += 32) {
        std::uint64_t words[4];
        std::memcpy(words, bytes + i, sizeof words);
        if (((words[0] | words[1] | words[2] | words[3]) & kHighBits) != 0)
            return false;
    }
    for (; count - i >= 8; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, sizeof word);
        if ((word & kHighBits) != 0)
            return false;
    }
    for (; i < count; ++i) {
        if (bytes[i] > 0x7F)
            return false;
    }
    return true;
}
