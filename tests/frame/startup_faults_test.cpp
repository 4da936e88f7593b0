// Start-up of the whole catalogue under allocation failure and against hosts that lack entry
// points. Start-up rewrites the static records, so they can be started only once per process:
// every run here registers fresh copies of the fourteen records instead.
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalogue/catalogue.h"
#include "frame/entry.h"
#include "frame/globals.h"
#include "frame/host_api.h"
#include "frame/memory.h"
#include "frame/registration.h"
#include "support/fake_host.h"

namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using fakehost::FakeHost;
using fakehost::HostFixture;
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

// What REALPluginMain does with a resolver, over the copies.
void StartCopies(Copies& copies)
{
    gHostVersion = 0.0;
    DetectHostVersion();
    if (void* entry = AskResolver("RegisterPluginVersion"))
        reinterpret_cast<void (*)(std::int32_t)>(entry)(gDefinitionVersion);
    InitPluginPart("DiscRecording");
    for (ClassDefinition& c : copies)
        RegisterClassChecked(&c);
}

// The 29 fields of a record in order, for comparisons that padding cannot disturb.
std::vector<std::uintptr_t> FieldsOf(const ClassDefinition& c)
{
    auto p = [](const void* pointer) { return reinterpret_cast<std::uintptr_t>(pointer); };
    return {static_cast<std::uintptr_t>(c.version), p(c.name), p(c.superclassName), c.dataSize,
            static_cast<std::uintptr_t>(c.forSystemUse), c.constructorRoutine.word, c.destructorRoutine.word,
            p(c.propertyList), c.propertyCount, p(c.methodList), c.methodCount, p(c.eventList), c.eventCount,
            p(c.eventInstanceList), c.eventInstanceCount, p(c.reservedPointer), p(c.attributeList),
            c.attributeCount, p(c.constantList), c.constantCount, c.classFlags, p(c.sharedPropertyList),
            c.sharedPropertyCount, p(c.sharedMethodList), c.sharedMethodCount, p(c.delegateList), c.delegateCount,
            p(c.enumList), c.enumCount};
}

const LegacyClassDefinition& AsLegacy(const ClassDefinition& c)
{
    return reinterpret_cast<const LegacyClassDefinition&>(c);
}

// The six lists of a legacy record with their record sizes, in conversion order.
struct LegacyList {
    const void* list;
    std::uint32_t count;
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
    auto properties = [&](const LegacyPropertyDefinition* list, std::uint32_t count) {
        out.push_back(list != nullptr);
        for (std::uint32_t i = 0; list != nullptr && i < count; ++i) {
            const LegacyPropertyDefinition& e = list[i];
            out.insert(out.end(), {p(e.reservedPointer), p(e.name), p(e.type), e.flags, e.getter.word, e.setter.word,
                                   static_cast<std::uintptr_t>(e.variableOffset), p(e.editor), e.enumCount,
                                   p(e.enumList)});
        }
    };
    auto methods = [&](const LegacyMethodDefinition* list, std::uint32_t count) {
        out.push_back(list != nullptr);
        for (std::uint32_t i = 0; list != nullptr && i < count; ++i)
            out.insert(out.end(), {list[i].function.word, list[i].setter.word, p(list[i].declaration), list[i].flags});
    };
    properties(l.propertyList, l.propertyCount);
    methods(l.methodList, l.methodCount);
    out.push_back(l.eventList != nullptr);
    for (std::uint32_t i = 0; l.eventList != nullptr && i < l.eventCount; ++i)
        out.insert(out.end(), {p(l.eventList[i].declaration), l.eventList[i].reservedWord});
    out.push_back(l.constantList != nullptr);
    for (std::uint32_t i = 0; l.constantList != nullptr && i < l.constantCount; ++i)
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
        host.version = 2011.0; // an old host: every class goes through the legacy layout
    }
};

// Fails allocation N for N = 1, 2, ... of a version-9 start-up of the whole catalogue, once and
// from then on, until a run injects no failure. The classes whose conversion got every block
// are received exactly as without failures; the others are not handed over, keep their
// declared record and are named in one line each; nothing stays allocated.
TEST_F(StartupFaultsTest, EveryAllocationOfAnOldHostsStartUpFailsInTurn)
{
    // A run without failures: what the host receives, and each class's share of the requests.
    Copies baseline = FreshCopies();
    std::array<long, kCatalogueSize> firstRequest{}; // 1-based, of each class
    std::array<long, kCatalogueSize> requests{};
    {
        FakeHost fresh;
        fresh.version = 2011.0;
        std::fill(std::begin(gHostEntries), std::end(gHostEntries), nullptr);
        AllocFailAfter(0, false);
        gHostVersion = 0.0;
        DetectHostVersion();
        InitPluginPart("DiscRecording");
        for (std::size_t i = 0; i < kCatalogueSize; ++i) {
            firstRequest[i] = AllocRequests() + 1;
            RegisterClassChecked(&baseline[i]);
            requests[i] = AllocRequests() - firstRequest[i] + 1;
        }
        ASSERT_EQ(fresh.registered.size(), kCatalogueSize);
        ASSERT_THAT(fresh.lines, IsEmpty());
    }
    long total = 0;
    for (std::size_t i = 0; i < kCatalogueSize; ++i) {
        // The block, and one array for each list with entries.
        const ClassShape& shape = kCatalogueShape[i];
        const long expected = 1 + (shape.methods > 0) + (shape.events > 0) + (shape.constants > 0) +
                              (shape.sharedMethods > 0);
        EXPECT_EQ(requests[i], expected) << shape.name;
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
            FakeHost fresh;
            fresh.version = 2011.0;
            std::fill(std::begin(gHostEntries), std::end(gHostEntries), nullptr);
            Copies copies = FreshCopies();
            const long liveBefore = AllocLiveBlocks();
            AllocFailAfter(n, persistent);
            StartCopies(copies);
            const long failures = AllocFailures();
            AllocFailAfter(0, false);
            ++runs;

            std::vector<ClassDefinition*> expectedRegistered;
            Strings expectedLines;
            for (std::size_t i = 0; i < kCatalogueSize; ++i) {
                const long first = firstRequest[i];
                const long last = first + requests[i] - 1;
                const bool fails = persistent ? n <= last : (n >= first && n <= last);
                if (fails) {
                    expectedLines.push_back(NotConverted(kCatalogueShape[i].name));
                    EXPECT_EQ(FieldsOf(copies[i]), FieldsOf(declared[i]))
                        << kCatalogueShape[i].name << ": expected the record as declared";
                } else {
                    expectedRegistered.push_back(&copies[i]);
                    EXPECT_EQ(ReceivedOf(copies[i]), expectedReceived[i])
                        << kCatalogueShape[i].name << ": expected the class as received without failures";
                }
            }
            EXPECT_EQ(fresh.registered, expectedRegistered);
            EXPECT_EQ(fresh.lines, expectedLines);
            EXPECT_THAT(fresh.pluginVersions, ElementsAreArray({9}));

            for (ClassDefinition* c : fresh.registered)
                ReleaseLegacyArrays(*c);
            EXPECT_EQ(AllocLiveBlocks(), liveBefore) << "expected every block given back";

            if (failures == 0) {
                EXPECT_EQ(n, total + 1) << "expected the run after the last allocation to be the first without failure";
                EXPECT_EQ(fresh.registered.size(), kCatalogueSize);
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
    Strings names = {"REALGetRBVersion", "RegisterPluginVersion"};
    for (const HostEntryName& row : kHostEntryNames) {
        names.emplace_back(row.name);
        if (row.fallback != nullptr)
            names.emplace_back(row.fallback);
    }
    return names;
}

// Start-up against a host that lacks one entry point, or all of them: only the two start-up
// calls and the registration change anything, and no line is written.
TEST_F(StartupFaultsTest, HostLackingEachEntryPointAloneAndAllOfThem)
{
    Strings names = EveryEntryPointName();
    ASSERT_EQ(names.size(), 15u);
    std::vector<std::set<std::string>> lacks;
    for (const std::string& name : names)
        lacks.push_back({name});
    lacks.push_back(std::set<std::string>(names.begin(), names.end()));

    for (const std::set<std::string>& lack : lacks) {
        const bool all = lack.size() > 1;
        SCOPED_TRACE(all ? std::string("lacking every entry point") : "lacking " + *lack.begin());
        const bool noVersion = lack.count("REALGetRBVersion") != 0;
        const bool noPluginVersion = lack.count("RegisterPluginVersion") != 0;
        const bool noRegistration = lack.count("PluginRegisterClass") != 0;

        FakeHost fresh;
        fresh.version = 2019.0;
        fresh.missing = lack;
        std::fill(std::begin(gHostEntries), std::end(gHostEntries), nullptr);
        const long liveBefore = AllocLiveBlocks();
        Copies copies = FreshCopies();
        StartCopies(copies);

        const std::int32_t version = noVersion ? 9 : 13;
        EXPECT_EQ(gDefinitionVersion, version);
        EXPECT_EQ(fresh.pluginVersions, noPluginVersion ? std::vector<std::int32_t>{} : std::vector<std::int32_t>{version});
        Strings lookups = {"REALGetRBVersion", "RegisterPluginVersion"};
        // A name the host lacks is asked again at every registration.
        lookups.insert(lookups.end(), noRegistration ? kCatalogueSize : 1, "PluginRegisterClass");
        EXPECT_EQ(fresh.Lookups(), lookups);
        EXPECT_THAT(fresh.lines, IsEmpty());
        EXPECT_THAT(fresh.misuse, IsEmpty());
        if (noRegistration) {
            EXPECT_THAT(fresh.registered, IsEmpty());
        } else {
            ASSERT_EQ(fresh.registered.size(), kCatalogueSize);
            for (std::size_t i = 0; i < kCatalogueSize; ++i)
                EXPECT_EQ(fresh.registered[i], &copies[i]);
        }
        // Checked, rounded and, for an old host, rewritten, whether handed over or not.
        for (std::size_t i = 0; i < kCatalogueSize; ++i) {
            EXPECT_EQ(copies[i].version, version) << kCatalogueShape[i].name;
            EXPECT_EQ(copies[i].dataSize, kCatalogueShape[i].dataSize == 4 ? 16u : 0u) << kCatalogueShape[i].name;
            if (version == 9) {
                EXPECT_NE(copies[i].methodList, kCatalogue[i]->methodList) << "expected a legacy array";
                ReleaseLegacyArrays(copies[i]);
            } else {
                EXPECT_EQ(copies[i].methodList, kCatalogue[i]->methodList);
            }
        }
        EXPECT_EQ(AllocLiveBlocks(), liveBefore);
    }
}

// A REALGetRBVersion that gives 0.0 makes an old host, like one without the entry point.
TEST_F(StartupFaultsTest, VersionThatGivesZeroIsAnOldHost)
{
    FakeHost fresh;
    fresh.GiveZero("REALGetRBVersion");
    std::fill(std::begin(gHostEntries), std::end(gHostEntries), nullptr);
    const long liveBefore = AllocLiveBlocks();
    Copies copies = FreshCopies();
    StartCopies(copies);
    EXPECT_EQ(gDefinitionVersion, 9);
    EXPECT_THAT(fresh.pluginVersions, ElementsAreArray({9}));
    ASSERT_EQ(fresh.registered.size(), kCatalogueSize);
    for (ClassDefinition* c : fresh.registered) {
        EXPECT_EQ(c->version, 9);
        ReleaseLegacyArrays(*c);
    }
    EXPECT_EQ(AllocLiveBlocks(), liveBefore);
}

} // namespace
