/*
 * Runs the exception-raising code against a recording fake host and judges it by what that host
 * saw: calls in order, exceptions raised, debug lines, references still held and misuses. The
 * first tests call the Raise functions directly, most thoroughly through a table of hosts that
 * lack, refuse or fail something. The later ones make host calls throw C++ exceptions inside the
 * string builder and check which host exception comes out, with a table of exception kinds as
 * parameters. The two meet because RaiseExceptionText builds its message from a host string, so a
 * failure there causes a raise of its own before the requested one.
 */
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
#include "support/test_host.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testhost::TestHost;
using testhost::HostFixture;
using testhost::Native;
using testhost::Entry;
using testhost::Raise;
using plugin_host::WhatOf;
using Strings = std::vector<std::string>;

constexpr TextEncoding kUTF8 = kEncodingUTF8;

// The expected record of a raise whose message string was both built and labelled UTF-8. The last
// field is the error number, which is 0 for a raise made from plain text.
Raise WithMessage(const std::string& className, const std::string& message)
{
    return Raise{className, message, kUTF8, 0};
}

// Uses nullopt rather than an empty string, so a raise with no message does not compare equal to
// one with an empty message. The encoding is 0 because there is no string to carry a label.
Raise WithoutMessage(const std::string& className)
{
    return Raise{className, std::nullopt, 0, 0};
}

using RaiseTest = HostFixture;

TEST_F(RaiseTest, NilDeviceReachesTheHostInExactlyThisOrder)
{
    RaiseExceptionText("NilObjectException", "device is nil");
    // The string is built and labelled before the instance is made, and both references are
    // released only after the raise. The 13 is the byte length of the text without its terminator,
    // and s1 and o1 are the first string and the first object this host hands out.
    EXPECT_THAT(host.CallTexts(), ElementsAre("REALBuildString(\"device is nil\", 13)", "REALSetStringEncoding(s1, 0x08000100)",
                                          "PluginNewInstance(\"NilObjectException\")",
                                          "REALSetPropValueString(o1, \"Message\", s1)",
                                          "REALSetPropValueInteger(o1, \"ErrorNumber\", 0)", "RuntimeRaiseException(o1)",
                                          "REALUnlockObject(o1)", "REALUnlockString(s1)"));
    EXPECT_THAT(host.Raises(), ElementsAre(WithMessage("NilObjectException", "device is nil")));
    EXPECT_THAT(host.Leaks(), IsEmpty());
    EXPECT_THAT(host.MisuseTexts(), IsEmpty());
    EXPECT_THAT(host.lines, IsEmpty());
}

TEST_F(RaiseTest, WhatTheHostLacksOrRefuses)
{
    // One host and one call to RaiseExceptionText. The calls field is the complete expected log,
    // so an extra host call fails the row just as a missing one does.
    struct Case {
        const char* name;
        std::function<void(TestHost&)> arrange;
        const char* className;
        const char* text;
        Strings calls;
        std::vector<Raise> raises;
    };
    // The opening calls of a row whose text is not empty and whose host can build strings. Rows
    // that begin with these must also end with the release of s1, even when nothing is raised.
    const Strings built = {"REALBuildString(\"device is nil\", 13)", "REALSetStringEncoding(s1, 0x08000100)"};
    // Takes head by value, so appending leaves the shared lists unchanged and calls can be nested
    // to join three parts.
    auto with = [](Strings head, const Strings& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // What follows once an instance exists and a message was built: both properties, the raise,
    // then the object released before the string.
    const Strings raisedO1 = {"REALSetPropValueString(o1, \"Message\", s1)", "REALSetPropValueInteger(o1, \"ErrorNumber\", 0)",
                              "RuntimeRaiseException(o1)", "REALUnlockObject(o1)", "REALUnlockString(s1)"};
    // Rows without a message string expect no REALUnlockString call, since there is nothing to
    // release. In the throwing rows the call that threw is still logged, and the steps after it
    // still run: a failed message setter does not stop the number being set, and a failed raise
    // does not stop the two releases.
    const Case cases[] = {
        {"a class the host does not know falls back to RuntimeException", [](TestHost&) {}, "NoSuchException",
         "device is nil",
         with(with(built, {"PluginNewInstance(\"NoSuchException\")", "PluginNewInstance(\"RuntimeException\")"}), raisedO1),
         {WithMessage("RuntimeException", "device is nil")}},
        {"neither class can be made: nothing raised, the string still released",
         [](TestHost& h) {
             // Refusing the whole set takes away the RuntimeException fallback along with the
             // requested class.
             for (const std::string& c : TestHost::ExceptionClasses())
                 h.settings.refuse_classes.insert(c);
         }, "NilObjectException", "device is nil",
         with(built, {"PluginNewInstance(\"NilObjectException\")", "PluginNewInstance(\"RuntimeException\")",
                      "REALUnlockString(s1)"}),
         {}},
        {"no PluginNewInstance", [](TestHost& h) { h.Lack(Entry::PluginNewInstance); }, "NilObjectException",
         "device is nil", with(built, {"REALUnlockString(s1)"}), {}},
        {"an empty text raises without a message",
         [](TestHost&) {}, "NilObjectException", "",
         {"PluginNewInstance(\"NilObjectException\")", "REALSetPropValueString(o1, \"Message\", nil)",
          "REALSetPropValueInteger(o1, \"ErrorNumber\", 0)", "RuntimeRaiseException(o1)", "REALUnlockObject(o1)"},
         {WithoutMessage("NilObjectException")}},
        {"a null text raises without a message",
         [](TestHost&) {}, "UnsupportedOperationException", nullptr,
         {"PluginNewInstance(\"UnsupportedOperationException\")", "REALSetPropValueString(o1, \"Message\", nil)",
          "REALSetPropValueInteger(o1, \"ErrorNumber\", 0)", "RuntimeRaiseException(o1)", "REALUnlockObject(o1)"},
         {WithoutMessage("UnsupportedOperationException")}},
        {"no string from the host: raised without a message",
         [](TestHost& h) { h.GiveZero(Entry::REALBuildString); }, "NilObjectException", "device is nil",
         {"REALBuildString(\"device is nil\", 13)", "PluginNewInstance(\"NilObjectException\")", "REALSetPropValueString(o1, \"Message\", nil)",
          "REALSetPropValueInteger(o1, \"ErrorNumber\", 0)", "RuntimeRaiseException(o1)", "REALUnlockObject(o1)"},
         {WithoutMessage("NilObjectException")}},
        {"an older host's integer setter",
         [](TestHost& h) { h.Lack(Entry::REALSetPropValueInteger); }, "NilObjectException", "device is nil",
         with(built, {"PluginNewInstance(\"NilObjectException\")", "REALSetPropValueString(o1, \"Message\", s1)",
                      "REALSetPropValueInt(o1, \"ErrorNumber\", 0)", "RuntimeRaiseException(o1)",
                      "REALUnlockObject(o1)", "REALUnlockString(s1)"}),
         {WithMessage("NilObjectException", "device is nil")}},
        {"setters that refuse change nothing that follows",
         [](TestHost& h) {
             // The value 256 is nonzero as an int but has a low byte of 0, so it reads differently
             // depending on the width used. With the other setter answering 0, the row shows that
             // neither answer affects the calls that follow.
             h.SetterAnswer(Entry::REALSetPropValueString, 256);
             h.SetterAnswer(Entry::REALSetPropValueInteger, 0);
         },
         "NilObjectException", "device is nil", with(with(built, {"PluginNewInstance(\"NilObjectException\")"}), raisedO1),
         {WithMessage("NilObjectException", "device is nil")}},
        {"no setters: raised with what a new instance holds",
         [](TestHost& h) {
             // The older integer setter has to go too, because it is used in place of a missing
             // REALSetPropValueInteger, as an earlier row shows.
             h.Lack(Entry::REALSetPropValueString);
             h.Lack(Entry::REALSetPropValueInteger);
             h.Lack(Entry::REALSetPropValueInt);
         },
         "NilObjectException", "device is nil",
         with(built, {"PluginNewInstance(\"NilObjectException\")", "RuntimeRaiseException(o1)", "REALUnlockObject(o1)",
                      "REALUnlockString(s1)"}),
         {WithoutMessage("NilObjectException")}},
        {"no RuntimeRaiseException: nothing raised, both released",
         [](TestHost& h) { h.Lack(Entry::RuntimeRaiseException); }, "NilObjectException", "device is nil",
         with(built, {"PluginNewInstance(\"NilObjectException\")", "REALSetPropValueString(o1, \"Message\", s1)",
                      "REALSetPropValueInteger(o1, \"ErrorNumber\", 0)", "REALUnlockObject(o1)", "REALUnlockString(s1)"}),
         {}},
        // A host call that throws during a raise counts as one that made nothing.
        {"PluginNewInstance throws once", [](TestHost& h) { h.Throw(Entry::PluginNewInstance, Native::BadAlloc, 1); },
         "NilObjectException", "device is nil",
         with(with(built, {"PluginNewInstance(\"NilObjectException\")", "PluginNewInstance(\"RuntimeException\")"}), raisedO1),
         {WithMessage("RuntimeException", "device is nil")}},
        {"a setter throws", [](TestHost& h) { h.Throw(Entry::REALSetPropValueString, Native::RuntimeError); },
         "NilObjectException", "device is nil",
         with(with(built, {"PluginNewInstance(\"NilObjectException\")"}), raisedO1),
         {WithoutMessage("NilObjectException")}},
        {"RuntimeRaiseException throws", [](TestHost& h) { h.Throw(Entry::RuntimeRaiseException, Native::Number); },
         "NilObjectException", "device is nil",
         with(with(built, {"PluginNewInstance(\"NilObjectException\")"}), raisedO1), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new host for each row restarts the handles at s1 and o1, which the expected call texts
        // rely on.
        TestHost fresh;
        // Which entry points exist differs between rows, so nothing looked up for an earlier host
        // may carry over. This has to come before the call under test.
        testhost::ForgetHostEntries();
        c.arrange(fresh);
        RaiseExceptionText(c.className, c.text);
        EXPECT_EQ(fresh.CallTexts(), c.calls);
        EXPECT_EQ(fresh.Raises(), c.raises);
        EXPECT_THAT(fresh.Leaks(), IsEmpty());
        EXPECT_THAT(fresh.MisuseTexts(), IsEmpty());
    }
}

TEST_F(RaiseTest, NamedExceptionCarriesTheGivenMessageAndNumber)
{
    // The test owns this reference. RaiseNamedException only borrows it, so the test releases it
    // afterwards and no leak may remain.
    auto message = reinterpret_cast<HostString>(host.GiveString("given", kUTF8));
    RaiseNamedException("OutOfBoundsException", message, -7);
    REALUnlockString(message);
    EXPECT_THAT(host.Raises(), ElementsAre(Raise{"OutOfBoundsException", "given", kUTF8, -7}));
    EXPECT_THAT(host.Leaks(), IsEmpty());
}

TEST_F(RaiseTest, ShorthandsNameTheirClass)
{
    RaiseRuntimeException("first");
    RaiseOutOfBoundsException("second");
    // Both raises go to the same host, so this also checks that they are recorded in the order
    // they were made.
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

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// HandlerCase. Parameters then print as the name of their kind.
void PrintTo(const HandlerCase& c, std::ostream* out)
{
    *out << plugin_host::NativeName(c.kind);
}

// Taking the base by reference makes typeid report the dynamic type. The text of name() differs
// between compilers, so the expected line computes it rather than spelling it out.
std::string TypeName(const std::exception& e)
{
    return typeid(e).name();
}

// Related standard types are told apart here. A range_error is also a runtime_error, yet it must
// become OutOfBoundsException, so the more derived type has to be matched before its base. In the
// same way out_of_range has its own line, while length_error and invalid_argument share the one
// for logic_error. Lines are compared whole, so the double spaces before the what text count.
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
     "ZRQ Debug: C++ Exception:  " + TypeName(plugin_host::DerivedError()) + ", " + WhatOf(Native::Derived)},
    {Native::Number, "RuntimeException", "Sorry, but there was an unnamed C++ Exception.",
     "ZRQ Debug: Unnamed C++ Exception."},
};

class BoundaryTest : public HostFixture, public ::testing::WithParamInterface<HandlerCase> {
protected:
    // BadAlloc and Number carry a fixed text; the other kinds pass on what the exception itself
    // says. For BadAlloc the what text still appears in the debug line, though not in the message.
    std::string Message() const { return GetParam().message.value_or(WhatOf(GetParam().kind)); }
};

TEST_P(BoundaryTest, HandlerRaisesItsClassAndWritesItsLineOnlyWhenSwitchedOn)
{
    // The raise must be the same with the switch on or off; only the written line may differ.
    for (unsigned char debug : {1, 0}) {
        SCOPED_TRACE(debug ? "gDebug on" : "gDebug off");
        TestHost fresh;
        gDebug = debug;
        // The count of 1 makes only the first build throw. The handler then uses the same host
        // function to build its message, and that second call succeeds, which is why a message is
        // expected below.
        fresh.Throw(Entry::REALBuildString, GetParam().kind, 1);
        EXPECT_EQ(REALBuildUnicodeString("abc", 3, kUTF8), nullptr);
        EXPECT_THAT(fresh.Raises(), ElementsAre(WithMessage(GetParam().className, Message())));
        EXPECT_EQ(fresh.lines, debug ? Strings{GetParam().line} : Strings{});
        EXPECT_THAT(fresh.Leaks(), IsEmpty());
        EXPECT_THAT(fresh.MisuseTexts(), IsEmpty());
    }
}

TEST_P(BoundaryTest, FailureWhileBuildingAMessageGivesTwoRaisesInOrder)
{
    // The first entry fails before a string exists, the second when one has already been made but
    // not labelled. In the second case that string must still be released, which the leak check
    // covers.
    for (Entry throwing : {Entry::REALBuildString, Entry::REALSetStringEncoding}) {
        SCOPED_TRACE(plugin_host::EntryName(throwing));
        TestHost fresh;
        gDebug = 1;
        fresh.Throw(throwing, GetParam().kind, 1);
        RaiseExceptionText("NilObjectException", "device is nil");
        // The builder's handler raises first. RaiseExceptionText then gets no string back and goes
        // on to raise its own class without a message.
        EXPECT_THAT(fresh.Raises(), ElementsAre(WithMessage(GetParam().className, Message()),
                                                WithoutMessage("NilObjectException")));
        EXPECT_EQ(fresh.lines, Strings{GetParam().line});
        EXPECT_THAT(fresh.Leaks(), IsEmpty());
        EXPECT_THAT(fresh.MisuseTexts(), IsEmpty());
    }
}

// A host whose string building always throws: the handler's own message cannot be built
// either, and that second failure is not translated again.
TEST_P(BoundaryTest, HostThatAlwaysThrowsIsTranslatedOncePerFailure)
{
    gDebug = 1;
    // With no count the entry throws on every call, so the handler cannot build a message either.
    host.Throw(Entry::REALBuildString, GetParam().kind);
    RaiseExceptionText("NilObjectException", "device is nil");
    EXPECT_THAT(host.Raises(), ElementsAre(WithoutMessage(GetParam().className), WithoutMessage("NilObjectException")));
    EXPECT_EQ(host.CallsOf(Entry::REALBuildString), 2) << "the builder, then the handler's builder; no more";
    // Two builds failed but only one line is written, because the failure inside the handler is
    // not reported.
    EXPECT_EQ(host.lines, Strings{GetParam().line});

    // The next failure is translated again.
    EXPECT_EQ(REALBuildUnicodeString("abc", 3, kUTF8), nullptr);
    // One more raise rather than two: the builder was called directly, so no NilObjectException
    // follows the translated one.
    EXPECT_EQ(host.Raises().size(), 3u);
    EXPECT_EQ(host.Raises().back(), WithoutMessage(GetParam().className));
    EXPECT_EQ(host.lines.size(), 2u);
    EXPECT_THAT(host.Leaks(), IsEmpty());
}

// GoogleTest needs parameter names to be unique within a suite, so each kind may appear in the
// table only once.
INSTANTIATE_TEST_SUITE_P(EveryKind, BoundaryTest, ::testing::ValuesIn(kHandlers),
                         [](const ::testing::TestParamInfo<HandlerCase>& info) {
                             return std::string(plugin_host::NativeName(info.param.kind));
                         });

TEST_F(RaiseTest, EveryHostStringFunctionThrowingAlwaysStillEndsInRaises)
{
    // This version sends UTF-32 input through REALBuildStringWithEncoding, while the message text
    // goes through REALBuildString, so both ways of building a string are made to fail.
    gHostVersion = 2012.5;
    for (Entry entry : {Entry::REALBuildString, Entry::REALBuildStringWithEncoding, Entry::REALSetStringEncoding,
                        Entry::REALConvertString, Entry::REALUnlockString})
        host.Throw(entry, Native::BadAlloc);
    const char32_t text[] = U"device is nil";
    // The array holds 13 characters and a terminator, 56 bytes in all; subtracting 4 leaves the 52
    // bytes of text.
    EXPECT_EQ(REALBuildUnicodeString(text, sizeof text - 4, kEncodingUTF32), nullptr);
    RaiseExceptionText("NilObjectException", "device is nil");
    // The first raise comes from the UTF-32 build, the second from building the message, and the
    // third is the requested one. None has a message because no string can be made.
    EXPECT_THAT(host.Raises(), ElementsAre(WithoutMessage("OutOfMemoryException"), WithoutMessage("OutOfMemoryException"),
                                           WithoutMessage("NilObjectException")));
    EXPECT_THAT(host.MisuseTexts(), IsEmpty());
}

} // namespace
