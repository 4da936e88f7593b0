// REALBuildUnicodeString on inputs that choose everything: the bytes, the count, the
// encoding code, the host version, the diagnostics switch, and for each host function
// whether it is there, gives nothing, or throws a native exception (and on which call), and
// which allocation fails. Gives "" when what the host ends up with is sound, else what is
// wrong.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "frame/globals.h"
#include "frame/host_api.h"
#include "frame/memory.h"
#include "hoststrings/exceptions.h"
#include "hoststrings/unicode_string.h"
#include "input_bytes.h"
#include "support/test_host.h"
#include "utf32_to_utf16_check.h"

namespace fuzzing {

// The host functions the builder and the raises of its boundary use.
// The order is the order of the input's fault bytes (and of the seeds').
inline constexpr testhost::Entry kBuilderEntries[] = {
    testhost::Entry::REALBuildString,       testhost::Entry::REALBuildStringWithEncoding,
    testhost::Entry::REALConvertString,     testhost::Entry::REALSetStringEncoding,
    testhost::Entry::REALUnlockString,      testhost::Entry::PluginNewInstance,
    testhost::Entry::REALSetPropValueString, testhost::Entry::REALSetPropValueInteger,
    testhost::Entry::RuntimeRaiseException, testhost::Entry::REALUnlockObject,
};

inline std::string CheckBuildUnicodeString(const std::uint8_t* data, std::size_t size)
{
    using testhost::TestHost;
    InputBytes in(data, size);
    TestHost host;
    testhost::ResetModuleState();
    gResolver = &testhost::Resolve;

    static constexpr double kVersions[] = {0.0, 2011.0, 2012.0, 2012.5, 2013.0, 2019.0};
    const std::uint8_t v = in.Byte();
    if (v < 0xF0)
        gHostVersion = kVersions[v % 6];
    else if (v < 0xF8)
        gHostVersion = std::numeric_limits<double>::quiet_NaN();
    else
        gHostVersion = in.Real();

    static constexpr TextEncoding kEncodings[] = {kEncodingMacRoman, kEncodingUTF16,  kEncodingISOLatin1,
                                                  kEncodingWindowsLatin1, kEncodingASCII, kEncodingUnknown,
                                                  kEncodingUTF8,      kEncodingUTF32};
    const std::uint8_t e = in.Byte();
    const TextEncoding encoding = e < 0xF0 ? kEncodings[e % 8] : in.Word();
    gDebug = in.Bit() ? 1 : 0;

    // Host faults: one byte for each function when the first says so.
    bool faulty = false;
    bool releasesFail = false;
    if (in.Bit()) {
        for (testhost::Entry entry : kBuilderEntries) {
            const std::uint8_t b = in.Byte();
            const bool release = entry == testhost::Entry::REALUnlockString || entry == testhost::Entry::REALUnlockObject;
            switch (b % 8) {
            case 4:
                host.Lack(entry);
                break;
            case 5:
                host.GiveZero(entry);
                break;
            case 6:
                host.Throw(entry, static_cast<testhost::Native>(in.Byte() % 12), in.Byte() % 3);
                break;
            case 7:
                host.SetterAnswer(entry, static_cast<std::int32_t>(in.Word()));
                host.settings.refuse_classes.insert(in.Bit() ? "RuntimeException" : "OutOfMemoryException");
                break;
            default:
                continue;
            }
            faulty = true;
            releasesFail = releasesFail || release;
        }
    }
    const std::uint8_t a = in.Byte();
    const bool allocFails = (a & 0x80) != 0;
    if (allocFails)
        AllocFailAfter(1 + (a & 3), (a & 4) != 0 ? AllocFailing::FromThen : AllocFailing::Once);

    const std::uint8_t c = in.Byte();
    std::vector<std::uint8_t> text = in.Rest();
    // Exactly the bytes of the text on the heap, so that a read past the count shows.
    const std::uint8_t* bytes = text.empty() ? reinterpret_cast<const std::uint8_t*>("") : text.data();
    std::int64_t count = static_cast<std::int64_t>(text.size());
    switch (c % 16) {
    case 0:
        bytes = nullptr;
        break;
    case 1:
        count = 0;
        break;
    case 2:
        count = -1 - static_cast<std::int64_t>(c);
        break;
    case 3:
        count = std::int64_t{0x80000000} + c;
        break;
    case 4:
        count = count > 3 ? count - (c >> 4) % 4 : count;
        break;
    default:
        break;
    }

    const long liveBefore = AllocLiveBlocks();
    HostString result = REALBuildUnicodeString(bytes, count, encoding);
    const long allocFailures = AllocFailures();
    AllocFailNever();

    if (AllocLiveBlocks() != liveBefore)
        return "a heap block was not given back";
    if (!host.MisuseTexts().empty())
        return "host misuse: " + host.MisuseTexts().front();
    for (const std::string& line : host.lines) {
        if (!gDebug)
            return "a line with gDebug off: " + line;
        if (line.rfind("ZRQ Debug: ", 0) != 0)
            return "a line without the prefix: " + line;
        if (line.size() > 4095)
            return "a line longer than 4095 characters";
    }
    const std::vector<std::string>& classes = TestHost::ExceptionClasses();
    for (const testhost::Raise& r : host.Raises())
        if (std::find(classes.begin(), classes.end(), r.className) == classes.end())
            return "raised a class the host does not have: " + r.className;

    const plugin_host::Entity* made = nullptr;
    if (result != nullptr) {
        made = host.Find(TestHost::HandleOf(result));
        if (made == nullptr || made->kind != plugin_host::Entity::Kind::String)
            return "the result is not a string of the host";
        if (made->module_refs != 1)
            return "the result is held " + std::to_string(made->module_refs) + " times";
    }
    const bool refused = bytes == nullptr || count <= 0 || count > 0x7FFFFFFF;
    if (refused && (result != nullptr || !host.phase.calls.empty()))
        return "refused arguments reached the host";

    const bool clean = !faulty && !(allocFails && allocFailures > 0);
    if (clean) {
        if (!host.Raises().empty())
            return "a raise from a host without faults";
        std::vector<std::string> lines;
        if (gDebug && bytes != nullptr && count > 0x7FFFFFFF)
            lines.push_back("ZRQ Debug: Count too big for REALBuildUnicodeString.");
        bool known = false;
        for (TextEncoding k : kEncodings)
            known = known || k == encoding;
        if (gDebug && !refused && !known)
            lines.push_back("ZRQ Debug: Unknown encoding in REALBuildUnicodeString " + std::to_string(encoding));
        if (host.lines != lines)
            return "unexpected diagnostic lines" + (host.lines.empty() ? std::string() : ": " + host.lines.front());
        if (!refused) {
            const std::string input(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(count));
            if (encoding == kEncodingUTF16 || encoding == kEncodingUTF32) {
                if (made != nullptr && made->text.encoding != kEncodingUTF8)
                    return "a Unicode text not made UTF-8";
                // Converted here: the module's own UTF-16 is always well formed.
                const bool local = encoding == kEncodingUTF32 && !(gHostVersion >= 2013.0);
                if (local) {
                    std::vector<std::uint32_t> points(static_cast<std::size_t>(count) / 4);
                    if (!points.empty())
                        std::memcpy(points.data(), bytes, points.size() * 4);
                    if (made == nullptr)
                        return "no string from a UTF-32 text the module converted";
                    if (made->text.bytes != reference::Utf8OfUnits(reference::Utf16(points)))
                        return "a UTF-32 text converted wrongly";
                }
            } else {
                if (made == nullptr)
                    return "no string from a byte encoding";
                if (made->text.bytes != input)
                    return "the bytes were changed";
                bool ascii = true;
                for (char ch : input)
                    ascii = ascii && static_cast<unsigned char>(ch) <= 0x7F;
                const bool tested = encoding == kEncodingMacRoman || encoding == kEncodingISOLatin1 ||
                                    encoding == kEncodingWindowsLatin1 || encoding == kEncodingUnknown;
                const TextEncoding label = tested && ascii ? kEncodingASCII : encoding;
                if (made->text.encoding != label)
                    return "labelled " + testhost::Hex(made->text.encoding.value_or(0)) + ", expected " +
                           testhost::Hex(label);
            }
        }
    }

    // The caller's release, straight to the host; then the module holds nothing, unless the
    // host could not take a reference back.
    if (made != nullptr)
        host.Release(result);
    if (!releasesFail && !host.Leaks().empty())
        return "left behind: " + plugin_host::LeakText(host.Leaks().front());
    testhost::ResetModuleState();
    return "";
}

} // namespace fuzzing
