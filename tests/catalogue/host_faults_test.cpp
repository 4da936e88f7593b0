// The raising routines and the array routine against hosts that lack entry points, that give
// nothing, or whose setters refuse: every path against every such host, judged by what the host
// ends up with (result, raises, leaks) rather than by the order of the calls, which the unit
// tests pin down.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalogue/catalogue.h"
#include "catalogue/routines.h"
#include "frame/globals.h"
#include "hoststrings/exceptions.h"
#include "hoststrings/unicode_string.h"
#include "support/host_shapes.h"
#include "support/test_host.h"

namespace {

using ::testing::IsEmpty;
using testhost::Entry;
using testhost::Raise;
using testhost::TestHost;
using host_shapes::HostFaultsTest;
using host_shapes::HostShape;
using host_shapes::LeaksOfKind;
using host_shapes::Shapes;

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

} // namespace
