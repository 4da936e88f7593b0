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
#include "model/host_versions.h"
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

inline constexpr double kBuilderVersions[] = {0.0, 2011.0, 2012.0, 2012.5, 2013.0, 2019.0};
inline constexpr TextEncoding kBuilderEncodings[] = {kEncodingMacRoman,      kEncodingUTF16, kEncodingISOLatin1,
                                                     kEncodingWindowsLatin1, kEncodingASCII, kEncodingUnknown,
                                                     kEncodingUTF8,          kEncodingUTF32};

// One host function's fault, as the input chooses it.
struct BuilderFault {
    enum Mode { Missing = 4, GivesZero = 5, Throws = 6, Answers = 7 };
    testhost::Entry entry;
    Mode mode = Missing;
    testhost::Native kind = testhost::Native::RuntimeError; // Throws: what, and on which call
    int call = 0;
    std::int32_t answer = 0;                                // Answers: the setter's answer,
    bool refuseRuntime = false;                             // and the class that cannot be made
};

// One input, decoded: the host, the switch, allocation failure and the call's arguments.
struct BuilderCase {
    double hostVersion = 0.0;
    TextEncoding encoding = kEncodingMacRoman;
    bool debug = false;
    std::vector<BuilderFault> faults;
    bool releasesFail = false; // a fault of a function that takes a reference back
    bool allocFails = false;
    long allocFailAt = 0;
    bool allocFromThen = false;
    std::vector<std::uint8_t> text;
    bool nullBytes = false;
    std::int64_t count = 0;
};

// Host faults: one byte for each function.
inline void DecodeBuilderFaults(InputBytes& in, BuilderCase& c)
{
    for (testhost::Entry entry : kBuilderEntries) {
        BuilderFault f{entry};
        const std::uint8_t b = in.Byte();
        if (b % 8 < 4)
            continue;
        f.mode = static_cast<BuilderFault::Mode>(b % 8);
        if (f.mode == BuilderFault::Throws) {
            f.kind = static_cast<testhost::Native>(in.Byte() % 12);
            f.call = in.Byte() % 3;
        } else if (f.mode == BuilderFault::Answers) {
            f.answer = static_cast<std::int32_t>(in.Word());
            f.refuseRuntime = in.Bit();
        }
        c.faults.push_back(f);
        c.releasesFail = c.releasesFail || entry == testhost::Entry::REALUnlockString ||
                         entry == testhost::Entry::REALUnlockObject;
    }
}

inline BuilderCase DecodeBuilder(const std::uint8_t* data, std::size_t size)
{
    InputBytes in(data, size);
    BuilderCase c;
    const std::uint8_t v = in.Byte();
    if (v < 0xF0)
        c.hostVersion = kBuilderVersions[v % 6];
    else if (v < 0xF8)
        c.hostVersion = std::numeric_limits<double>::quiet_NaN();
    else
        c.hostVersion = in.Real();
    const std::uint8_t e = in.Byte();
    c.encoding = e < 0xF0 ? kBuilderEncodings[e % 8] : in.Word();
    c.debug = in.Bit();

    if (in.Bit())
        DecodeBuilderFaults(in, c);
    const std::uint8_t a = in.Byte();
    c.allocFails = (a & 0x80) != 0;
    c.allocFailAt = 1 + (a & 3);
    c.allocFromThen = (a & 4) != 0;

    const std::uint8_t k = in.Byte();
    c.text = in.Rest();
    c.count = static_cast<std::int64_t>(c.text.size());
    switch (k % 16) {
    case 0:
        c.nullBytes = true;
        break;
    case 1:
        c.count = 0;
        break;
    case 2:
        c.count = -1 - static_cast<std::int64_t>(k);
        break;
    case 3:
        c.count = std::int64_t{0x80000000} + k;
        break;
    case 4:
        c.count = c.count > 3 ? c.count - (k >> 4) % 4 : c.count;
        break;
    default:
        break;
    }
    return c;
}

// What a host without faults ends up with, by a simple reference of the builder.
struct BuilderExpected {
    enum Made {
        Nothing,   // refused: no string, no call of the host
        Unicode,   // the host's to convert: if a string is made, it is UTF-8
        Converted, // UTF-32 the module converts itself: `text` in UTF-8
        Bytes,     // a byte encoding: `text` unchanged, labelled `label`
    };
    bool refused = false;
    Made made = Nothing;
    std::string text;
    TextEncoding label = 0;
    std::vector<std::string> lines;
};

inline BuilderExpected ReferenceBuilder(const BuilderCase& c)
{
    BuilderExpected x;
    x.refused = c.nullBytes || c.count <= 0 || c.count > 0x7FFFFFFF;
    if (c.debug && !c.nullBytes && c.count > 0x7FFFFFFF)
        x.lines.push_back("ZRQ Debug: Count too big for REALBuildUnicodeString.");
    bool known = false;
    for (TextEncoding k : kBuilderEncodings)
        known = known || k == c.encoding;
    if (c.debug && !x.refused && !known)
        x.lines.push_back("ZRQ Debug: Unknown encoding in REALBuildUnicodeString " + std::to_string(c.encoding));
    if (x.refused)
        return x;
    const std::string input(reinterpret_cast<const char*>(c.text.data()), static_cast<std::size_t>(c.count));
    if (c.encoding == kEncodingUTF16 || c.encoding == kEncodingUTF32) {
        // Converted here: the module's own UTF-16 is always well formed.
        x.made = c.encoding == kEncodingUTF32 && !(c.hostVersion >= plugin_host::kHostBuildsUtf32) ? BuilderExpected::Converted
                                                                            : BuilderExpected::Unicode;
        if (x.made == BuilderExpected::Converted) {
            std::vector<std::uint32_t> points(static_cast<std::size_t>(c.count) / 4);
            if (!points.empty())
                std::memcpy(points.data(), c.text.data(), points.size() * 4);
            x.text = reference::Utf8OfUnits(reference::Utf16(points));
        }
        return x;
    }
    x.made = BuilderExpected::Bytes;
    x.text = input;
    bool ascii = true;
    for (char ch : input)
        ascii = ascii && static_cast<unsigned char>(ch) <= 0x7F;
    const bool tested = c.encoding == kEncodingMacRoman || c.encoding == kEncodingISOLatin1 ||
                        c.encoding == kEncodingWindowsLatin1 || c.encoding == kEncodingUnknown;
    x.label = tested && ascii ? kEncodingASCII : c.encoding;
    return x;
}

// What the host ended up with after the call.
struct BuilderRun {
    HostString result = nullptr;
    long allocFailures = 0;
    long liveBefore = 0;
};

inline BuilderRun RunBuilder(const BuilderCase& c, testhost::TestHost& host)
{
    gResolver = &testhost::Resolve;
    gHostVersion = c.hostVersion;
    gDebug = c.debug ? 1 : 0;
    for (const BuilderFault& f : c.faults) {
        switch (f.mode) {
        case BuilderFault::Missing:
            host.Lack(f.entry);
            break;
        case BuilderFault::GivesZero:
            host.GiveZero(f.entry);
            break;
        case BuilderFault::Throws:
            host.Throw(f.entry, f.kind, f.call);
            break;
        case BuilderFault::Answers:
            host.SetterAnswer(f.entry, f.answer);
            host.settings.refuse_classes.insert(f.refuseRuntime ? "RuntimeException" : "OutOfMemoryException");
            break;
        }
    }
    if (c.allocFails)
        AllocFailAfter(c.allocFailAt, c.allocFromThen ? AllocFailing::FromThen : AllocFailing::Once);
    // Exactly the bytes of the text on the heap, so that a read past the count shows.
    const std::uint8_t* bytes =
        c.nullBytes ? nullptr : c.text.empty() ? reinterpret_cast<const std::uint8_t*>("") : c.text.data();
    BuilderRun run;
    run.liveBefore = AllocLiveBlocks();
    run.result = REALBuildUnicodeString(bytes, c.count, c.encoding);
    run.allocFailures = AllocFailures();
    AllocFailNever();
    return run;
}

// On a host without faults: no raise, the reference's lines, and the string it says.
inline std::string JudgeCleanBuilder(const BuilderExpected& x, const plugin_host::Entity* made, testhost::TestHost& host)
{
    if (!host.Raises().empty())
        return "a raise from a host without faults";
    if (host.lines != x.lines)
        return "unexpected diagnostic lines" + (host.lines.empty() ? std::string() : ": " + host.lines.front());
    switch (x.made) {
    case BuilderExpected::Nothing:
        break;
    case BuilderExpected::Unicode:
        if (made != nullptr && made->text.encoding != kEncodingUTF8)
            return "a Unicode text not made UTF-8";
        break;
    case BuilderExpected::Converted:
        if (made != nullptr && made->text.encoding != kEncodingUTF8)
            return "a Unicode text not made UTF-8";
        if (made == nullptr)
            return "no string from a UTF-32 text the module converted";
        if (made->text.bytes != x.text)
            return "a UTF-32 text converted wrongly";
        break;
    case BuilderExpected::Bytes:
        if (made == nullptr)
            return "no string from a byte encoding";
        if (made->text.bytes != x.text)
            return "the bytes were changed";
        if (made->text.encoding != x.label)
            return "labelled " + testhost::Hex(made->text.encoding.value_or(0)) + ", expected " +
                   testhost::Hex(x.label);
        break;
    }
    return "";
}

// What holds on every host: nothing lost, no misuse, lines and raises of the host's kinds, a
// result held once; on a host without faults, what the reference says.
inline std::string JudgeBuilder(const BuilderCase& c, const BuilderRun& run, testhost::TestHost& host)
{
    using testhost::TestHost;
    if (AllocLiveBlocks() != run.liveBefore)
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
    if (run.result != nullptr) {
        made = host.Find(TestHost::HandleOf(run.result));
        if (made == nullptr || made->kind != plugin_host::Entity::Kind::String)
            return "the result is not a string of the host";
        if (made->module_refs != 1)
            return "the result is held " + std::to_string(made->module_refs) + " times";
    }
    const BuilderExpected x = ReferenceBuilder(c);
    if (x.refused && (run.result != nullptr || !host.phase.calls.empty()))
        return "refused arguments reached the host";

    const bool clean = c.faults.empty() && !(c.allocFails && run.allocFailures > 0);
    if (clean) {
        if (std::string fault = JudgeCleanBuilder(x, made, host); !fault.empty())
            return fault;
    }

    // The caller's release, straight to the host; then the module holds nothing, unless the
    // host could not take a reference back.
    if (made != nullptr)
        host.Release(run.result);
    if (!c.releasesFail && !host.Leaks().empty())
        return "left behind: " + plugin_host::MisuseText(host.Leaks().front());
    return "";
}

inline std::string CheckBuildUnicodeString(const std::uint8_t* data, std::size_t size)
{
    const BuilderCase c = DecodeBuilder(data, size);
    testhost::TestHost host;
    testhost::ResetModuleState();
    const BuilderRun run = RunBuilder(c, host);
    const std::string failure = JudgeBuilder(c, run, host);
    testhost::ResetModuleState();
    return failure;
}

} // namespace fuzzing
