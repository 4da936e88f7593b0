// The host model on its own, reached as a module reaches it: through the resolver's
// addresses, called with the host's signatures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/host_model.h"

namespace {

using namespace plugin_host;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using BuildFn = void* (*)(const void*, std::int32_t);
using BuildWithEncodingFn = void* (*)(const void*, std::int32_t, std::uint32_t);
using ConvertFn = void* (*)(void*, std::uint32_t);
using SetEncodingFn = void (*)(void*, std::uint32_t);
using UnlockFn = void (*)(void*);
using NewInstanceFn = void* (*)(const char*);
using SetStringFn = std::int32_t (*)(void*, const char*, void*);
using SetIntegerFn = std::int32_t (*)(void*, const char*, std::int32_t);
using ArrayFn = void* (*)(std::int32_t, std::int32_t);
using VersionFn = double (*)();

// F must be the entry's true signature, as the cast checks nothing. An entry the model lacks comes
// back as a null pointer, which must not be called.
template <typename F>
F Ask(Entry entry)
{
    return reinterpret_cast<F>(HostModel::Resolve(EntryName(entry)));
}

// Passes the byte count, so zeros inside the text survive, which the UTF-16 rows need. The caller
// holds one reference to the result and has to release it, or it shows up in Leaks().
void* Build(const std::string& text)
{
    return Ask<BuildFn>(Entry::REALBuildString)(text.data(), static_cast<std::int32_t>(text.size()));
}

TEST(HostModelResolver, AnswersEveryEntryByItsNameAndWhatItLacksWithNull)
{
    HostModel host;
    for (Entry entry : AllEntries()) {
        EXPECT_NE(HostModel::Resolve(EntryName(entry)), nullptr) << EntryName(entry);
        // The way back from name to entry must give the same entry, so two entries cannot share a
        // name.
        EXPECT_EQ(EntryNamed(EntryName(entry)), entry);
    }
    EXPECT_EQ(HostModel::Resolve("REALBuildStringX"), nullptr);
    EXPECT_EQ(HostModel::Resolve("realbuildstring"), nullptr) << "names compare exactly";
    EXPECT_EQ(HostModel::Resolve(nullptr), nullptr);

    // Lack and Offer work on a live model: the next lookup already gives the new answer.
    host.Lack(Entry::REALUnlockObject);
    EXPECT_EQ(HostModel::Resolve(EntryName(Entry::REALUnlockObject)), nullptr);
    host.Offer(Entry::REALUnlockObject);
    EXPECT_NE(HostModel::Resolve(EntryName(Entry::REALUnlockObject)), nullptr);

    // The loop above has looked this name up once before, yet 3 is expected below: the count
    // covers just the lookups made from here on, the two null answers included. The empty Calls()
    // shows that a lookup is not listed as a call.
    host.phase.calls.clear();
    host.NullLookups(Entry::PluginNewInstance, 2);
    EXPECT_EQ(HostModel::Resolve(EntryName(Entry::PluginNewInstance)), nullptr);
    EXPECT_EQ(HostModel::Resolve(EntryName(Entry::PluginNewInstance)), nullptr);
    EXPECT_NE(HostModel::Resolve(EntryName(Entry::PluginNewInstance)), nullptr);
    EXPECT_EQ(host.LookupsOf(EntryName(Entry::PluginNewInstance)), 3);
    EXPECT_THAT(host.Calls(), IsEmpty());
}

TEST(HostModelResolver, WithoutAVersionTheHostHasNoVersionCall)
{
    Settings old;
    // No version at all, not a low one: the entry itself is then missing, as a module would find
    // it on such a host.
    old.host_version.reset();
    HostModel host(old);
    EXPECT_EQ(HostModel::Resolve(EntryName(Entry::REALGetRBVersion)), nullptr);
    HostModel newer; // the active model from here on
    EXPECT_EQ(Ask<VersionFn>(Entry::REALGetRBVersion)(), 2019.0);
}

TEST(HostModelResolver, TheLatestModelServesUntilItEnds)
{
    HostModel outer;
    {
        // While inner lives, it takes the calls; at the end of the block outer serves again.
        HostModel inner;
        Build("inner");
        EXPECT_EQ(inner.CallsOf(Entry::REALBuildString), 1);
    }
    Build("outer");
    // The count is 1 and not 2, so the string built under inner was not charged to outer. The one
    // leak is the string "outer", which is never released.
    EXPECT_EQ(outer.CallsOf(Entry::REALBuildString), 1);
    EXPECT_EQ(outer.Leaks().size(), 1u);
}

TEST(HostModelFaults, AnEntryGivingZeroGivesNothingAndMakesNothing)
{
    HostModel host;
    // An entry set this way still logs its call but has no other effect.
    host.GiveZero(Entry::REALBuildString);
    host.GiveZero(Entry::PluginNewInstance);
    host.GiveZero(Entry::REALSetPropValueInteger);
    EXPECT_EQ(Build("abc"), nullptr);
    EXPECT_EQ(Ask<NewInstanceFn>(Entry::PluginNewInstance)("RuntimeException"), nullptr);
    // The model makes this instance directly, since PluginNewInstance gives nothing here. It is
    // absent from the call log below.
    void* e = reinterpret_cast<void*>(host.NewException("RuntimeException"));
    EXPECT_EQ(Ask<SetIntegerFn>(Entry::REALSetPropValueInteger)(e, "ErrorNumber", 5), 0);
    // The 5 passed above was not stored, which matches the 0 the call returned.
    EXPECT_EQ(host.Find(reinterpret_cast<Handle>(e))->int_props.at("ErrorNumber"), 0);
    EXPECT_THAT(host.CallTexts(), ElementsAre("REALBuildString(\"abc\", 3)", "PluginNewInstance(\"RuntimeException\")",
                                              "REALSetPropValueInteger(o1, \"ErrorNumber\", 5)"));
    EXPECT_EQ(host.Calls()[0].result, "nil");
    EXPECT_EQ(host.Made(Entity::Kind::String), 0);
    EXPECT_EQ(host.Made(Entity::Kind::Object), 1) << "only the test's own instance";
}

TEST(HostModelFaults, AnEntryThrowsOnTheNthCallFromWhenItWasSet)
{
    HostModel host;
    // A call from before the fault is set must not count: with 2, "first" passes, "second" throws
    // and "third" passes again.
    Ask<UnlockFn>(Entry::REALUnlockString)(Build("before"));
    host.Throw(Entry::REALBuildString, Native::RangeError, 2);
    EXPECT_NE(Build("first"), nullptr);
    EXPECT_THROW(Build("second"), std::range_error);
    EXPECT_NE(Build("third"), nullptr);
    // Calls 0 to 2 are the build of "before", its release and the build of "first", so index 3 is
    // the one that threw.
    EXPECT_EQ(host.Calls()[3].result, "throws range_error") << "the call is recorded before it throws";

    // Without a count, every call throws, not just one. Native::Number arrives as a plain int, so
    // a handler for std::exception would miss it.
    host.Throw(Entry::REALUnlockString, Native::Number);
    for (int i = 0; i < 3; ++i) {
        try {
            Ask<UnlockFn>(Entry::REALUnlockString)(nullptr);
            ADD_FAILURE() << "expected a throw on every call";
        } catch (int thrown) {
            EXPECT_EQ(thrown, kThrownNumber);
        }
    }
}

TEST(HostModelFaults, EveryNativeKindIsThrownWithItsWhatText)
{
    for (int k = 0; k < kNativeCount; ++k) {
        const Native kind = static_cast<Native>(k);
        SCOPED_TRACE(NativeName(kind));
        // Both handlers check the kind, so a number thrown as an exception, or the reverse, is
        // noticed.
        try {
            ThrowNative(kind);
        } catch (const std::exception& e) {
            EXPECT_EQ(e.what(), WhatOf(kind));
            EXPECT_NE(kind, Native::Number);
        } catch (int) {
            EXPECT_EQ(kind, Native::Number);
        }
    }
}

// Allocation N fails, for N = 1, 2, ...: once, or from then on.
TEST(HostModelFaults, AllocationNFailsOnceOrFromThenOn)
{
    for (bool keep : {false, true}) {
        for (int n = 1; n <= 4; ++n) {
            SCOPED_TRACE(std::string(keep ? "from then on" : "once") + ", allocation " + std::to_string(n));
            // A new model for each round, so that its allocations count from 1 again.
            HostModel host;
            host.FailAllocation(n, keep);
            const std::uint16_t wide[] = {'h', 'i'};
            std::vector<bool> made;
            made.push_back(Build("a") != nullptr);
            // The 4 is a count of bytes, for two units of 16 bits.
            made.push_back(Ask<BuildWithEncodingFn>(Entry::REALBuildStringWithEncoding)(wide, 4, kEncodingUTF16) != nullptr);
            made.push_back(Ask<NewInstanceFn>(Entry::PluginNewInstance)("NilObjectException") != nullptr);
            made.push_back(Ask<ArrayFn>(Entry::RuntimeArrayCreateSingleDimBoundedArray)(4, -1) != nullptr);
            // For n = 2, a single failure gives made, nil, made, made; with keep it gives made,
            // nil, nil, nil.
            for (int i = 1; i <= 4; ++i)
                EXPECT_EQ(made[static_cast<std::size_t>(i - 1)], keep ? i < n : i != n) << "allocation " << i;
        }
    }
}

TEST(HostModelStore, ReferencesAndMisuseAsTheyHappen)
{
    HostModel host;
    void* s = Build("text");
    void* o = Ask<NewInstanceFn>(Entry::PluginNewInstance)("OutOfBoundsException");
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(Ask<SetStringFn>(Entry::REALSetPropValueString)(o, "message", s), 1) << "names compare without case";
    EXPECT_EQ(Ask<SetStringFn>(Entry::REALSetPropValueString)(o, "NoSuchProperty", s), 0);
    Ask<UnlockFn>(Entry::REALUnlockString)(s); // the property still holds it
    EXPECT_EQ(host.StringOf(reinterpret_cast<Handle>(s))->bytes, "text");
    EXPECT_TRUE(host.Find(reinterpret_cast<Handle>(s))->alive);

    Ask<UnlockFn>(Entry::RuntimeRaiseException)(o);
    Ask<UnlockFn>(Entry::REALUnlockObject)(o); // the pending raise holds it
    ASSERT_EQ(host.Raised().size(), 1u);
    EXPECT_EQ(host.Raised()[0].class_name, "OutOfBoundsException");
    ASSERT_TRUE(host.Raised()[0].message);
    EXPECT_EQ(host.Raised()[0].message->bytes, "text");
    EXPECT_THAT(host.Leaks(), IsEmpty());
    host.TakeExceptions();
    EXPECT_FALSE(host.Find(reinterpret_cast<Handle>(o))->alive);
    EXPECT_FALSE(host.Find(reinterpret_cast<Handle>(s))->alive) << "freed with the instance that held it";
    EXPECT_THAT(host.phase.misuse, IsEmpty());

    int stranger = 0;
    Ask<UnlockFn>(Entry::REALUnlockString)(s);         // released already
    Ask<UnlockFn>(Entry::REALUnlockString)(&stranger); // never given out
    void* kept = Build("kept");
    Ask<UnlockFn>(Entry::REALUnlockObject)(kept);      // a string, released as an object
    Ask<UnlockFn>(Entry::REALUnlockString)(nullptr);   // harmless
    ASSERT_EQ(host.phase.misuse.size(), 3u);
    EXPECT_EQ(host.phase.misuse[0].kind, Misuse::Kind::OverReleased);
    EXPECT_EQ(host.phase.misuse[1].kind, Misuse::Kind::UnknownHandle);
    EXPECT_EQ(host.phase.misuse[2].kind, Misuse::Kind::UnknownHandle);
    ASSERT_EQ(host.Leaks().size(), 1u);
    EXPECT_EQ(MisuseText(host.Leaks()[0]), "s2, string \"kept\" (no encoding): 1 reference never released");
}

TEST(HostModelStore, ConvertStringConvertsWhatItCanAndGivesNilForTheRest)
{
    HostModel host;
    const auto make = [&](const std::string& bytes, std::optional<std::uint32_t> encoding) {
        void* s = Build(bytes);
        // Without a value, the string keeps the state Build gave it, with no encoding; the "no
        // encoding" row needs that.
        if (encoding)
            Ask<SetEncodingFn>(Entry::REALSetStringEncoding)(s, *encoding);
        return s;
    };
    const auto convert = [&](void* s) { return Ask<ConvertFn>(Entry::REALConvertString)(s, kEncodingUTF8); };
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<std::uint32_t> encoding;
        std::optional<std::string> utf8; // nullopt: nil
    };
    // Lengths are given where a literal holds zeros, which would otherwise end it. In the first
    // row, bytes 3D D8 00 DE are the units D83D and DE00, and 0x10000 + (0x3D << 10) + 0x200 is
    // 0x1F600, in UTF-8 F0 9F 98 80. The last row separates an empty result from nil.
    const Case cases[] = {
        {"UTF-16", std::string("h\0\xE9\0=\xD8\0\xDE", 8), kEncodingUTF16, "h\xC3\xA9\xF0\x9F\x98\x80"},
        {"UTF-16, an unpaired surrogate", std::string("a\0\0\xD8", 4), kEncodingUTF16, std::nullopt},
        {"UTF-16, an odd count", std::string("a\0b", 3), kEncodingUTF16, std::nullopt},
        {"UTF-32", std::string("\0\xF6\x01\0", 4), kEncodingUTF32, "\xF0\x9F\x98\x80"},
        {"UTF-32 above 0x10FFFF", std::string("\0\0\x11\0", 4), kEncodingUTF32, std::nullopt},
        {"ASCII", "plain", kEncodingASCII, "plain"},
        {"ASCII with a high byte", "caf\xE9", kEncodingASCII, std::nullopt},
        {"UTF-8 to itself", "caf\xC3\xA9", kEncodingUTF8, "caf\xC3\xA9"},
        {"no encoding", "abc", std::nullopt, std::nullopt},
        {"an empty UTF-16 text", "", kEncodingUTF16, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        void* s = make(c.bytes, c.encoding);
        void* u = convert(s);
        if (!c.utf8) {
            EXPECT_EQ(u, nullptr);
        } else {
            // Stops the test here on null, since the lines below look the handle up and read
            // through the result.
            ASSERT_NE(u, nullptr);
            EXPECT_EQ(host.StringOf(reinterpret_cast<Handle>(u))->bytes, *c.utf8);
            EXPECT_EQ(host.StringOf(reinterpret_cast<Handle>(u))->encoding, kEncodingUTF8);
            Ask<UnlockFn>(Entry::REALUnlockString)(u);
        }
        // The source is released exactly once, whether or not it was converted. With no leak and
        // no misuse at the end, the conversion neither kept nor dropped a reference to it.
        Ask<UnlockFn>(Entry::REALUnlockString)(s);
    }
    EXPECT_THAT(host.Leaks(), IsEmpty());
    EXPECT_THAT(host.phase.misuse, IsEmpty());
}

TEST(HostModelStore, TheLogShowsTextsOnlyAsFarAsTheHostReadsThem)
{
    HostModel host;
    // Longer than the log shows: it keeps the first 200 characters, adds dots after the quote and
    // still gives the true count of 300.
    const std::string longText(300, 'x');
    Build(longText);
    const char few[] = "abc";
    // The count claims far more than the 4 bytes of few. The log writes (bytes) in place of the
    // text, so that it does not read beyond them.
    EXPECT_EQ(Ask<BuildFn>(Entry::REALBuildString)(few, 0x7FFFFFFF), nullptr) << "a count the host refuses";
    EXPECT_EQ(Ask<BuildFn>(Entry::REALBuildString)(nullptr, 3), nullptr);
    EXPECT_THAT(host.CallTexts(),
                ElementsAre("REALBuildString(\"" + std::string(200, 'x') + "\"..., 300)",
                            "REALBuildString((bytes), 2147483647)", "REALBuildString(nil, 3)"));
}

} // namespace
