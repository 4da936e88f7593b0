#include <functional>
#include <ostream>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "frame/globals.h"
#include "frame/host_api.h"
#include "hoststrings/exceptions.h"
#include "hoststrings/unicode_string.h"
#include "support/fake_host.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using fakehost::FakeHost;
using fakehost::HostFixture;
using fakehost::Native;
using fakehost::Raise;
using fakehost::WhatOf;
using Strings = std::vector<std::string>;

constexpr TextEncoding kUTF8 = kEncodingUTF8;

Raise WithMessage(const std::string& className, const std::string& message)
{
    return Raise{className, message, kUTF8, 0};
}

Raise WithoutMessage(const std::string& className)
{
    return Raise{className, std::nullopt, 0, 0};
}

using RaiseTest = HostFixture;

TEST_F(RaiseTest, NilDeviceReachesTheHostInExactlyThisOrder)
{
    RaiseExceptionText("NilObjectException", "device is nil");
    EXPECT_THAT(host.Calls(), ElementsAre("REALBuildString(13)", "REALSetStringEncoding(s1, 0x08000100)",
                                          "PluginNewInstance(NilObjectException)",
                                          "REALSetPropValueString(o1, Message, s1)",
                                          "REALSetPropValueInteger(o1, ErrorNumber, 0)", "RuntimeRaiseException(o1)",
                                          "REALUnlockObject(o1)", "REALUnlockString(s1)"));
    EXPECT_THAT(host.Raises(), ElementsAre(WithMessage("NilObjectException", "device is nil")));
    EXPECT_THAT(host.Leaks(), IsEmpty());
    EXPECT_THAT(host.misuse, IsEmpty());
    EXPECT_THAT(host.lines, IsEmpty());
}

TEST_F(RaiseTest, WhatTheHostLacksOrRefuses)
{
    struct Case {
        const char* name;
        std::function<void(FakeHost&)> arrange;
        const char* className;
        const char* text;
        Strings calls;
        std::vector<Raise> raises;
    };
    const Strings built = {"REALBuildString(13)", "REALSetStringEncoding(s1, 0x08000100)"};
    auto with = [](Strings head, const Strings& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    const Strings raisedO1 = {"REALSetPropValueString(o1, Message, s1)", "REALSetPropValueInteger(o1, ErrorNumber, 0)",
                              "RuntimeRaiseException(o1)", "REALUnlockObject(o1)", "REALUnlockString(s1)"};
    const Case cases[] = {
        {"a class the host does not know falls back to RuntimeException", [](FakeHost&) {}, "NoSuchException",
         "device is nil",
         with(with(built, {"PluginNewInstance(NoSuchException)", "PluginNewInstance(RuntimeException)"}), raisedO1),
         {WithMessage("RuntimeException", "device is nil")}},
        {"neither class can be made: nothing raised, the string still released",
         [](FakeHost& h) { h.creatable.clear(); }, "NilObjectException", "device is nil",
         with(built, {"PluginNewInstance(NilObjectException)", "PluginNewInstance(RuntimeException)",
                      "REALUnlockString(s1)"}),
         {}},
        {"no PluginNewInstance", [](FakeHost& h) { h.missing.insert("PluginNewInstance"); }, "NilObjectException",
         "device is nil", with(built, {"REALUnlockString(s1)"}), {}},
        {"an empty text raises without a message",
         [](FakeHost&) {}, "NilObjectException", "",
         {"PluginNewInstance(NilObjectException)", "REALSetPropValueString(o1, Message, 0)",
          "REALSetPropValueInteger(o1, ErrorNumber, 0)", "RuntimeRaiseException(o1)", "REALUnlockObject(o1)"},
         {WithoutMessage("NilObjectException")}},
        {"a null text raises without a message",
         [](FakeHost&) {}, "UnsupportedOperationException", nullptr,
         {"PluginNewInstance(UnsupportedOperationException)", "REALSetPropValueString(o1, Message, 0)",
          "REALSetPropValueInteger(o1, ErrorNumber, 0)", "RuntimeRaiseException(o1)", "REALUnlockObject(o1)"},
         {WithoutMessage("UnsupportedOperationException")}},
        {"no string from the host: raised without a message",
         [](FakeHost& h) { h.GiveZero("REALBuildString"); }, "NilObjectException", "device is nil",
         {"REALBuildString(13)", "PluginNewInstance(NilObjectException)", "REALSetPropValueString(o1, Message, 0)",
          "REALSetPropValueInteger(o1, ErrorNumber, 0)", "RuntimeRaiseException(o1)", "REALUnlockObject(o1)"},
         {WithoutMessage("NilObjectException")}},
        {"an older host's integer setter",
         [](FakeHost& h) { h.missing.insert("REALSetPropValueInteger"); }, "NilObjectException", "device is nil",
         with(built, {"PluginNewInstance(NilObjectException)", "REALSetPropValueString(o1, Message, s1)",
                      "REALSetPropValueInt(o1, ErrorNumber, 0)", "RuntimeRaiseException(o1)",
                      "REALUnlockObject(o1)", "REALUnlockString(s1)"}),
         {WithMessage("NilObjectException", "device is nil")}},
        {"setters that refuse change nothing that follows",
         [](FakeHost& h) {
             h.SetterAnswer("REALSetPropValueString", 256);
             h.SetterAnswer("REALSetPropValueInteger", 0);
         },
         "NilObjectException", "device is nil", with(with(built, {"PluginNewInstance(NilObjectException)"}), raisedO1),
         {WithMessage("NilObjectException", "device is nil")}},
        {"no setters: raised with what a new instance holds",
         [](FakeHost& h) {
             h.missing.insert("REALSetPropValueString");
             h.missing.insert("REALSetPropValueInteger");
             h.missing.insert("REALSetPropValueInt");
         },
         "NilObjectException", "device is nil",
         with(built, {"PluginNewInstance(NilObjectException)", "RuntimeRaiseException(o1)", "REALUnlockObject(o1)",
                      "REALUnlockString(s1)"}),
         {WithoutMessage("NilObjectException")}},
        {"no RuntimeRaiseException: nothing raised, both released",
         [](FakeHost& h) { h.missing.insert("RuntimeRaiseException"); }, "NilObjectException", "device is nil",
         with(built, {"PluginNewInstance(NilObjectException)", "REALSetPropValueString(o1, Message, s1)",
                      "REALSetPropValueInteger(o1, ErrorNumber, 0)", "REALUnlockObject(o1)", "REALUnlockString(s1)"}),
         {}},
        // A host call that throws during a raise counts as one that made nothing.
        {"PluginNewInstance throws once", [](FakeHost& h) { h.Throw("PluginNewInstance", Native::BadAlloc, 1); },
         "NilObjectException", "device is nil",
         with(with(built, {"PluginNewInstance(NilObjectException)", "PluginNewInstance(RuntimeException)"}), raisedO1),
         {WithMessage("RuntimeException", "device is nil")}},
        {"a setter throws", [](FakeHost& h) { h.Throw("REALSetPropValueString", Native::RuntimeError); },
         "NilObjectException", "device is nil",
         with(with(built, {"PluginNewInstance(NilObjectException)"}), raisedO1),
         {WithoutMessage("NilObjectException")}},
        {"RuntimeRaiseException throws", [](FakeHost& h) { h.Throw("RuntimeRaiseException", Native::Number); },
         "NilObjectException", "device is nil",
         with(with(built, {"PluginNewInstance(NilObjectException)"}), raisedO1), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost fresh;
        std::fill(std::begin(gHostEntries), std::end(gHostEntries), nullptr);
        c.arrange(fresh);
        RaiseExceptionText(c.className, c.text);
        EXPECT_EQ(fresh.Calls(), c.calls);
        EXPECT_EQ(fresh.Raises(), c.raises);
        EXPECT_THAT(fresh.Leaks(), IsEmpty());
        EXPECT_THAT(fresh.misuse, IsEmpty());
    }
}

TEST_F(RaiseTest, NamedExceptionCarriesTheGivenMessageAndNumber)
{
    HostString message = host.MakeString("given", kUTF8);
    RaiseNamedException("OutOfBoundsException", message, -7);
    REALUnlockString(message);
    EXPECT_THAT(host.Raises(), ElementsAre(Raise{"OutOfBoundsException", "given", kUTF8, -7}));
    EXPECT_THAT(host.Leaks(), IsEmpty());
}

TEST_F(RaiseTest, ShorthandsNameTheirClass)
{
    RaiseRuntimeException("first");
    RaiseOutOfBoundsException("second");
    EXPECT_THAT(host.Raises(), ElementsAre(WithMessage("RuntimeException", "first"),
                                           WithMessage("OutOfBoundsException", "second")));
    EXPECT_THAT(host.Leaks(), IsEmpty());
}

// --- the boundary around the string builder

struct HandlerCase {
    Native kind;
    const char* className;
    std::optional<std::string> message; // nullopt: the exception's what text
    std::string line;                   // with gDebug set
};

void PrintTo(const HandlerCase& c, std::ostream* out)
{
    *out << fakehost::NameOf(c.kind);
}

std::string TypeName(const std::exception& e)
{
    return typeid(e).name();
}

const HandlerCase kHandlers[] = {
    {Native::BadAlloc, "OutOfMemoryException", "Failed to allocate memory.",
     "ZRQ Debug: C++ Out Of Memory Exception " + WhatOf(Native::BadAlloc)},
    {Native::RangeError, "OutOfBoundsException", std::nullopt,
     "ZRQ Debug: C++ Out of Bounds Exception " + WhatOf(Native::RangeError)},
    {Native::OutOfRange, "OutOfBoundsException", std::nullopt,
     "ZRQ Debug: C++ Out of Range Exception:  " + WhatOf(Native::OutOfRange)},
    {Native::OverflowError, "OutOfBoundsException", std::nullopt,
     "ZRQ Debug: C++ Overflow Exception:  " + WhatOf(Native::OverflowError)},
    {Native::UnderflowError, "OutOfBoundsException", std::nullopt,
     "ZRQ Debug: C++ Underflow Exception:  " + WhatOf(Native::UnderflowError)},
    {Native::LengthError, "RuntimeException", std::nullopt,
     "ZRQ Debug: C++ Logic Error Exception:  " + WhatOf(Native::LengthError)},
    {Native::InvalidArgument, "RuntimeException", std::nullopt,
     "ZRQ Debug: C++ Logic Error Exception:  " + WhatOf(Native::InvalidArgument)},
    {Native::LogicError, "RuntimeException", std::nullopt,
     "ZRQ Debug: C++ Logic Error Exception:  " + WhatOf(Native::LogicError)},
    {Native::RuntimeError, "RuntimeException", std::nullopt,
     "ZRQ Debug: C++ Runtime Exception:  " + WhatOf(Native::RuntimeError)},
    {Native::BadCast, "IllegalCastException", std::nullopt,
     "ZRQ Debug: C++ Illegal Cast Exception:  " + WhatOf(Native::BadCast)},
    {Native::Derived, "RuntimeException", std::nullopt,
     "ZRQ Debug: C++ Exception:  " + TypeName(fakehost::DerivedError()) + ", " + WhatOf(Native::Derived)},
    {Native::Number, "RuntimeException", "Sorry, but there was an unnamed C++ Exception.",
     "ZRQ Debug: Unnamed C++ Exception."},
};

class BoundaryTest : public HostFixture, public ::testing::WithParamInterface<HandlerCase> {
protected:
    std::string Message() const { return GetParam().message.value_or(WhatOf(GetParam().kind)); }
};

TEST_P(BoundaryTest, HandlerRaisesItsClassAndWritesItsLineOnlyWhenSwitchedOn)
{
    for (unsigned char debug : {1, 0}) {
        SCOPED_TRACE(debug ? "gDebug on" : "gDebug off");
        FakeHost fresh;
        gDebug = debug;
        fresh.Throw("REALBuildString", GetParam().kind, 1);
        EXPECT_EQ(REALBuildUnicodeString("abc", 3, kUTF8), nullptr);
        EXPECT_THAT(fresh.Raises(), ElementsAre(WithMessage(GetParam().className, Message())));
        EXPECT_EQ(fresh.lines, debug ? Strings{GetParam().line} : Strings{});
        EXPECT_THAT(fresh.Leaks(), IsEmpty());
        EXPECT_THAT(fresh.misuse, IsEmpty());
    }
}

TEST_P(BoundaryTest, FailureWhileBuildingAMessageGivesTwoRaisesInOrder)
{
    for (const char* throwing : {"REALBuildString", "REALSetStringEncoding"}) {
        SCOPED_TRACE(throwing);
        FakeHost fresh;
        gDebug = 1;
        fresh.Throw(throwing, GetParam().kind, 1);
        RaiseExceptionText("NilObjectException", "device is nil");
        EXPECT_THAT(fresh.Raises(), ElementsAre(WithMessage(GetParam().className, Message()),
                                                WithoutMessage("NilObjectException")));
        EXPECT_EQ(fresh.lines, Strings{GetParam().line});
        EXPECT_THAT(fresh.Leaks(), IsEmpty());
        EXPECT_THAT(fresh.misuse, IsEmpty());
    }
}

// A host whose string building always throws: the handler's own message cannot be built
// either, and that second failure is not translated again.
TEST_P(BoundaryTest, HostThatAlwaysThrowsIsTranslatedOncePerFailure)
{
    gDebug = 1;
    host.Throw("REALBuildString", GetParam().kind);
    RaiseExceptionText("NilObjectException", "device is nil");
    EXPECT_THAT(host.Raises(), ElementsAre(WithoutMessage(GetParam().className), WithoutMessage("NilObjectException")));
    EXPECT_EQ(host.CallsOf("REALBuildString"), 2) << "the builder, then the handler's builder; no more";
    EXPECT_EQ(host.lines, Strings{GetParam().line});

    // The next failure is translated again.
    EXPECT_EQ(REALBuildUnicodeString("abc", 3, kUTF8), nullptr);
    EXPECT_EQ(host.Raises().size(), 3u);
    EXPECT_EQ(host.Raises().back(), WithoutMessage(GetParam().className));
    EXPECT_EQ(host.lines.size(), 2u);
    EXPECT_THAT(host.Leaks(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(EveryKind, BoundaryTest, ::testing::ValuesIn(kHandlers),
                         [](const ::testing::TestParamInfo<HandlerCase>& info) {
                             return std::string(fakehost::NameOf(info.param.kind));
                         });

TEST_F(RaiseTest, EveryHostStringFunctionThrowingAlwaysStillEndsInRaises)
{
    gHostVersion = 2012.5;
    for (const char* entry : {"REALBuildString", "REALBuildStringWithEncoding", "REALSetStringEncoding",
                              "REALConvertString", "REALUnlockString"})
        host.Throw(entry, Native::BadAlloc);
    const char32_t text[] = U"device is nil";
    EXPECT_EQ(REALBuildUnicodeString(text, sizeof text - 4, kEncodingUTF32), nullptr);
    RaiseExceptionText("NilObjectException", "device is nil");
    EXPECT_THAT(host.Raises(), ElementsAre(WithoutMessage("OutOfMemoryException"), WithoutMessage("OutOfMemoryException"),
                                           WithoutMessage("NilObjectException")));
    EXPECT_THAT(host.misuse, IsEmpty());
}

} // namespace
