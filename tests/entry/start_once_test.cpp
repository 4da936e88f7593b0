// Start-up under a host that does not keep to the script: REALPluginMain called again in the
// same load, and start-up host functions that throw. Each case runs a real start-up
// in-process and puts the static records back afterwards.
#include <cmath>
#include <cstdint>
#include <limits>
#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue/catalogue.h"
#include "entry/entry.h"
#include "frame/globals.h"
#include "frame/memory.h"
#include "support/catalogue_state.h"
#include "support/test_host.h"

namespace {

using testhost::Entry;
using testhost::Native;
using testhost::TestHost;

class StartOnceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        catalogue_state::Declared(); // taken before any start-up of this program
        testhost::ResetModuleState();
    }

    // The order matters: legacy arrays made for an old host stay allocated as long as the records
    // hold them, so the block count can be expected to be 0 only after Restore.
    void TearDown() override
    {
        catalogue_state::Restore();
        testhost::ResetModuleState();
        EXPECT_EQ(AllocLiveBlocks(), 0) << "blocks left after the records were put back";
    }
};

using catalogue_state::Observe;
using catalogue_state::Observed;

int gStrangerLookups = 0;
// A second resolver that the test host knows nothing of. Its own counter shows whether a later
// REALPluginMain call used the resolver passed to it.
void* StrangerResolve(const char*)
{
    ++gStrangerLookups;
    return nullptr;
}

// One kind of first start-up, with the state it must leave behind. Later calls are then measured
// against that state.
struct HostShape {
    const char* context;
    std::optional<double> version; // nullopt: no REALGetRBVersion
    bool nullResolverFirst;
    int definitionVersion;         // what the first call chose
    std::size_t received;
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The last row shows that even a first call with a null resolver uses up the one start-up: the
// host would report 2019.0 but is never asked, so the version is 9, and the valid resolver passed
// afterwards still registers nothing.
const HostShape kShapes[] = {
    {"host 2019.0",                  2019.0,       false, 13, kCatalogueSize},
    {"host 2013.03",                 2013.03,      false, 12, kCatalogueSize},
    {"host 2013.0",                  2013.0,       false, 11, kCatalogueSize},
    {"host 2012.0",                  2012.0,       false, 10, kCatalogueSize},
    {"host 2011.0 (legacy records)", 2011.0,       false, 9,  kCatalogueSize},
    {"host answering NaN",           kNaN,         false, 9,  kCatalogueSize},
    {"host without a version",       std::nullopt, false, 9,  kCatalogueSize},
    {"null resolver first",          2019.0,       true,  9,  0},
};

TEST_F(StartOnceTest, LaterCallsTouchNeitherTheRecordsNorTheHost)
{
    for (const HostShape& shape : kShapes) {
        SCOPED_TRACE(shape.context);
        {
            // The host lives only in this inner block, so it is gone before the records and the
            // module state are put back for the next shape.
            TestHost host;
            host.settings.host_version = shape.version;
            REALPluginMain(shape.nullResolverFirst ? nullptr : &testhost::Resolve);
            EXPECT_EQ(gDefinitionVersion, shape.definitionVersion);
            EXPECT_EQ(host.Registered().size(), shape.received);
            EXPECT_TRUE(host.lines.empty()) << host.lines.front();

            // The snapshot is taken before BeginPhase, and host.phase then holds only what happens
            // from there on, so the calls of the first start-up do not count against the later
            // ones.
            const Observed before = Observe();
            host.BeginPhase();
            gStrangerLookups = 0;
            // Three kinds of later call: the same resolver, a different one, and null.
            REALPluginMain(&testhost::Resolve);
            REALPluginMain(&StrangerResolve);
            REALPluginMain(nullptr);
            EXPECT_TRUE(host.phase.calls.empty()) << "expected no look-up or call, got " << plugin_host::CallWithArguments(host.phase.calls.front());
            EXPECT_EQ(gStrangerLookups, 0);
            EXPECT_TRUE(host.lines.empty()) << "expected no line, got " << host.lines.front();
            EXPECT_EQ(host.Registered().size(), shape.received);
            EXPECT_TRUE(Observe() == before) << "a later call changed the records, the globals or the heap";
            EXPECT_TRUE(host.phase.misuse.empty());
        }
        catalogue_state::Restore();
        testhost::ResetModuleState();
    }
}

struct ThrowingCase {
    const char* context;
    double version;
    Entry entry;
    Native kind;
    // Counted from 1, so a throw on call 5 loses the class at index 4.
    int onCall;                    // 0: every call
    std::vector<int> received;     // the catalogue indexes the host got, in order
    // Empty when RegisterPluginVersion itself throws, since the host then records no version.
    std::vector<std::int32_t> pluginVersions;
};

// The catalogue indexes in order without those in left_out: AllBut({4}) gives 0 to 3 and 5 to 13,
// and AllBut({}) gives all fourteen.
std::vector<int> AllBut(std::vector<int> left_out)
{
    std::vector<int> out;
    for (int i = 0; i < static_cast<int>(kCatalogueSize); ++i)
        if (std::find(left_out.begin(), left_out.end(), i) == left_out.end())
            out.push_back(i);
    return out;
}

TEST_F(StartOnceTest, AThrowingStartUpFunctionCountsAsOneThatGaveNothing)
{
    // When REALGetRBVersion throws, the version stays unknown and start-up goes on with 9, even on
    // a 2019.0 host. A throw from PluginRegisterClass costs just the class being handed over, and
    // the classes after it still arrive.
    const ThrowingCase cases[] = {
        {"REALGetRBVersion throws: an old host", 2019.0, Entry::REALGetRBVersion, Native::RuntimeError, 0, AllBut({}), {9}},
        {"REALGetRBVersion throws an int", 2013.0, Entry::REALGetRBVersion, Native::Number, 0, AllBut({}), {9}},
        {"RegisterPluginVersion throws", 2019.0, Entry::RegisterPluginVersion, Native::BadAlloc, 0, AllBut({}), {}},
        {"RegisterPluginVersion throws, old host", 2011.0, Entry::RegisterPluginVersion, Native::Derived, 0, AllBut({}), {}},
        {"PluginRegisterClass always throws", 2019.0, Entry::PluginRegisterClass, Native::LogicError, 0, {}, {13}},
        {"PluginRegisterClass always throws, old host", 2011.0, Entry::PluginRegisterClass, Native::BadCast, 0, {}, {9}},
        {"PluginRegisterClass throws on the 1st", 2012.0, Entry::PluginRegisterClass, Native::Number, 1, AllBut({0}), {10}},
        {"PluginRegisterClass throws on the 5th, old host", 2011.0, Entry::PluginRegisterClass, Native::OutOfRange, 5,
         AllBut({4}), {9}},
        {"PluginRegisterClass throws on the 14th, old host", 2011.0, Entry::PluginRegisterClass, Native::BadAlloc, 14,
         AllBut({13}), {9}},
    };
    for (const ThrowingCase& c : cases) {
        SCOPED_TRACE(c.context);
        {
            TestHost host;
            host.settings.host_version = c.version;
            // Has to be set before start-up, as the count in onCall begins with the first call the
            // module makes to this entry.
            host.Throw(c.entry, c.kind, c.onCall);
            REALPluginMain(&testhost::Resolve); // noexcept: an escape would end the program

            std::vector<ClassDefinition*> expected;
            for (int i : c.received)
                expected.push_back(kCatalogue[i]);
            EXPECT_EQ(host.Registered(), expected);
            EXPECT_EQ(host.plugin_versions, c.pluginVersions);
            EXPECT_TRUE(host.lines.empty()) << "expected no line, got " << host.lines.front();
            // Every class was handed over, received or not: each legacy record keeps its
            // arrays and nothing else of the conversion is left.
            const int definition = c.pluginVersions.empty() ? (c.version >= 2013.04 ? 13 : 9) : c.pluginVersions[0];
            // The expected version normally comes from what the host was told. When
            // RegisterPluginVersion threw, it is derived from the host version instead; the two
            // such cases use 2019.0 and 2011.0, so choosing between 13 and 9 is enough.
            for (const ClassDefinition* record : kCatalogue)
                EXPECT_EQ(record->version, definition) << record->name;
            EXPECT_EQ(AllocLiveBlocks(), catalogue_state::LegacyArraysHeld());
            // Calls that threw are counted too: with a throw on the 5th, the host holds 13 classes
            // but was called 14 times.
            EXPECT_EQ(host.CallsOf(Entry::PluginRegisterClass), static_cast<int>(kCatalogueSize));

            // A start-up that partly failed is not tried again: a second call must not reach the
            // host at all, even if classes were lost in the first.
            host.BeginPhase();
            REALPluginMain(&testhost::Resolve);
            EXPECT_TRUE(host.phase.calls.empty());
        }
        catalogue_state::Restore();
        testhost::ResetModuleState();
    }
}

// A resolver is a host function too: one that throws for a name is a host without that name.
Entry gThrowingEntry = Entry::REALGetRBVersion;
// The resolver is passed as a plain function pointer and can carry no state, so the name to fail
// for comes from gThrowingEntry. Other names go on to the test host's resolver.
void* ThrowingResolve(const char* name)
{
    if (std::string(name) == plugin_host::EntryName(gThrowingEntry))
        throw std::runtime_error("resolver failure");
    return testhost::Resolve(name);
}

TEST_F(StartOnceTest, AThrowingResolverCountsAsAHostWithoutTheName)
{
    struct Case {
        Entry entry;
        int definitionVersion;
        std::size_t received;
        std::size_t pluginVersions;
    };
    // Each case loses just what depended on the name: without REALGetRBVersion the version falls
    // to 9, without RegisterPluginVersion no version is recorded, and without PluginRegisterClass
    // no class arrives, while the version is still detected and announced.
    for (const Case& c : {Case{Entry::REALGetRBVersion, 9, kCatalogueSize, 1}, Case{Entry::RegisterPluginVersion, 13, kCatalogueSize, 0},
                          Case{Entry::PluginRegisterClass, 13, 0, 1}}) {
        SCOPED_TRACE(plugin_host::EntryName(c.entry));
        {
            TestHost host;
            // Set before start-up, because the look-ups happen during the call.
            gThrowingEntry = c.entry;
            REALPluginMain(&ThrowingResolve);
            EXPECT_EQ(gDefinitionVersion, c.definitionVersion);
            EXPECT_EQ(host.Registered().size(), c.received);
            EXPECT_EQ(host.plugin_versions.size(), c.pluginVersions);
            EXPECT_TRUE(host.lines.empty());
        }
        // Each case rewrites the static records, so they are put back here for the next one rather
        // than only in TearDown.
        catalogue_state::Restore();
        testhost::ResetModuleState();
    }
}

} // namespace
