// Start-up of the whole catalogue under allocation failure and against hosts that lack entry
// points. Start-up rewrites the static records, so they can be started only once per process:
// the allocation runs register fresh copies of the fourteen records, and each start-up against
// a lacking host runs the real thing in a child process of its own.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalogue/catalogue.h"
#include "entry/entry.h"
#include "frame/globals.h"
#include "frame/host_api.h"
#include "frame/memory.h"
#include "frame/registration.h"
#include "support/record_fields.h"
#include "support/test_host.h"

namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testhost::TestHost;
using testhost::HostFixture;
using testhost::FieldsOf;
using testhost::Entry;
using plugin_host::EntryName;
using Strings = std::vector<std::string>;
using Copies = std::array<ClassDefinition, kCatalogueSize>;

Copies FreshCopies()
{
    Copies copies;
    for (std::size_t i = 0; i < kCatalogueSize; ++i)
        copies[i] = *kCatalogue[i];
    return copies;
}

// The records as declared, with the data size rounded as registration does before it
// converts: what a class that could not be converted must still hold.
Copies DeclaredAndRounded()
{
    Copies copies = FreshCopies();
    for (ClassDefinition& c : copies)
        c.dataSize = (c.dataSize + 15) / 16 * 16;
    return copies;
}

// Start-up itself over the copies, from the globals as a fresh load has them.
void StartUpOver(Copies& copies)
{
    ClassDefinition* classes[kCatalogueSize];
    for (std::size_t i = 0; i < kCatalogueSize; ++i)
        classes[i] = &copies[i];
    gResolver = nullptr;
    gHostVersion = 0.0;
    gDefinitionVersion = kCurrentREALControlVersion;
    gpartname = nullptr;
    gVersionMarker = nullptr;
    StartUp(&testhost::Resolve, classes);
}

// The tests' host, noting how many allocations the module had requested when it received each
// class.
class RequestCountingHost : public TestHost {
public:
    std::vector<long> requestsWhenReceived;

    void OnRegisterClass(void* record) override
    {
        TestHost::OnRegisterClass(record);
        requestsWhenReceived.push_back(AllocRequests());
    }
};

const LegacyClassDefinition& AsLegacy(const ClassDefinition& c)
{
    return reinterpret_cast<const LegacyClassDefinition&>(c);
}

// The six lists of a legacy record with their record sizes, in conversion order.
struct LegacyList {
    const void* list;
    RecordCount count;
    std::size_t size;
};

std::array<LegacyList, 6> ListsOf(const LegacyClassDefinition& l)
{
    return {{{l.propertyList, l.propertyCount, sizeof(LegacyPropertyDefinition)},
             {l.methodList, l.methodCount, sizeof(LegacyMethodDefinition)},
             {l.eventList, l.eventCount, sizeof(LegacyEventDefinition)},
             {l.constantList, l.constantCount, sizeof(LegacyConstantDefinition)},
             {l.sharedMethodList, l.sharedMethodCount, sizeof(LegacyMethodDefinition)},
             {l.sharedPropertyList, l.sharedPropertyCount, sizeof(LegacyPropertyDefinition)}}};
}

// The legacy arrays live as long as the process; each run gives them back itself.
void ReleaseLegacyArrays(const ClassDefinition& c)
{
    for (const LegacyList& list : ListsOf(AsLegacy(c)))
        if (list.list != nullptr)
            FreeBlock(const_cast<void*>(list.list));
}

// Everything an old host reads of one class, field by field, with the addresses of the new
// arrays (which differ from run to run) replaced by what they hold.
std::vector<std::uintptr_t> ReceivedOf(const ClassDefinition& c)
{
    auto p = [](const void* pointer) { return reinterpret_cast<std::uintptr_t>(pointer); };
    const LegacyClassDefinition& l = AsLegacy(c);
    std::vector<std::uintptr_t> out = {
        static_cast<std::uintptr_t>(l.version), p(l.name), p(l.superclassName), l.dataSize,
        static_cast<std::uintptr_t>(l.forSystemUse), l.constructorRoutine.word, l.destructorRoutine.word,
        l.propertyCount, l.methodCount, l.eventCount, p(l.eventInstanceList), l.eventInstanceCount,
        p(l.reservedPointer), p(l.attributeList), l.attributeCount, l.constantCount, l.classFlags,
        l.sharedPropertyCount, l.sharedMethodCount};
    auto properties = [&](const LegacyPropertyDefinition* list, RecordCount count) {
        out.push_back(list != nullptr);
        for (RecordCount i = 0; list != nullptr && i < count; ++i) {
            const LegacyPropertyDefinition& e = list[i];
            out.insert(out.end(), {p(e.reservedPointer), p(e.name), p(e.type), e.flags, e.getter.word, e.setter.word,
                                   static_cast<std::uintptr_t>(e.variableOffset), p(e.editor), e.enumCount,
                                   p(e.enumList)});
        }
    };
    auto methods = [&](const LegacyMethodDefinition* list, RecordCount count) {
        out.push_back(list != nullptr);
        for (RecordCount i = 0; list != nullptr && i < count; ++i)
            out.insert(out.end(), {list[i].function.word, list[i].setter.word, p(list[i].declaration), list[i].flags});
    };
    properties(l.propertyList, l.propertyCount);
    methods(l.methodList, l.methodCount);
    out.push_back(l.eventList != nullptr);
    for (RecordCount i = 0; l.eventList != nullptr && i < l.eventCount; ++i)
        out.insert(out.end(), {p(l.eventList[i].declaration), l.eventList[i].reservedWord});
    out.push_back(l.constantList != nullptr);
    for (RecordCount i = 0; l.constantList != nullptr && i < l.constantCount; ++i)
        out.insert(out.end(), {p(l.constantList[i].declaration), l.constantList[i].reservedWord1,
                               l.constantList[i].reservedWord2});
    methods(l.sharedMethodList, l.sharedMethodCount);
    properties(l.sharedPropertyList, l.sharedPropertyCount);
    return out;
}

std::string NotConverted(const char* className)
{
    return std::string("Error: The class ") + className +
           " could not be converted to the legacy layout and is not registered.";
}

class StartupFaultsTest : public HostFixture {
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        host.settings.host_version = 2011.0; // an old host: every class goes through the legacy layout
    }
};

// Fails allocation N for N = 1, 2, ... of a version-9 start-up of the whole catalogue, once and
// from then on, until a run injects no failure. The classes whose conversion got every block
// are received exactly as without failures; the others are not handed over, keep their
// declared record and are named in one line each; nothing stays allocated.
TEST_F(StartupFaultsTest, EveryAllocationOfAnOldHostsStartUpFailsInTurn)
{
    // A run without failures, through start-up itself as the failing runs below: what the host
    // receives, and each class's share of the requests, those made since the class before it
    // was received.
    Copies baseline = FreshCopies();
    std::array<long, kCatalogueSize> firstRequest{}; // 1-based, of each class
    std::array<long, kCatalogueSize> requests{};
    {
        RequestCountingHost fresh;
        fresh.settings.host_version = 2011.0;
        testhost::ForgetHostEntries();
        AllocFailNever();
        const long before = AllocRequests();
        StartUpOver(baseline);
        ASSERT_EQ(fresh.Registered().size(), kCatalogueSize);
        ASSERT_THAT(fresh.lines, IsEmpty());
        ASSERT_EQ(fresh.requestsWhenReceived.size(), kCatalogueSize);
        long previous = before;
        for (std::size_t i = 0; i < kCatalogueSize; ++i) {
            firstRequest[i] = previous - before + 1;
            requests[i] = fresh.requestsWhenReceived[i] - previous;
            previous = fresh.requestsWhenReceived[i];
        }
    }
    long total = 0;
    for (std::size_t i = 0; i < kCatalogueSize; ++i) {
        // The block, and one array for each list with entries.
        const ClassDefinition& c = *kCatalogue[i]; // as declared: only copies are started here
        const long expected = 1 + (c.methodCount > 0) + (c.eventCount > 0) + (c.constantCount > 0) +
                              (c.sharedMethodCount > 0);
        EXPECT_EQ(requests[i], expected) << kCatalogue[i]->name;
        total += requests[i];
    }
    ASSERT_EQ(total, 48);

    std::array<std::vector<std::uintptr_t>, kCatalogueSize> expectedReceived;
    for (std::size_t i = 0; i < kCatalogueSize; ++i)
        expectedReceived[i] = ReceivedOf(baseline[i]);
    const Copies declared = DeclaredAndRounded();

    int runs = 0;
    for (bool persistent : {false, true}) {
        for (long n = 1;; ++n) {
            SCOPED_TRACE(std::string(persistent ? "persistent" : "transient") + " failure of allocation " +
                         std::to_string(n));
            TestHost fresh;
            fresh.settings.host_version = 2011.0;
            testhost::ForgetHostEntries();
            Copies copies = FreshCopies();
            const long liveBefore = AllocLiveBlocks();
            AllocFailAfter(n, persistent ? AllocFailing::FromThen : AllocFailing::Once);
            StartUpOver(copies);
            const long failures = AllocFailures();
            AllocFailNever();
            ++runs;

            std::vector<ClassDefinition*> expectedRegistered;
            Strings expectedLines;
            for (std::size_t i = 0; i < kCatalogueSize; ++i) {
                const long first = firstRequest[i];
                const long last = first + requests[i] - 1;
                const bool fails = persistent ? n <= last : (n >= first && n <= last);
                if (fails) {
                    expectedLines.push_back(NotConverted(declared[i].name));
                    EXPECT_EQ(FieldsOf(copies[i]), FieldsOf(declared[i]))
                        << declared[i].name << ": expected the record as declared";
                } else {
                    expectedRegistered.push_back(&copies[i]);
                    EXPECT_EQ(ReceivedOf(copies[i]), expectedReceived[i])
                        << declared[i].name << ": expected the class as received without failures";
                }
            }
            EXPECT_EQ(fresh.Registered(), expectedRegistered);
            EXPECT_EQ(fresh.lines, expectedLines);
            EXPECT_THAT(fresh.plugin_versions, ElementsAreArray({9}));

            for (ClassDefinition* c : fresh.Registered())
                ReleaseLegacyArrays(*c);
            EXPECT_EQ(AllocLiveBlocks(), liveBefore) << "expected every block given back";

            if (failures == 0) {
                EXPECT_EQ(n, total + 1) << "expected the run after the last allocation to be the first without failure";
                EXPECT_EQ(fresh.Registered().size(), kCatalogueSize);
                break;
            }
            // From then on, every later class fails at its first request, the block.
            long laterClasses = 0;
            for (std::size_t i = 0; i < kCatalogueSize; ++i)
                laterClasses += firstRequest[i] > n;
            EXPECT_EQ(failures, persistent ? 1 + laterClasses : 1);
            if (HasFailure())
                return;
        }
    }
    for (ClassDefinition& c : baseline)
        ReleaseLegacyArrays(c);
    EXPECT_EQ(runs, 2 * (48 + 1));
}

// The names the module can ask the host for.
Strings EveryEntryPointName()
{
    Strings names = {EntryName(Entry::REALGetRBVersion), EntryName(Entry::RegisterPluginVersion)};
    for (const HostEntryName& row : kHostEntryNames) {
        names.emplace_back(row.name);
        if (row.fallback != nullptr)
            names.emplace_back(row.fallback);
    }
    return names;
}

struct LackingHost {
    std::string name;
    std::set<std::string> missing;
    bool versionGivesZero = false;
};

class StartupLackingDeathTest : public HostFixture {
protected:
    // Runs the module's start-up against the host and exits 0 when only the two start-up calls
    // and the registration changed, as they should, and no line was written; otherwise writes
    // the first difference and exits 1.
    [[noreturn]] void StartAndExit(const LackingHost& lacking)
    {
        declared = DeclaredAndRounded();
        host.settings.lack = lacking.missing;
        if (lacking.versionGivesZero)
            host.GiveZero(Entry::REALGetRBVersion);
        REALPluginMain(&testhost::Resolve);
        const std::string failure = Judge(lacking);
        if (!failure.empty())
            std::fprintf(stderr, "%s\n", failure.c_str());
        // exit, not _Exit: the child's coverage counts are written at exit.
        std::exit(failure.empty() ? 0 : 1);
    }

    Copies declared{}; // the records before start-up, data sizes rounded

    std::string Judge(const LackingHost& lacking) const
    {
        const bool oldHost = lacking.missing.count(EntryName(Entry::REALGetRBVersion)) != 0 || lacking.versionGivesZero;
        const bool noPluginVersion = lacking.missing.count(EntryName(Entry::RegisterPluginVersion)) != 0;
        const bool noRegistration = lacking.missing.count(EntryName(Entry::PluginRegisterClass)) != 0;
        const std::int32_t version = oldHost ? 9 : 13;
        if (gDefinitionVersion != version)
            return "expected definition version " + std::to_string(version) + ", got " + std::to_string(gDefinitionVersion);
        const std::vector<std::int32_t> plugin_versions =
            noPluginVersion ? std::vector<std::int32_t>{} : std::vector<std::int32_t>{version};
        if (host.plugin_versions != plugin_versions)
            return "expected RegisterPluginVersion " + ::testing::PrintToString(plugin_versions) + ", got " +
                   ::testing::PrintToString(host.plugin_versions);
        // A name the host lacks is asked again at every registration.
        Strings lookups = {EntryName(Entry::REALGetRBVersion), EntryName(Entry::RegisterPluginVersion)};
        lookups.insert(lookups.end(), noRegistration ? kCatalogueSize : 1, EntryName(Entry::PluginRegisterClass));
        if (host.LookupNames() != lookups)
            return "expected the look-ups " + ::testing::PrintToString(lookups) + ", got " +
                   ::testing::PrintToString(host.LookupNames());
        if (!host.lines.empty())
            return "expected no line, got " + host.lines.front();
        if (!host.MisuseTexts().empty())
            return "host misuse: " + host.MisuseTexts().front();
        const std::vector<ClassDefinition*> expected =
            noRegistration ? std::vector<ClassDefinition*>{} : std::vector<ClassDefinition*>(kCatalogue, kCatalogue + kCatalogueSize);
        if (host.Registered() != expected)
            return "expected " + std::to_string(expected.size()) + " classes in order, got " +
                   std::to_string(host.Registered().size());
        // Checked, rounded and, for an old host, rewritten, whether handed over or not.
        for (std::size_t i = 0; i < kCatalogueSize; ++i) {
            const ClassDefinition& c = *kCatalogue[i];
            const ClassDefinition& before = declared[i];
            if (c.version != version)
                return std::string(before.name) + ": expected version " + std::to_string(version) + ", got " +
                       std::to_string(c.version);
            if (c.dataSize != before.dataSize)
                return std::string(before.name) + ": expected the data size rounded to " +
                       std::to_string(before.dataSize) + ", got " + std::to_string(c.dataSize);
            const LegacyClassDefinition& l = AsLegacy(c);
            if (oldHost && (l.methodCount != before.methodCount || l.sharedMethodCount != before.sharedMethodCount ||
                            l.eventCount != before.eventCount || l.constantCount != before.constantCount))
                return std::string(before.name) + ": expected the legacy counts as declared";
        }
        return "";
    }
};

TEST_F(StartupLackingDeathTest, HostLackingEachEntryPointAloneAndAllOfThem)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Strings names = EveryEntryPointName();
    ASSERT_EQ(names.size(), 15u);
    std::vector<LackingHost> hosts;
    for (const std::string& name : names)
        hosts.push_back({"without " + name, {name}});
    hosts.push_back({"without any entry point", std::set<std::string>(names.begin(), names.end())});
    hosts.push_back({"with a REALGetRBVersion that gives 0.0", {}, true});
    for (const LackingHost& lacking : hosts)
        EXPECT_EXIT(StartAndExit(lacking), ::testing::ExitedWithCode(0), "") << lacking.name;
}

} // namespace
