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

#include "catalogue/routines.h"
#include "frame/globals.h"
#include "frame/host_api.h"
#include "frame/memory.h"
#include "hoststrings/unicode_string.h"
#include "support/fake_host.h"

namespace {

using ::testing::IsEmpty;
using fakehost::FakeHost;
using fakehost::Hex;
using fakehost::HostFixture;
using fakehost::Raise;
using Strings = std::vector<std::string>;

// A host with some of its entry points missing, some that give 0 (no string, no instance, no
// array, a setter that does nothing), and setters that answer a given value.
struct HostShape {
    std::string name;
    std::set<std::string> missing;
    std::set<std::string> zero;
    std::optional<std::int32_t> setterAnswer; // both setters set the property and answer this
    std::set<std::string> creatable = FakeHost::kExceptionClasses;

    bool Has(const std::string& entry) const { return missing.count(entry) == 0; }
    bool Gives(const std::string& entry) const { return Has(entry) && zero.count(entry) == 0; }

    void Apply(FakeHost& host) const
    {
        host.missing = missing;
        for (const std::string& entry : zero)
            host.GiveZero(entry);
        if (setterAnswer)
            for (const char* setter : {"REALSetPropValueString", "REALSetPropValueInteger", "REALSetPropValueInt"})
                host.SetterAnswer(setter, *setterAnswer);
        host.creatable = creatable;
    }
};

const Strings kCachedNames = {
    "PluginRegisterClass",   "REALBuildString",        "REALBuildStringWithEncoding",
    "REALConvertString",     "REALSetStringEncoding",  "REALUnlockString",
    "REALUnlockObject",      "RuntimeRaiseException",  "REALSetPropValueString",
    "REALSetPropValueInteger", "REALSetPropValueInt",  "RuntimeArrayCreateSingleDimBoundedArray",
    "PluginNewInstance",
};

// Every host of these tests: each entry point missing alone and all missing, each function
// that makes something giving 0, setters that refuse, classes that cannot be made.
std::vector<HostShape> Shapes()
{
    std::vector<HostShape> shapes = {{"a complete host"}};
    Strings every = kCachedNames;
    every.insert(every.end(), {"REALGetRBVersion", "RegisterPluginVersion"});
    for (const std::string& name : every)
        shapes.push_back({"without " + name, {name}});
    shapes.push_back({"without any entry point", std::set<std::string>(every.begin(), every.end())});
    for (const char* name : {"REALBuildString", "REALBuildStringWithEncoding", "REALConvertString", "PluginNewInstance",
                             "RuntimeArrayCreateSingleDimBoundedArray", "REALSetPropValueString",
                             "REALSetPropValueInteger"})
        shapes.push_back({std::string(name) + " giving 0", {}, {name}});
    for (std::int32_t answer : {0, 256, -1})
        shapes.push_back({"setters answering " + std::to_string(answer), {}, {}, answer});
    shapes.push_back({"no integer setter under either name", {"REALSetPropValueInteger", "REALSetPropValueInt"}});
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
    void Fresh(FakeHost& host, const HostShape& shape)
    {
        std::fill(std::begin(gHostEntries), std::end(gHostEntries), nullptr);
        shape.Apply(host);
    }
};

int LeaksOfKind(const FakeHost& host, const std::string& kind)
{
    int n = 0;
    for (const std::string& leak : host.Leaks())
        n += leak.rfind(kind + " ", 0) == 0;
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
    std::optional<std::string> integerSetter; // the name that received ErrorNumber
};

ExpectedRaise Expect(const HostShape& h, const char* className, const char* text)
{
    ExpectedRaise e;
    if (className == nullptr)
        return e;
    const bool message = h.Gives("REALBuildString");
    std::optional<std::string> made;
    if (h.Gives("PluginNewInstance")) {
        if (h.creatable.count(className) != 0)
            made = className;
        else if (h.creatable.count("RuntimeException") != 0)
            made = "RuntimeException";
    }
    e.stringLeaks = message && !h.Has("REALUnlockString");
    if (!made)
        return e;
    e.objectLeaks = !h.Has("REALUnlockObject");
    if (h.Has("REALSetPropValueInteger"))
        e.integerSetter = "REALSetPropValueInteger";
    else if (h.Has("REALSetPropValueInt"))
        e.integerSetter = "REALSetPropValueInt";
    if (!h.Has("RuntimeRaiseException"))
        return e;
    Raise r{*made, std::nullopt, 0, 0};
    if (message && h.Gives("REALSetPropValueString")) {
        r.message = text;
        r.messageEncoding = h.Has("REALSetStringEncoding") ? kEncodingUTF8 : 0;
    }
    e.raises.push_back(r);
    return e;
}

TEST_F(HostFaultsTest, RaisingRoutinesAgainstEveryHost)
{
    alignas(8) unsigned char constructed[64] = {};
    constructed[kFirstDataWordOffset] = 1;
    alignas(8) unsigned char fresh[64] = {};
    const RaisingRoutine routines[] = {
        {"RaiseNilDevice", [] { RaiseNilDevice(); }, "NilObjectException", "device is nil"},
        {"CheckNotConstructed on a constructed instance", [&] { CheckNotConstructed(constructed); },
         "UnsupportedOperationException", "Constructor called too often. Object is already initialized."},
        {"CheckNotConstructed on a new instance", [&] { CheckNotConstructed(fresh); }, nullptr, nullptr},
    };
    int cases = 0;
    for (const HostShape& shape : Shapes()) {
        for (const RaisingRoutine& routine : routines) {
            for (unsigned char debug : {0, 1}) {
                SCOPED_TRACE(std::string(routine.name) + "; " + shape.name + (debug ? "; gDebug on" : ""));
                FakeHost host;
                Fresh(host, shape);
                gDebug = debug;
                routine.call();
                ++cases;
                const ExpectedRaise e = Expect(shape, routine.className, routine.text);
                EXPECT_EQ(host.Raises(), e.raises);
                EXPECT_EQ(LeaksOfKind(host, "string"), e.stringLeaks) << ::testing::PrintToString(host.Leaks());
                EXPECT_EQ(LeaksOfKind(host, "object"), e.objectLeaks) << ::testing::PrintToString(host.Leaks());
                EXPECT_EQ(host.CallsOf("REALSetPropValueInteger") + host.CallsOf("REALSetPropValueInt"),
                          e.integerSetter ? 1 : 0);
                if (e.integerSetter) {
                    EXPECT_EQ(host.CallsOf(*e.integerSetter), 1);
                }
                if (routine.className == nullptr) {
                    EXPECT_THAT(host.log, IsEmpty()) << "expected no look-up and no call";
                }
                EXPECT_THAT(host.misuse, IsEmpty());
                EXPECT_THAT(host.lines, IsEmpty()) << "a raise that cannot be made is not reported";
            }
        }
    }
    EXPECT_EQ(cases, static_cast<int>(Shapes().size() * std::size(routines) * 2));
}

TEST_F(HostFaultsTest, EmptyArrayAgainstEveryHost)
{
    for (const HostShape& shape : Shapes()) {
        SCOPED_TRACE(shape.name);
        FakeHost host;
        Fresh(host, shape);
        HostArray array = StubReturnEmptyArray();
        if (shape.Gives("RuntimeArrayCreateSingleDimBoundedArray")) {
            ASSERT_NE(array, nullptr);
            const fakehost::Object* o = host.Find(array);
            ASSERT_NE(o, nullptr);
            EXPECT_EQ(o->elementType, 4);
            EXPECT_EQ(o->upperBound, -1);
            host.TakeOver(array); // the member's result passes to the host
        } else {
            EXPECT_EQ(array, nullptr);
        }
        EXPECT_THAT(host.Leaks(), IsEmpty());
        EXPECT_THAT(host.Raises(), IsEmpty());
        EXPECT_THAT(host.misuse, IsEmpty());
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
                FakeHost host;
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
                    made = shape.Gives("REALBuildString");
                    if (!shape.Has("REALSetStringEncoding"))
                        label = 0; // never labelled
                    break;
                case Path::HostBuilds:
                    intermediate = shape.Gives("REALBuildStringWithEncoding");
                    made = intermediate && shape.Gives("REALConvertString");
                    break;
                case Path::PlainBytes:
                    intermediate = shape.Gives("REALBuildString");
                    if (!intermediate)
                        lines.push_back("ZRQ Debug: Out of memory in REALBuildUnicodeStringUTF16.");
                    // Bytes that were never labelled UTF-16 cannot be converted.
                    made = intermediate && shape.Has("REALSetStringEncoding") && shape.Gives("REALConvertString");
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
                const bool keepsAll = !shape.Has("REALUnlockString");
                EXPECT_EQ(LeaksOfKind(host, "string"), keepsAll ? int{intermediate} + int{made} : 0)
                    << ::testing::PrintToString(host.Leaks());
                EXPECT_THAT(host.Raises(), IsEmpty());
                EXPECT_THAT(host.misuse, IsEmpty());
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
    const fakehost::Native kind = fakehost::Native::RuntimeError;
    const std::string what = fakehost::WhatOf(kind);
    int cases = 0;
    for (const BuildCase& c : BuildCases()) {
        for (const char* entry : {"REALBuildString", "REALBuildStringWithEncoding", "REALConvertString",
                                  "REALSetStringEncoding", "REALUnlockString"}) {
            for (unsigned char debug : {0, 1}) {
                SCOPED_TRACE(std::string(c.name) + "; " + entry + " throws" + (debug ? "; gDebug on" : ""));
                FakeHost host;
                std::fill(std::begin(gHostEntries), std::end(gHostEntries), nullptr);
                host.Throw(entry, kind);
                gHostVersion = c.hostVersion;
                gDebug = debug;
                const long liveBefore = AllocLiveBlocks();
                HostString result =
                    REALBuildUnicodeString(c.input.data(), static_cast<std::int64_t>(c.input.size()), c.encoding);
                ++cases;
                const std::string name = entry;
                bool reached = false;
                switch (c.path) {
                case Path::Direct:
                    reached = name == "REALBuildString" || name == "REALSetStringEncoding";
                    break;
                case Path::HostBuilds:
                    reached = name == "REALBuildStringWithEncoding" || name == "REALConvertString" ||
                              name == "REALUnlockString";
                    break;
                case Path::PlainBytes:
                    reached = name != "REALBuildStringWithEncoding";
                    break;
                }
                EXPECT_EQ(AllocLiveBlocks(), liveBefore);
                EXPECT_THAT(host.misuse, IsEmpty());
                if (!reached) {
                    ASSERT_NE(result, nullptr);
                    EXPECT_EQ(host.Bytes(result), c.expected);
                    EXPECT_THAT(host.Raises(), IsEmpty());
                    host.ReleaseString(host.StringOf(result, "the caller's release"), true); // not through a throwing host
                    EXPECT_THAT(host.Leaks(), IsEmpty());
                    continue;
                }
                EXPECT_EQ(result, nullptr);
                // The handler's own message is built the same way; when that throws too, the
                // exception is raised without it.
                const bool messageFails = name == "REALBuildString" || name == "REALSetStringEncoding";
                Raise expected{"RuntimeException", std::nullopt, 0, 0};
                if (!messageFails) {
                    expected.message = what;
                    expected.messageEncoding = kEncodingUTF8;
                }
                EXPECT_EQ(host.Raises(), std::vector<Raise>{expected});
                Strings lines = c.debugLines;
                lines.push_back("ZRQ Debug: C++ Runtime Exception:  " + what);
                EXPECT_EQ(host.lines, debug ? lines : Strings{});
                for (const std::string& leak : host.Leaks()) {
                    const std::string handle = leak.substr(leak.find(' ') + 1, leak.find(' ', leak.find(' ') + 1) - leak.find(' ') - 1);
                    const std::string release = leak.rfind("string ", 0) == 0 ? "REALUnlockString(" : "REALUnlockObject(";
                    EXPECT_NE(std::find(host.log.begin(), host.log.end(), release + handle + ")"), host.log.end())
                        << leak << ": expected the module to have asked for its release";
                }
                if (name != "REALUnlockString") {
                    EXPECT_THAT(host.Leaks(), IsEmpty());
                }
            }
        }
    }
    EXPECT_EQ(cases, static_cast<int>(BuildCases().size() * 5 * 2));
}

} // namespace
