// The string builder, the raising routines and the array routine against hosts that lack
// entry points, that give nothing, or whose setters refuse: every path against every such
// host, judged by what the host ends up with (result, raises, leaks) rather than by the
// order of the calls, which the unit tests pin down.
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
#include "support/test_host.h"

namespace {

using ::testing::IsEmpty;
using testhost::TestHost;
using testhost::Entry;
using plugin_host::EntryName;
using testhost::Hex;
using testhost::HostFixture;
using testhost::Raise;
using Strings = std::vector<std::string>;

// A host with some of its entry points missing, some that give 0 (no string, no instance, no
// array, a setter that does nothing), and setters that answer a given value.
struct HostShape {
    std::string name;
    std::set<Entry> missing;
    std::set<Entry> zero;
    std::optional<std::int32_t> setterAnswer; // both setters set the property and answer this
    std::set<std::string> creatable = AllExceptionClasses();

    static std::set<std::string> AllExceptionClasses()
    {
        const std::vector<std::string>& all = TestHost::ExceptionClasses();
        return std::set<std::string>(all.begin(), all.end());
    }

    bool Has(Entry entry) const { return missing.count(entry) == 0; }
    bool Gives(Entry entry) const { return Has(entry) && zero.count(entry) == 0; }

    void Apply(TestHost& host) const
    {
        for (Entry entry : missing)
            host.Lack(entry);
        for (Entry entry : zero)
            host.GiveZero(entry);
        if (setterAnswer)
            for (Entry setter : {Entry::REALSetPropValueString, Entry::REALSetPropValueInteger, Entry::REALSetPropValueInt})
                host.SetterAnswer(setter, *setterAnswer);
        for (const std::string& c : TestHost::ExceptionClasses())
            if (creatable.count(c) == 0)
                host.settings.refuse_classes.insert(c);
    }
};

// Every host of these tests: each entry point missing alone and all missing, each function
// that makes something giving 0, setters that refuse, classes that cannot be made.
std::vector<HostShape> Shapes()
{
    std::vector<HostShape> shapes = {{"a complete host"}};
    const std::vector<Entry>& every = plugin_host::AllEntries();
    for (Entry entry : every)
        shapes.push_back({std::string("without ") + EntryName(entry), {entry}});
    shapes.push_back({"without any entry point", std::set<Entry>(every.begin(), every.end())});
    for (Entry entry : {Entry::REALBuildString, Entry::REALBuildStringWithEncoding, Entry::REALConvertString,
                        Entry::PluginNewInstance, Entry::RuntimeArrayCreateSingleDimBoundedArray,
                        Entry::REALSetPropValueString, Entry::REALSetPropValueInteger})
        shapes.push_back({std::string(EntryName(entry)) + " giving 0", {}, {entry}});
    for (std::int32_t answer : {0, 256, -1})
        shapes.push_back({"setters answering " + std::to_string(answer), {}, {}, answer});
    shapes.push_back({"no integer setter under either name", {Entry::REALSetPropValueInteger, Entry::REALSetPropValueInt}});
    HostShape fallbackOnly{"only RuntimeException can be made"};
    fallbackOnly.creatable = {"RuntimeException"};
    shapes.push_back(fallbackOnly);
    HostShape none{"no exception class can be made"};
    none.creatable = {};
    shapes.push_back(none);
    return shapes;
}

class HostFaultsTest : public HostFixture {
protected:
    // A host of that shape, its entry points not yet looked up.
    void Fresh(TestHost& host, const HostShape& shape)
    {
        testhost::ForgetHostEntries();
        shape.Apply(host);
    }
};

// References the module still holds: of strings ('s'), or of objects and arrays.
int LeaksOfKind(const TestHost& host, bool strings)
{
    int n = 0;
    for (const plugin_host::Leak& leak : host.Leaks())
        n += (leak.handle.front() == 's') == strings;
    return n;
}

// --- raising routines

struct RaisingRoutine {
    const char* name;
    std::function<void()> call;
    const char* className; // null: raises nothing
    const char* text;
};

// What a raise of className with text leaves with a host of this shape.
struct ExpectedRaise {
    std::vector<Raise> raises;
    int stringLeaks = 0; // references the host would not let the module give back
    int objectLeaks = 0;
    std::optional<Entry> integerSetter; // the entry that received ErrorNumber
};

ExpectedRaise Expect(const HostShape& h, const char* className, const char* text)
{
    ExpectedRaise e;
    if (className == nullptr)
        return e;
    const bool message = h.Gives(Entry::REALBuildString);
    std::optional<std::string> made;
    if (h.Gives(Entry::PluginNewInstance)) {
        if (h.creatable.count(className) != 0)
            made = className;
        else if (h.creatable.count("RuntimeException") != 0)
            made = "RuntimeException";
    }
    e.stringLeaks = message && !h.Has(Entry::REALUnlockString);
    if (!made)
        return e;
    e.objectLeaks = !h.Has(Entry::REALUnlockObject);
    if (h.Has(Entry::REALSetPropValueInteger))
        e.integerSetter = Entry::REALSetPropValueInteger;
    else if (h.Has(Entry::REALSetPropValueInt))
        e.integerSetter = Entry::REALSetPropValueInt;
    if (!h.Has(Entry::RuntimeRaiseException))
        return e;
    Raise r{*made, std::nullopt, 0, 0};
    if (message && h.Gives(Entry::REALSetPropValueString)) {
        r.message = text;
        r.messageEncoding = h.Has(Entry::REALSetStringEncoding) ? kEncodingUTF8 : 0;
    }
    e.raises.push_back(r);
    return e;
}

TEST_F(HostFaultsTest, RaisingRoutinesAgainstEveryHost)
{
    // As a host that keeps a 40-byte header would have filled in DREraseZRQ's record (the
    // product reads its fixed 24 whatever the record says).
    const RecordInt declared = gDREraseZRQ.forSystemUse;
    gDREraseZRQ.forSystemUse = 40;
    alignas(8) unsigned char constructed[64] = {};
    constructed[FirstDataWordOffset(gDREraseZRQ)] = 1;
    alignas(8) unsigned char fresh[64] = {};
    void (*const check)(void*) = CheckNotConstructedOf<gDREraseZRQ>;
    const RaisingRoutine routines[] = {
        {"RaiseNilDevice", [] { RaiseNilDevice(); }, "NilObjectException", "device is nil"},
        {"CheckNotConstructed on a constructed instance", [&] { check(constructed); },
         "UnsupportedOperationException", "Constructor called too often. Object is already initialized."},
        {"CheckNotConstructed on a new instance", [&] { check(fresh); }, nullptr, nullptr},
    };
    int cases = 0;
    for (const HostShape& shape : Shapes()) {
        for (const RaisingRoutine& routine : routines) {
            for (unsigned char debug : {0, 1}) {
                SCOPED_TRACE(std::string(routine.name) + "; " + shape.name + (debug ? "; gDebug on" : ""));
                TestHost host;
                Fresh(host, shape);
                gDebug = debug;
                routine.call();
                ++cases;
                const ExpectedRaise e = Expect(shape, routine.className, routine.text);
                EXPECT_EQ(host.Raises(), e.raises);
                EXPECT_EQ(LeaksOfKind(host, true), e.stringLeaks) << ::testing::PrintToString(host.Leaks());
                EXPECT_EQ(LeaksOfKind(host, false), e.objectLeaks) << ::testing::PrintToString(host.Leaks());
                EXPECT_EQ(host.CallsOf(Entry::REALSetPropValueInteger) + host.CallsOf(Entry::REALSetPropValueInt),
                          e.integerSetter ? 1 : 0);
                if (e.integerSetter) {
                    EXPECT_EQ(host.CallsOf(*e.integerSetter), 1);
                }
                if (routine.className == nullptr) {
                    EXPECT_THAT(host.phase.calls, IsEmpty()) << "expected no look-up and no call";
                }
                EXPECT_THAT(host.MisuseTexts(), IsEmpty());
                EXPECT_THAT(host.lines, IsEmpty()) << "a raise that cannot be made is not reported";
            }
        }
    }
    EXPECT_EQ(cases, static_cast<int>(Shapes().size() * std::size(routines) * 2));
    gDREraseZRQ.forSystemUse = declared;
}

TEST_F(HostFaultsTest, EmptyArrayAgainstEveryHost)
{
    for (const HostShape& shape : Shapes()) {
        SCOPED_TRACE(shape.name);
        TestHost host;
        Fresh(host, shape);
        HostArray array = StubReturnEmptyArray();
        if (shape.Gives(Entry::RuntimeArrayCreateSingleDimBoundedArray)) {
            ASSERT_NE(array, nullptr);
            const plugin_host::Entity* o = host.Find(TestHost::HandleOf(array));
            ASSERT_NE(o, nullptr);
            EXPECT_EQ(o->element_type, 4);
            EXPECT_EQ(o->upper_bound, -1);
            host.TakeOver(TestHost::HandleOf(array)); // the member's result passes to the host
        } else {
            EXPECT_EQ(array, nullptr);
        }
        EXPECT_THAT(host.Leaks(), IsEmpty());
        EXPECT_THAT(host.Raises(), IsEmpty());
        EXPECT_THAT(host.MisuseTexts(), IsEmpty());
        EXPECT_THAT(host.lines, IsEmpty());
    }
}

// --- the string builder

// Who makes the string on each path.
enum class Path {
    Direct,      // REALBuildString, then REALSetStringEncoding with the label
    HostBuilds,  // REALBuildStringWithEncoding, REALConvertString to UTF-8, release
    PlainBytes,  // REALBuildString, REALSetStringEncoding UTF-16, REALConvertString, release
};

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

std::string Utf32(const std::u32string& text)
{
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 4);
}

std::string Utf16(const std::u16string& text)
{
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

std::vector<BuildCase> BuildCases()
{
    const std::string smile = "h\xF0\x9F\x98\x80\xC3\xA9"; // h U+1F600 U+00E9 in UTF-8
    std::u32string longText;
    std::string longUtf8;
    for (int i = 0; i < 300; ++i) {
        longText += i % 3 == 0 ? U'\U0001F600' : U'x';
        longUtf8 += i % 3 == 0 ? "\xF0\x9F\x98\x80" : "x";
    }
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

TEST_F(HostFaultsTest, StringBuilderAgainstEveryHost)
{
    int cases = 0;
    for (const BuildCase& c : BuildCases()) {
        for (const HostShape& shape : Shapes()) {
            for (unsigned char debug : {0, 1}) {
                SCOPED_TRACE(std::string(c.name) + "; " + shape.name + (debug ? "; gDebug on" : ""));
                TestHost host;
                Fresh(host, shape);
                gHostVersion = c.hostVersion;
                gDebug = debug;
                const long liveBefore = AllocLiveBlocks();
                HostString result =
                    REALBuildUnicodeString(c.input.data(), static_cast<std::int64_t>(c.input.size()), c.encoding);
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
                gHostVersion = c.hostVersion;
                gDebug = debug;
                const long liveBefore = AllocLiveBlocks();
                HostString result =
                    REALBuildUnicodeString(c.input.data(), static_cast<std::int64_t>(c.input.size()), c.encoding);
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
                for (const plugin_host::Leak& leak : host.Leaks()) {
                    const Entry release = leak.handle.front() == 's' ? Entry::REALUnlockString : Entry::REALUnlockObject;
                    const std::string asked = std::string(EntryName(release)) + "(" + leak.handle + ")";
                    EXPECT_NE(std::find(calls.begin(), calls.end(), asked), calls.end())
                        << plugin_host::LeakText(leak) << ": expected the module to have asked for its release";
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
