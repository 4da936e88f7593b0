/*
 * Checks how REALBuildUnicodeString turns bytes of a given encoding into a host string, and tests
 * its helpers Utf32ToUtf16 and IsAllAscii on their own. The fixture tests set gHostVersion and
 * gDebug, tell the fake host which entry to lack, fail or throw from, call the builder, then
 * compare the recorded host calls, debug lines, text and leaks. Tables whose expected calls name
 * s1 make a fresh TestHost for a row; the others share the fixture's host and clear its records
 * between runs. The helper tests need no host and compare with plain reference versions.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "frame/globals.h"
#include "frame/host_api.h"
#include "frame/memory.h"
#include "hoststrings/exceptions.h"
#include "hoststrings/unicode_string.h"
#include "support/test_host.h"
#include "support/text_reference.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testhost::Hex;
using testhost::HostFixture;
using testhost::Native;
using testhost::Entry;
using Strings = std::vector<std::string>;

// Copies the units as they lie in memory, so the bytes have the machine's own order. The explicit
// length keeps the zero bytes inside the text and adds no terminator: four units give 8 bytes.
std::string Utf16Bytes(const std::vector<std::uint16_t>& units)
{
    return std::string(reinterpret_cast<const char*>(units.data()), units.size() * 2);
}

// Four bytes for a value, with no check of the values, so {'A', 'B'} gives 8 bytes.
std::string Utf32Bytes(const std::vector<std::uint32_t>& points)
{
    return std::string(reinterpret_cast<const char*>(points.data()), points.size() * 4);
}

using reference::Utf8;

class BuilderTest : public HostFixture {
protected:
    // Takes the count from the string's size, not from a terminator, since UTF-16 and UTF-32 text
    // is full of zero bytes. Tests that need null data or a count unlike the size call
    // REALBuildUnicodeString themselves.
    HostString Build(const std::string& bytes, TextEncoding encoding)
    {
        return REALBuildUnicodeString(bytes.data(), static_cast<std::int64_t>(bytes.size()), encoding);
    }

    // The module's own use of a result ends with a release.
    void ReleaseResult(HostString result)
    {
        // The null test matters: Utf32CountsDropAnIncompleteLastValue releases its result in the
        // row where no string is expected too.
        if (result != nullptr)
            REALUnlockString(result);
    }
};

// --- arguments refused before any host call

TEST_F(BuilderTest, RefusedArgumentsMakeNoHostCall)
{
    struct Case {
        const char* name;
        bool nullData;
        std::int64_t count;
        const char* line; // with gDebug set; none when off
    };
    // The rows fix the order of the tests. Null data with the count 0x80000000 gives no line,
    // while the same count with real data does, so null is tested before size. The count 2^32 + 3
    // has 3 in its low 32 bits and would pass for "abc" if it were narrowed before the test.
    const Case cases[] = {
        {"null data", true, 3, nullptr},
        {"null data, huge count", true, 0x80000000LL, nullptr},
        {"count 0", false, 0, nullptr},
        {"count -1", false, -1, nullptr},
        {"most negative count", false, std::numeric_limits<std::int64_t>::min(), nullptr},
        {"count 0x80000000", false, 0x80000000LL, "ZRQ Debug: Count too big for REALBuildUnicodeString."},
        {"count 2^32 + 3", false, 0x100000003LL, "ZRQ Debug: Count too big for REALBuildUnicodeString."},
    };
    const char text[] = "abc";
    for (const Case& c : cases) {
        for (unsigned char debug : {1, 0}) {
            SCOPED_TRACE(std::string(c.name) + (debug ? ", gDebug on" : ", gDebug off"));
            // All rows share one host, so calls and lines left from the previous run would be
            // counted against this one.
            host.phase.calls.clear();
            host.lines.clear();
            gDebug = debug;
            // The array holds four bytes, so the rows with huge counts rely on the refusal coming
            // before any read of the text.
            EXPECT_EQ(REALBuildUnicodeString(c.nullData ? nullptr : text, c.count, kEncodingUTF8), nullptr);
            EXPECT_THAT(host.phase.calls, IsEmpty());
            if (debug && c.line != nullptr)
                EXPECT_THAT(host.lines, ElementsAre(c.line));
            else
                EXPECT_THAT(host.lines, IsEmpty());
        }
    }
}

// 0x7FFFFFFF is one below the smallest count refused above. The recorded host call is the proof
// that the count was let through, since the result is null either way.
TEST_F(BuilderTest, LargestCountPassesTheCountTest)
{
    host.GiveZero(Entry::REALBuildString); // the fake must not read 2 GB
    gDebug = 1;
    EXPECT_EQ(REALBuildUnicodeString("abc", 0x7FFFFFFF, kEncodingUTF8), nullptr);
    EXPECT_THAT(host.BriefCalls(), ElementsAre("REALBuildString(2147483647)"));
    EXPECT_THAT(host.lines, IsEmpty());
}

// --- byte encodings: the direct build and the ASCII relabelling

TEST_F(BuilderTest, ByteEncodingsAreBuiltAsTheyStandAndLabelled)
{
    // The bytes are a C string measured with strlen, so no row can hold a zero byte.
    struct Case {
        const char* bytes;
        TextEncoding given;
        TextEncoding label;
        const char* line; // with gDebug set
    };
    // In the one-byte encodings and kEncodingUnknown, text with no byte above 0x7F is labelled
    // ASCII, and a single high byte keeps the given label. Text given as ASCII or UTF-8 keeps its
    // label whatever it holds. An encoding the builder does not know is still built and labelled
    // as given, but logged in unsigned decimal: 0x202 is 2 * 256 + 2 = 514.
    const Case cases[] = {
        {"abc", kEncodingMacRoman, kEncodingASCII, nullptr},
        {"abc", kEncodingISOLatin1, kEncodingASCII, nullptr},
        {"abc", kEncodingWindowsLatin1, kEncodingASCII, nullptr},
        {"abc", kEncodingUnknown, kEncodingASCII, nullptr},
        {"caf\xE9", kEncodingMacRoman, kEncodingMacRoman, nullptr},
        {"caf\xE9", kEncodingISOLatin1, kEncodingISOLatin1, nullptr},
        {"caf\xE9", kEncodingWindowsLatin1, kEncodingWindowsLatin1, nullptr},
        {"caf\xE9", kEncodingUnknown, kEncodingUnknown, nullptr},
        {"\x7F\x01 plain up to 0x7F", kEncodingISOLatin1, kEncodingASCII, nullptr},
        {"a long line of ASCII text with one high byte at its very end\x80", kEncodingISOLatin1,
         kEncodingISOLatin1, nullptr},
        {"\x80 not tested", kEncodingASCII, kEncodingASCII, nullptr},
        {"abc", kEncodingUTF8, kEncodingUTF8, nullptr},
        {"caf\xC3\xA9", kEncodingUTF8, kEncodingUTF8, nullptr},
        {"abc", 0x00000202, 0x00000202, "ZRQ Debug: Unknown encoding in REALBuildUnicodeString 514"},
        {"abc", 0xFFFFFFFF, 0xFFFFFFFF, "ZRQ Debug: Unknown encoding in REALBuildUnicodeString 4294967295"},
    };
    for (const Case& c : cases) {
        for (unsigned char debug : {1, 0}) {
            SCOPED_TRACE(std::string("\"") + c.bytes + "\" given " + Hex(c.given) + (debug ? ", gDebug on" : ""));
            host.phase.calls.clear();
            host.lines.clear();
            gDebug = debug;
            // The strings of this host are numbered on through all rows, so the expected name
            // comes from the count before the build: after four strings the next one is s5.
            const int before = host.StringsMade();
            HostString result = Build(c.bytes, c.given);
            ASSERT_NE(result, nullptr);
            const std::string s = "s" + std::to_string(before + 1);
            // Two calls and no REALConvertString: the bytes go to the host unchanged, and the
            // label is set once the string exists.
            EXPECT_THAT(host.BriefCalls(), ElementsAre("REALBuildString(" + std::to_string(std::strlen(c.bytes)) + ")",
                                                  "REALSetStringEncoding(" + s + ", " + Hex(c.label) + ")"));
            EXPECT_EQ(host.Bytes(result), c.bytes);
            EXPECT_EQ(Hex(host.EncodingOf(result)), Hex(c.label));
            if (debug && c.line != nullptr)
                EXPECT_THAT(host.lines, ElementsAre(c.line));
            else
                EXPECT_THAT(host.lines, IsEmpty());
            ReleaseResult(result);
        }
    }
    // The host outlives the loop, so one look at the end covers the strings of all rows.
    EXPECT_THAT(host.Leaks(), IsEmpty());
    EXPECT_THAT(host.MisuseTexts(), IsEmpty());
}

// Covers two ways to get no string, an entry that is missing and one that gives 0. Neither writes
// a line though gDebug is on, unlike the plain-bytes UTF-16 path, which reports that it is out of
// memory.
TEST_F(BuilderTest, DirectBuildWithoutAStringGivesZeroQuietly)
{
    gDebug = 1;
    host.Lack(Entry::REALBuildString);
    EXPECT_EQ(Build("abc", kEncodingMacRoman), nullptr);
    EXPECT_THAT(host.BriefCalls(), IsEmpty());
    // The one lookup shows that the builder did try to reach the entry and found it missing.
    EXPECT_EQ(host.LookupsOf(plugin_host::EntryName(Entry::REALBuildString)), 1);

    // With the entry back, the next build must call it, which also shows that a failed lookup is
    // not remembered as final.
    host.settings.lack.clear();
    host.GiveZero(Entry::REALBuildString);
    EXPECT_EQ(Build("abc", kEncodingUTF8), nullptr);
    EXPECT_THAT(host.BriefCalls(), ElementsAre("REALBuildString(3)"));
    EXPECT_THAT(host.lines, IsEmpty());
}

// The label is optional: without the entry that sets it, the builder keeps the string it has made
// and returns it rather than failing.
TEST_F(BuilderTest, HostWithoutSetStringEncodingStillGetsTheString)
{
    host.Lack(Entry::REALSetStringEncoding);
    HostString result = Build("abc", kEncodingUTF8);
    ASSERT_NE(result, nullptr);
    EXPECT_THAT(host.BriefCalls(), ElementsAre("REALBuildString(3)"));
    EXPECT_EQ(host.LookupsOf(plugin_host::EntryName(Entry::REALSetStringEncoding)), 1);
    ReleaseResult(result);
    EXPECT_THAT(host.Leaks(), IsEmpty());
}

// --- UTF-16 and UTF-32: the paths chosen by the host version

const std::vector<std::uint32_t> kSmiling = {'h', 0x1F600, 0xE9};        // as code points
// Worked out for 0x1F600: less 0x10000 it is 0xF600; the upper bits 0x3D give 0xD800 + 0x3D =
// 0xD83D, and the lower ten bits 0x200 give 0xDC00 + 0x200 = 0xDE00. Three code points thus make
// four units.
const std::vector<std::uint16_t> kSmilingUnits = {'h', 0xD83D, 0xDE00, 0xE9}; // as UTF-16

// From version 2013 the host takes UTF-32 bytes directly; below that they are first converted to
// UTF-16 here. From 2012 the host builds UTF-16 with its encoding in one call; below that the
// bytes are built plain and labelled afterwards. All paths end with a conversion to UTF-8 and the
// release of the intermediate string.
TEST_F(BuilderTest, HostVersionChoosesWhoBuildsUnicode)
{
    struct Case {
        double version;
        TextEncoding encoding;
        Strings calls;
    };
    // The same text has two sizes: 3 * 4 = 12 bytes as UTF-32 and 4 * 2 = 8 as UTF-16. The count
    // in the first call therefore shows which form reached the host.
    const std::string utf32Count = std::to_string(kSmiling.size() * 4);
    const std::string utf16Count = std::to_string(kSmilingUnits.size() * 2);
    const Strings hostBuildsUtf16 = {"REALBuildStringWithEncoding(" + utf16Count + ", 0x00000100)",
                                     "REALConvertString(s1, 0x08000100)", "REALUnlockString(s1)"};
    const Strings plainBytesUtf16 = {"REALBuildString(" + utf16Count + ")", "REALSetStringEncoding(s1, 0x00000100)",
                                     "REALConvertString(s1, 0x08000100)", "REALUnlockString(s1)"};
    // Versions just under a limit, 2012.99 and 2011.99, must still take the older path. NaN makes
    // every ordered comparison false, so it ends on the oldest path only if the code asks whether
    // the version is at least the limit, not whether it is below.
    const Case cases[] = {
        {2019.0, kEncodingUTF32,
         {"REALBuildStringWithEncoding(" + utf32Count + ", 0x0C000100)", "REALConvertString(s1, 0x08000100)",
          "REALUnlockString(s1)"}},
        {2013.0, kEncodingUTF32,
         {"REALBuildStringWithEncoding(" + utf32Count + ", 0x0C000100)", "REALConvertString(s1, 0x08000100)",
          "REALUnlockString(s1)"}},
        {2012.99, kEncodingUTF32, hostBuildsUtf16},
        {2012.5, kEncodingUTF32, hostBuildsUtf16},
        {2012.0, kEncodingUTF32, hostBuildsUtf16},
        {2011.0, kEncodingUTF32, plainBytesUtf16},
        {0.0, kEncodingUTF32, plainBytesUtf16},
        {std::nan(""), kEncodingUTF32, plainBytesUtf16},
        {2013.0, kEncodingUTF16, hostBuildsUtf16},
        {2012.5, kEncodingUTF16, hostBuildsUtf16},
        {2012.0, kEncodingUTF16, hostBuildsUtf16},
        {2011.99, kEncodingUTF16, plainBytesUtf16},
        {2011.0, kEncodingUTF16, plainBytesUtf16},
        {std::nan(""), kEncodingUTF16, plainBytesUtf16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("host " + std::to_string(c.version) + ", " + Hex(c.encoding));
        testhost::TestHost fresh; // string numbers start again at s1
        gHostVersion = c.version;
        const std::string input = c.encoding == kEncodingUTF32 ? Utf32Bytes(kSmiling) : Utf16Bytes(kSmilingUnits);
        HostString result = Build(input, c.encoding);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(fresh.BriefCalls(), c.calls);
        EXPECT_EQ(fresh.Bytes(result), Utf8(kSmiling));
        EXPECT_EQ(Hex(fresh.EncodingOf(result)), Hex(kEncodingUTF8));
        // Three code points fit in the stack space of the local conversion, so no path here may
        // ask for a heap block.
        EXPECT_EQ(AllocRequests(), 0);
        ReleaseResult(result);
        EXPECT_THAT(fresh.Leaks(), IsEmpty());
        EXPECT_THAT(fresh.MisuseTexts(), IsEmpty());
    }
}

// Once s1 exists it has to be unlocked, whether the conversion gives 0 or its entry is missing.
// Failures before that must end without a release, as there is nothing to release.
TEST_F(BuilderTest, FailuresOnTheUnicodePathsReleaseTheIntermediateString)
{
    struct Case {
        double version;
        TextEncoding encoding;
        Entry failing; // gives 0 ...
        bool missing;        // ... or is missing
        Strings calls;
        Strings lines; // with gDebug set
    };
    // The text has four values: 8 bytes as UTF-16, 16 as UTF-32. On host 2011 a UTF-32 input that
    // fails in REALBuildString shows the count 8 and the line naming REALBuildUnicodeStringUTF16,
    // because after the local conversion it goes down the UTF-16 path. A failing
    // REALBuildStringWithEncoding or REALConvertString writes no line.
    const Case cases[] = {
        {2012.5, kEncodingUTF16, Entry::REALBuildStringWithEncoding, false, {"REALBuildStringWithEncoding(8, 0x00000100)"}, {}},
        {2012.5, kEncodingUTF16, Entry::REALBuildStringWithEncoding, true, {}, {}},
        {2012.5, kEncodingUTF16, Entry::REALConvertString, false,
         {"REALBuildStringWithEncoding(8, 0x00000100)", "REALConvertString(s1, 0x08000100)", "REALUnlockString(s1)"}, {}},
        {2012.5, kEncodingUTF16, Entry::REALConvertString, true,
         {"REALBuildStringWithEncoding(8, 0x00000100)", "REALUnlockString(s1)"}, {}},
        {2011.0, kEncodingUTF16, Entry::REALBuildString, false, {"REALBuildString(8)"},
         {"ZRQ Debug: Out of memory in REALBuildUnicodeStringUTF16."}},
        {2011.0, kEncodingUTF16, Entry::REALBuildString, true, {},
         {"ZRQ Debug: Out of memory in REALBuildUnicodeStringUTF16."}},
        {2011.0, kEncodingUTF32, Entry::REALBuildString, false, {"REALBuildString(8)"},
         {"ZRQ Debug: Out of memory in REALBuildUnicodeStringUTF16."}},
        {2011.0, kEncodingUTF16, Entry::REALConvertString, false,
         {"REALBuildString(8)", "REALSetStringEncoding(s1, 0x00000100)", "REALConvertString(s1, 0x08000100)",
          "REALUnlockString(s1)"}, {}},
        {2013.0, kEncodingUTF32, Entry::REALConvertString, false,
         {"REALBuildStringWithEncoding(16, 0x0C000100)", "REALConvertString(s1, 0x08000100)", "REALUnlockString(s1)"}, {}},
    };
    for (const Case& c : cases) {
        for (unsigned char debug : {1, 0}) {
            SCOPED_TRACE(std::string(plugin_host::EntryName(c.failing)) + (c.missing ? " missing" : " gives 0") + " on host " +
                         std::to_string(c.version) + ", " + Hex(c.encoding) + (debug ? ", gDebug on" : ""));
            testhost::TestHost fresh;
            // Entries found in an earlier run have to be dropped, or a row that lacks an entry
            // could still reach it through the old lookup.
            testhost::ForgetHostEntries();
            gHostVersion = c.version;
            gDebug = debug;
            if (c.missing)
                fresh.Lack(c.failing);
            else
                fresh.GiveZero(c.failing);
            const std::vector<std::uint32_t> points = {'a', 'b', 'c', 'd'};
            const std::vector<std::uint16_t> units = {'a', 'b', 'c', 'd'};
            const std::string input = c.encoding == kEncodingUTF32 ? Utf32Bytes(points) : Utf16Bytes(units);
            EXPECT_EQ(Build(input, c.encoding), nullptr);
            EXPECT_EQ(fresh.BriefCalls(), c.calls);
            // The lines depend on gDebug, but the calls compared above must be the same with it on
            // or off.
            EXPECT_EQ(fresh.lines, debug ? c.lines : Strings{});
            EXPECT_THAT(fresh.Leaks(), IsEmpty());
            EXPECT_THAT(fresh.MisuseTexts(), IsEmpty());
        }
    }
}

// A local conversion rounds the count down to whole values: 6 / 4 and 7 / 4 give one code point,
// or 2 bytes of UTF-16. The count 3 gives none, yet an empty string is still built, since only a
// count of 0 or less in the original argument is refused.
TEST_F(BuilderTest, Utf32CountsDropAnIncompleteLastValue)
{
    // Eight bytes are there, so the counts 3, 6 and 7 all stay inside the buffer and cut through a
    // value.
    const std::string bytes = Utf32Bytes({'A', 'B'});
    struct Case {
        double version;
        std::size_t count;
        Strings calls;
        const char* result; // null: no string
    };
    const Case cases[] = {
        // Converted here: count / 4 code points.
        {2011.0, 6, {"REALBuildString(2)", "REALSetStringEncoding(s1, 0x00000100)", "REALConvertString(s1, 0x08000100)",
                     "REALUnlockString(s1)"}, "A"},
        {2011.0, 3, {"REALBuildString(0)", "REALSetStringEncoding(s1, 0x00000100)", "REALConvertString(s1, 0x08000100)",
                     "REALUnlockString(s1)"}, ""},
        {2012.5, 7, {"REALBuildStringWithEncoding(2, 0x00000100)", "REALConvertString(s1, 0x08000100)",
                     "REALUnlockString(s1)"}, "A"},
        // Built by the host: the whole count, trailing bytes included (this host cannot
        // convert a partial value, so it gives no string).
        {2013.0, 6, {"REALBuildStringWithEncoding(6, 0x0C000100)", "REALConvertString(s1, 0x08000100)",
                     "REALUnlockString(s1)"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("host " + std::to_string(c.version) + ", count " + std::to_string(c.count));
        testhost::TestHost fresh;
        gHostVersion = c.version;
        HostString result = REALBuildUnicodeString(bytes.data(), static_cast<std::int64_t>(c.count), kEncodingUTF32);
        EXPECT_EQ(fresh.BriefCalls(), c.calls);
        // A null pointer cannot be compared with a std::string, so the row without a string needs
        // its own branch.
        if (c.result == nullptr) {
            EXPECT_EQ(result, nullptr);
        } else {
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(fresh.Bytes(result), c.result);
        }
        ReleaseResult(result);
        EXPECT_THAT(fresh.Leaks(), IsEmpty());
    }
}

// Version 2012.5 makes the module read the code points itself. The text starts one byte into an
// allocated buffer, so its address is no multiple of four, and the reads must not depend on
// alignment.
TEST_F(BuilderTest, Utf32TextNeedNotBeAligned)
{
    gHostVersion = 2012.5;
    const std::string text = Utf32Bytes({'x', 0x1F600, 'y'});
    std::vector<char> storage(text.size() + 1);
    std::memcpy(storage.data() + 1, text.data(), text.size());
    HostString result = REALBuildUnicodeString(storage.data() + 1, static_cast<std::int64_t>(text.size()), kEncodingUTF32);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(host.Bytes(result), Utf8({'x', 0x1F600, 'y'}));
    ReleaseResult(result);
}

// --- scratch space of the local UTF-32 conversion

TEST_F(BuilderTest, StackBelow200CodePointsOneHeapBlockFrom200)
{
    // Fixes the limit between stack and heap by counting allocations on both sides of it, at 199
    // and 200.
    struct Case {
        std::uint32_t points;
        long blocks;
    };
    for (const Case c : {Case{1, 0}, Case{199, 0}, Case{200, 1}, Case{1000, 1}}) {
        SCOPED_TRACE(std::to_string(c.points) + " code points above 0xFFFF");
        testhost::TestHost fresh;
        gHostVersion = 2012.5;
        // Every value lies above 0xFFFF and takes two units, which is the most room a text of this
        // length can need. The largest, for i = 999, is 0x10000 + 0xF6177 = 0x106177, still below
        // the last code point 0x10FFFF.
        std::vector<std::uint32_t> points;
        for (std::uint32_t i = 0; i < c.points; ++i)
            points.push_back(0x10000 + i * 0x3F1);
        AllocFailNever(); // restarts the count of requests
        const long liveBefore = AllocLiveBlocks();
        HostString result = Build(Utf32Bytes(points), kEncodingUTF32);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(AllocRequests(), c.blocks);
        if (c.blocks != 0) {
            // For 200 code points: 200 * 2 units * 2 bytes = 800, and 2 more for the terminator,
            // so 802 bytes.
            EXPECT_EQ(AllocLastSize(), 4 * static_cast<std::int64_t>(c.points) + 2)
                << "expected two units for every code point and the terminator";
        }
        EXPECT_EQ(AllocLiveBlocks(), liveBefore) << "expected the block given back";
        // The terminator is part of the block but not of the text: 200 code points are passed on
        // as 800 bytes, not 802.
        EXPECT_EQ(fresh.BriefCalls()[0], "REALBuildStringWithEncoding(" + std::to_string(4 * c.points) + ", 0x00000100)");
        EXPECT_EQ(fresh.Bytes(result), Utf8(points));
        ReleaseResult(result);
    }
}

// The block is taken before the host is asked for anything, so a failure leaves no string to
// release. The letter 'z' needs just one unit, yet 200 of them still go to the heap: the number of
// code points decides, not the units used.
TEST_F(BuilderTest, NoHeapBlockMeansNoStringAndOneLine)
{
    gHostVersion = 2011.0;
    const std::vector<std::uint32_t> points(200, 'z');
    for (unsigned char debug : {1, 0}) {
        host.phase.calls.clear();
        host.lines.clear();
        gDebug = debug;
        // Armed again in each pass, because a failure set to happen once is used up by the first
        // build.
        AllocFailAfter(1, AllocFailing::Once);
        EXPECT_EQ(Build(Utf32Bytes(points), kEncodingUTF32), nullptr);
        // Shows that the null result came from the refused block and not from some other cause.
        EXPECT_EQ(AllocFailures(), 1);
        EXPECT_THAT(host.phase.calls, IsEmpty());
        if (debug)
            EXPECT_THAT(host.lines, ElementsAre("ZRQ Debug: Out of memory in REALBuildUnicodeStringUTF32."));
        else
            EXPECT_THAT(host.lines, IsEmpty());
    }
    // Below 200 the stack serves, so an allocator that fails changes nothing.
    AllocFailAfter(1, AllocFailing::FromThen);
    HostString result = Build(Utf32Bytes(std::vector<std::uint32_t>(199, 'z')), kEncodingUTF32);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(host.Bytes(result), std::string(199, 'z'));
    ReleaseResult(result);
}

// With 500 code points the heap block is in use when the host throws. The builder must catch the
// exception, give back the block, release the strings it holds, raise a RuntimeException with the
// same message and return null.
TEST_F(BuilderTest, HostThrowingDuringALongConversionLeavesNothingBehind)
{
    struct Case {
        double version;
        Entry throwing;
        int onCall;
        int leaks; // the string whose release threw is the host's to account for
    };
    // When the first REALUnlockString throws, both s1 and the converted string exist, but one leak
    // is expected. The converted string must therefore be released by a second call, which works
    // because just the first is set to throw.
    const Case cases[] = {
        {2012.5, Entry::REALBuildStringWithEncoding, 1, 0},
        {2012.5, Entry::REALConvertString, 1, 0},
        {2012.5, Entry::REALUnlockString, 1, 1},
        {2011.0, Entry::REALBuildString, 1, 0},
        {2011.0, Entry::REALSetStringEncoding, 1, 0},
        {2011.0, Entry::REALConvertString, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(plugin_host::EntryName(c.throwing)) + " throws on host " + std::to_string(c.version));
        testhost::TestHost fresh;
        gHostVersion = c.version;
        fresh.Throw(c.throwing, Native::RuntimeError, c.onCall);
        const long liveBefore = AllocLiveBlocks();
        AllocFailNever();
        EXPECT_EQ(Build(Utf32Bytes(std::vector<std::uint32_t>(500, 0x1F600)), kEncodingUTF32), nullptr);
        // One request proves that the conversion did use the heap, without which the check of live
        // blocks would say nothing.
        EXPECT_EQ(AllocRequests(), 1);
        EXPECT_EQ(AllocLiveBlocks(), liveBefore) << "expected the heap block given back";
        const std::vector<testhost::Raise> raises = fresh.Raises();
        ASSERT_EQ(raises.size(), 1u);
        EXPECT_EQ(raises[0].className, "RuntimeException");
        EXPECT_EQ(raises[0].message, plugin_host::WhatOf(Native::RuntimeError));
        EXPECT_EQ(fresh.Leaks().size(), static_cast<std::size_t>(c.leaks)) << ::testing::PrintToString(fresh.Leaks());
        EXPECT_THAT(fresh.MisuseTexts(), IsEmpty());
    }
}

// --- the converter and the ASCII test against simple references

using reference::Utf16;
using reference::Ascii;

// Different from 0, so that a terminator written too far would show as well.
constexpr std::uint16_t kSentinel = 0xCCCC;

// Converts and compares with the reference; the target holds exactly 2 * n + 1 units and a
// few sentinels after them that must stay untouched.
void ExpectConverted(const std::vector<std::uint32_t>& points)
{
    const auto n = static_cast<std::uint32_t>(points.size());
    // For three code points the room is 7 units, and four sentinels follow at indexes 7 to 10.
    std::vector<std::uint16_t> target(2 * n + 1 + 4, kSentinel);
    const std::uint32_t units = Utf32ToUtf16(target.data(), points.data(), n);
    std::vector<std::uint16_t> expected = Utf16(points);
    // A wrong count ends the check here, before it is used to cut out the written part. The return
    // value leaves out the terminator, so the 0 is added to the expected units after this
    // comparison.
    ASSERT_EQ(units, expected.size());
    expected.push_back(0);
    const std::vector<std::uint16_t> written(target.begin(), target.begin() + static_cast<std::ptrdiff_t>(expected.size()));
    EXPECT_EQ(written, expected);
    // Starts at the end of the room, not at the end of the text. Three plain letters fill units 0
    // to 3 with the terminator, and units 4 to 6 may hold anything, so the converter is free to
    // use its whole room.
    for (std::size_t i = 2 * n + 1; i < target.size(); ++i)
        ASSERT_EQ(target[i], kSentinel) << "wrote past the room of 2 * n + 1 units at " << i;
}

// Pairs around each limit: 0xD7FF to 0xE000 for the surrogates, 0xFFFF and 0x10000 for one or two
// units, 0x10FFFF and 0x110000 for the last code point. Values from 0x80000000 up would turn
// negative in a signed comparison.
const std::uint32_t kEdgeValues[] = {0x0000, 0x7F, 0xD7FF, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xE000,
                                     0xFFFF, 0x10000, 0x10FFFF, 0x110000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
// Lengths around the runs the converter handles at once.
const std::size_t kLengths[] = {1, 2, 3, 15, 16, 17, 31, 32, 33, 63, 64, 65, 70};

TEST(Utf32ToUtf16, EveryEdgeValueAtEveryPosition)
{
    for (std::size_t length : kLengths) {
        for (std::size_t position = 0; position < length; ++position) {
            for (std::uint32_t edge : kEdgeValues) {
                SCOPED_TRACE(Hex(edge) + " at " + std::to_string(position) + " of " + std::to_string(length));
                // One odd value among plain letters must be noticed wherever it falls in a run;
                // the filled text below turns this round, with one plain value among odd ones.
                std::vector<std::uint32_t> points(length, 'a');
                points[position] = edge;
                ExpectConverted(points);
                // and the same value everywhere else too
                std::vector<std::uint32_t> filled(length, edge);
                filled[position] = 0xE9;
                ExpectConverted(filled);
                // A failed assertion in ExpectConverted leaves just that function, so the loops
                // must be stopped here or one fault would be reported thousands of times.
                if (::testing::Test::HasFailure())
                    return;
            }
        }
    }
}

// With a count of 0 the source may be null and must not be read. The room is then 2 * 0 + 1 = 1
// unit, which the terminator fills.
TEST(Utf32ToUtf16, EmptyInputWritesOnlyTheTerminator)
{
    std::uint16_t target[2] = {kSentinel, kSentinel};
    EXPECT_EQ(Utf32ToUtf16(target, nullptr, 0), 0u);
    EXPECT_EQ(target[0], 0);
    EXPECT_EQ(target[1], kSentinel);
}

TEST(Utf32ToUtf16, SeededRandomRanges)
{
    // The fixed seed gives the same sequence in every run, so a failing round can be repeated.
    std::mt19937 random(20148);
    // Mostly plain text, so that whole runs go the fast way, with every kind of value mixed in.
    auto value = [&random]() -> std::uint32_t {
        // Half of the draws are plain values below 0xD800. The others are any 32-bit number, a
        // surrogate, a value needing two units, or one of 0x10FFFF to 0x110002 around the upper
        // limit.
        switch (random() % 8) {
        case 0: return random();
        case 1: return 0xD800 + random() % 0x800;
        case 2: return 0x10000 + random() % 0x100000;
        case 3: return 0x10FFFF + random() % 4;
        default: return random() % 0xD800;
        }
    };
    for (int round = 0; round < 2000; ++round) {
        // Lengths run from 0 to 299, so empty texts occur too.
        std::vector<std::uint32_t> points(random() % 300);
        // In even rounds about 39 of 40 values come from 0x20 to 0x7F; in odd rounds they all come
        // from the mixed draw.
        const bool sparse = round % 2 == 0; // long plain stretches with rare others
        for (std::uint32_t& c : points)
            c = sparse && random() % 40 != 0 ? 0x20 + random() % 0x60 : value();
        SCOPED_TRACE("round " + std::to_string(round));
        ExpectConverted(points);
        if (::testing::Test::HasFailure())
            return;
    }
}

TEST(IsAllAscii, EveryEdgeByteAtEveryPositionAndAlignment)
{
    const unsigned char edges[] = {0x00, 0x7F, 0x80, 0xC3, 0xFF};
    // Every length up to 80, and lengths around one and two blocks of 256 bytes with the
    // tails of words and bytes after them.
    std::vector<std::size_t> lengths;
    for (std::size_t length = 0; length <= 80; ++length)
        lengths.push_back(length);
    for (std::size_t length : {255, 256, 257, 263, 264, 265, 511, 512, 519, 520, 521})
        lengths.push_back(length);
    // The step is 1 below 3 and then 4, so the offsets are 0, 1, 2, 3 and 7.
    for (std::size_t offset = 0; offset < 8; offset += offset < 3 ? 1 : 4) {
        for (std::size_t length : lengths) {
            // Exactly the bytes looked at, so that a read past the end shows under the sanitizer.
            std::vector<unsigned char> storage(offset + length, 'a');
            unsigned char* bytes = storage.data() + offset;
            // Checked before any byte is changed, which also covers length 0: no bytes count as
            // all ASCII.
            ASSERT_TRUE(IsAllAscii(bytes, static_cast<std::uint32_t>(length))) << "length " << length;
            for (std::size_t position = 0; position < length; ++position) {
                for (unsigned char edge : edges) {
                    bytes[position] = edge;
                    ASSERT_EQ(IsAllAscii(bytes, static_cast<std::uint32_t>(length)), Ascii(bytes, length))
                        << Hex(edge) << " at " << position << " of " << length << ", offset " << offset;
                }
                // Puts the plain letter back so that the next position is again the single byte
                // that differs.
                bytes[position] = 'a';
            }
        }
    }
}

TEST(IsAllAscii, SeededRandomRanges)
{
    std::mt19937 random(514);
    for (int round = 0; round < 5000; ++round) {
        std::vector<unsigned char> bytes(random() % (round % 2 == 0 ? 200 : 1200));
        for (unsigned char& b : bytes)
            b = static_cast<unsigned char>(random() % 0x80);
        // Two rounds of three get one high byte, as the OR with 0x80 sets its top bit whatever it
        // held; the rest stay pure ASCII, so both answers are tested. The test for empty comes
        // first because a remainder by 0 is undefined.
        if (!bytes.empty() && round % 3 != 0)
            bytes[random() % bytes.size()] |= static_cast<unsigned char>(0x80 | (random() & 0x7F));
        ASSERT_EQ(IsAllAscii(bytes.data(), static_cast<std::uint32_t>(bytes.size())),
                  Ascii(bytes.data(), bytes.size()))
            << "round " << round;
    }
}

} // namespace
