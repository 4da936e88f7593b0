// The string builder against hosts that lack entry points, that give nothing, or whose setters
// refuse: every path against every such host, judged by what the host ends up with (result,
// raises, leaks) rather than by the order of the calls, which the unit tests pin down.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalogue/catalogue.h"
#include "catalogue/routines.h"
#include "frame/globals.h"
#include "frame/host_api.h"
#include "frame/memory.h"
#include "hoststrings/exceptions.h"
#include "hoststrings/unicode_string.h"
#include "support/host_shapes.h"
#include "support/test_host.h"

namespace {

using ::testing::IsEmpty;
using testhost::TestHost;
using testhost::Entry;
using plugin_host::EntryName;
using testhost::Hex;
using testhost::Raise;
using Strings = std::vector<std::string>;
using host_shapes::HostFaultsTest;
using host_shapes::HostShape;
using host_shapes::LeaksOfKind;
using host_shapes::Shapes;

// --- the string builder

// Who makes the string on each path.
enum class Path {
    Direct,      // REALBuildString, then REALSetStringEncoding with the label
    HostBuilds,  // REALBuildStringWithEncoding, REALConvertString to UTF-8, release
    PlainBytes,  // REALBuildString, REALSetStringEncoding UTF-16, REALConvertString, release
};

// One input and the outcome on a host where everything works. The tests derive the outcome on a
// lesser host from the path, so a wrong path here gives wrong expectations even if the bytes are
// right.
struct BuildCase {
    const char* name;
    double hostVersion;
    std::string input;
    TextEncoding encoding;
    Path path;
    TextEncoding label;   // Direct: the label; otherwise UTF-8
    std::string expected; // the bytes of the result
    Strings debugLines;   // written whatever the host does, with gDebug set
};

// Gives the raw bytes in the machine's own byte order, without a terminator. The explicit length
// keeps embedded zeros: on a little-endian machine h becomes 68 00 00 00.
std::string Utf32(const std::u32string& text)
{
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 4);
}

// The size counts code units, not characters. U+1F600 takes a surrogate pair, so h, U+1F600 and
// U+00E9 make 4 units and 8 bytes.
std::string Utf16(const std::u16string& text)
{
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

std::vector<BuildCase> BuildCases()
{
    const std::string smile = "h\xF0\x9F\x98\x80\xC3\xA9"; // h U+1F600 U+00E9 in UTF-8
    std::u32string longText;
    std::string longUtf8;
    // Every third character is U+1F600, giving 100 of them and 200 x. That is 1200 bytes of UTF-32
    // and 100 * 4 + 200 = 600 bytes of UTF-8, so input and result differ in size.
    for (int i = 0; i < 300; ++i) {
        longText += i % 3 == 0 ? U'\U0001F600' : U'x';
        longUtf8 += i % 3 == 0 ? "\xF0\x9F\x98\x80" : "x";
    }
    // Direct rows keep their bytes and differ only in the label: Latin-1 input holding nothing but
    // ASCII is labelled ASCII, while a single E9 byte keeps it Latin-1. For UTF-16 and UTF-32 the
    // host version picks the path, and version 0 counts as an old host.
    return {
        {"UTF-8", 2019.0, smile, kEncodingUTF8, Path::Direct, kEncodingUTF8, smile, {}},
        {"pure ASCII in Latin-1", 2019.0, "abc", kEncodingISOLatin1, Path::Direct, kEncodingASCII, "abc", {}},
        {"Latin-1", 2019.0, "caf\xE9", kEncodingISOLatin1, Path::Direct, kEncodingISOLatin1, "caf\xE9", {}},
        {"an unknown code", 2019.0, "abc", 0x202, Path::Direct, 0x202, "abc",
         {"ZRQ Debug: Unknown encoding in REALBuildUnicodeString 514"}},
        {"UTF-16 on a 2012 host", 2012.5, Utf16(u"h\U0001F600\u00E9"), kEncodingUTF16, Path::HostBuilds, kEncodingUTF8,
         smile, {}},
        {"UTF-16 on an old host", 2011.0, Utf16(u"h\U0001F600\u00E9"), kEncodingUTF16, Path::PlainBytes, kEncodingUTF8,
         smile, {}},
        {"UTF-32 on a 2013 host", 2013.0, Utf32(U"h\U0001F600\u00E9"), kEncodingUTF32, Path::HostBuilds, kEncodingUTF8,
         smile, {}},
        {"UTF-32 on a 2012 host", 2012.5, Utf32(U"h\U0001F600\u00E9"), kEncodingUTF32, Path::HostBuilds, kEncodingUTF8,
         smile, {}},
        {"UTF-32 on an old host", 2011.0, Utf32(U"h\U0001F600\u00E9"), kEncodingUTF32, Path::PlainBytes, kEncodingUTF8,
         smile, {}},
        {"long UTF-32 on a host without version", 0.0, Utf32(longText), kEncodingUTF32, Path::PlainBytes, kEncodingUTF8,
         longUtf8, {}},
        {"long UTF-32 on a 2012 host", 2012.5, Utf32(longText), kEncodingUTF32, Path::HostBuilds, kEncodingUTF8,
         longUtf8, {}},
    };
}

// The case's text built by the module on a host of the case's version, gDebug as given.
HostString BuildOnItsHost(const BuildCase& c, unsigned char debug)
{
    gHostVersion = c.hostVersion;
    gDebug = debug;
    return REALBuildUnicodeString(c.input.data(), static_cast<std::int64_t>(c.input.size()), c.encoding);
}

TEST_F(HostFaultsTest, StringBuilderAgainstEveryHost)
{
    int cases = 0;
    for (const BuildCase& c : BuildCases()) {
        for (const HostShape& shape : Shapes()) {
            for (unsigned char debug : {0, 1}) {
                SCOPED_TRACE(std::string(c.name) + "; " + shape.name + (debug ? "; gDebug on" : ""));
                TestHost host;
                Fresh(host, shape);
                const long liveBefore = AllocLiveBlocks();
                HostString result = BuildOnItsHost(c, debug);
                ++cases;

                bool made = false;
                bool intermediate = false;
                TextEncoding label = c.label;
                Strings lines = c.debugLines;
                switch (c.path) {
                case Path::Direct:
                    made = shape.Gives(Entry::REALBuildString);
                    if (!shape.Has(Entry::REALSetStringEncoding))
                        label = 0; // never labelled
                    break;
                case Path::HostBuilds:
                    intermediate = shape.Gives(Entry::REALBuildStringWithEncoding);
                    made = intermediate && shape.Gives(Entry::REALConvertString);
                    break;
                case Path::PlainBytes:
                    intermediate = shape.Gives(Entry::REALBuildString);
                    if (!intermediate)
                        lines.push_back("ZRQ Debug: Out of memory in REALBuildUnicodeStringUTF16.");
                    // Bytes that were never labelled UTF-16 cannot be converted.
                    made = intermediate && shape.Has(Entry::REALSetStringEncoding) && shape.Gives(Entry::REALConvertString);
                    break;
                }
                if (made) {
                    ASSERT_NE(result, nullptr);
                    EXPECT_EQ(host.Bytes(result), c.expected);
                    EXPECT_EQ(Hex(host.EncodingOf(result)), Hex(label));
                } else {
                    EXPECT_EQ(result, nullptr);
                }
                EXPECT_EQ(host.lines, debug ? lines : Strings{});
                EXPECT_EQ(AllocLiveBlocks(), liveBefore);

                // The caller releases the result; a host without REALUnlockString keeps every
                // reference it gave out, the intermediate string's included.
                if (result != nullptr)
                    REALUnlockString(result);
                const bool keepsAll = !shape.Has(Entry::REALUnlockString);
                EXPECT_EQ(LeaksOfKind(host, true), keepsAll ? int{intermediate} + int{made} : 0)
                    << ::testing::PrintToString(host.Leaks());
                EXPECT_THAT(host.Raises(), IsEmpty());
                EXPECT_THAT(host.MisuseTexts(), IsEmpty());
            }
        }
    }
    EXPECT_EQ(cases, static_cast<int>(BuildCases().size() * Shapes().size() * 2));
}

// Each string function throwing on every call, on every path: what it throws becomes one
// host exception, the builder gives 0, and every reference that stays held is one whose
// release the module asked for and the host failed.
TEST_F(HostFaultsTest, StringBuilderWithEachHostFunctionThrowing)
{
    const testhost::Native kind = testhost::Native::RuntimeError;
    const std::string what = plugin_host::WhatOf(kind);
    int cases = 0;
    for (const BuildCase& c : BuildCases()) {
        for (Entry entry : {Entry::REALBuildString, Entry::REALBuildStringWithEncoding, Entry::REALConvertString,
                            Entry::REALSetStringEncoding, Entry::REALUnlockString}) {
            for (unsigned char debug : {0, 1}) {
                SCOPED_TRACE(std::string(c.name) + "; " + EntryName(entry) + " throws" + (debug ? "; gDebug on" : ""));
                TestHost host;
                testhost::ForgetHostEntries();
                host.Throw(entry, kind);
                const long liveBefore = AllocLiveBlocks();
                HostString result = BuildOnItsHost(c, debug);
                ++cases;
                bool reached = false;
                switch (c.path) {
                case Path::Direct:
                    reached = entry == Entry::REALBuildString || entry == Entry::REALSetStringEncoding;
                    break;
                case Path::HostBuilds:
                    reached = entry == Entry::REALBuildStringWithEncoding || entry == Entry::REALConvertString ||
                              entry == Entry::REALUnlockString;
                    break;
                case Path::PlainBytes:
                    reached = entry != Entry::REALBuildStringWithEncoding;
                    break;
                }
                EXPECT_EQ(AllocLiveBlocks(), liveBefore);
                EXPECT_THAT(host.MisuseTexts(), IsEmpty());
                if (!reached) {
                    ASSERT_NE(result, nullptr);
                    EXPECT_EQ(host.Bytes(result), c.expected);
                    EXPECT_THAT(host.Raises(), IsEmpty());
                    host.Release(result); // not through a throwing host
                    EXPECT_THAT(host.Leaks(), IsEmpty());
                    continue;
                }
                EXPECT_EQ(result, nullptr);
                // The handler's own message is built the same way; when that throws too, the
                // exception is raised without it.
                const bool messageFails = entry == Entry::REALBuildString || entry == Entry::REALSetStringEncoding;
                Raise expected{"RuntimeException", std::nullopt, 0, 0};
                if (!messageFails) {
                    expected.message = what;
                    expected.messageEncoding = kEncodingUTF8;
                }
                EXPECT_EQ(host.Raises(), std::vector<Raise>{expected});
                Strings lines = c.debugLines;
                lines.push_back("ZRQ Debug: C++ Runtime Exception:  " + what);
                EXPECT_EQ(host.lines, debug ? lines : Strings{});
                const Strings calls = host.CallTexts();
                for (const plugin_host::Misuse& leak : host.Leaks()) {
                    const Entry release = leak.handle.front() == 's' ? Entry::REALUnlockString : Entry::REALUnlockObject;
                    const std::string asked = std::string(EntryName(release)) + "(" + leak.handle + ")";
                    EXPECT_NE(std::find(calls.begin(), calls.end(), asked), calls.end())
                        << plugin_host::MisuseText(leak) << ": expected the module to have asked for its release";
                }
                if (entry != Entry::REALUnlockString) {
                    EXPECT_THAT(host.Leaks(), IsEmpty());
                }
            }
        }
    }
    EXPECT_EQ(cases, static_cast<int>(BuildCases().size() * 5 * 2));
}

} // namespace
