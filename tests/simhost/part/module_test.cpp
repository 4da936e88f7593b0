// The simulated host over the product, ZRQDiscRecording, end to end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "tool/json_report.h"
#include "host/plugin_host.h"
#include "support/run_program.h"
#include "support/started.h"

using namespace plugin_host;
using loaded_module::HostVersion;
using loaded_module::Started;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// The order is part of the expectation: the catalogue test compares this list with the received
// names element by element, and the command-line test numbers it from 1. DRSetupPanelZRQ stands
// 13th, after DRBurnSetupPanelZRQ (4th) and DREraseSetupPanelZRQ (9th), and that position is
// quoted in the two superclass notes expected below. Adding or moving a class means changing those
// texts too.
const std::vector<std::string> kOrder = {
    "DRMSFZRQ",     "DRBurnZRQ",   "DRBurnProgressPanelZRQ",  "DRBurnSetupPanelZRQ",  "DRCDTextBlockZRQ",
    "DRDeviceZRQ",  "DREraseZRQ",  "DREraseProgressPanelZRQ", "DREraseSetupPanelZRQ", "DRFSObjectZRQ",
    "DRFileZRQ",    "DRFolderZRQ", "DRSetupPanelZRQ",         "DRTrackZRQ",
};

// The kind must be given as well as the name, because the log holds look-ups of an entry point and
// calls through it as separate records under one name. The cast gives an int, so results compare
// with plain literals without a width or sign mismatch.
int Count(const std::vector<HostCall>& calls, HostCall::Kind kind, const std::string& name)
{
    return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                          [&](const HostCall& c) { return c.kind == kind && c.name == name; }));
}

// Keeps the order of the log but drops the look-ups, so a test can pin the exact sequence of calls
// whether or not an entry point had already been looked up.
std::vector<std::string> CallNames(const std::vector<HostCall>& calls)
{
    std::vector<std::string> names;
    for (const HostCall& c : calls)
        if (c.kind == HostCall::Kind::Call)
            names.push_back(c.name);
    return names;
}

// With a resolver that answers null to everything, start-up has to give up silently: nothing
// registered, nothing called and no diagnostic line either.
TEST(HostModuleStartup, NullResolverMeansNoHostCallAndNoLine)
{
    auto module = Module::Load(ZRQ_MODULE);
    const Startup& s = module->Start(Resolver::Null);
    EXPECT_TRUE(s.calls.empty());
    EXPECT_TRUE(s.lines.empty());
    EXPECT_TRUE(s.classes.empty());
}

// A host that calls start-up again gets nothing more: no look-up, no call, no line, and the
// records it keeps stay as it received them, for every host version.
TEST(HostModuleStartup, ASecondStartUpTouchesNeitherTheHostNorTheRecords)
{
    // One or more versions for each definition number: by the table in the catalogue test these
    // give 13, 12, 11, 10, 9 and 9. The last item, nullopt, is a host without REALGetRBVersion,
    // which also ends at 9, so both record layouts are covered.
    const std::optional<double> versions[] = {2019.0, 2013.03, 2013.0, 2012.0, 2011.04, std::nan(""), std::nullopt};
    for (const std::optional<double>& version : versions) {
        const std::string context = version ? FormatReal(*version) : "no REALGetRBVersion";
        auto module = Started(ZRQ_MODULE, HostVersion(version));
        ASSERT_EQ(module->classes().size(), 14u) << context;
        // Both passes run on the same module, so the second is really a third start-up. Using a
        // working resolver first shows that the module declines by itself and not for want of
        // entry points.
        for (Resolver resolver : {Resolver::Host, Resolver::Null}) {
            const Startup again = module->StartAgain(resolver);
            // The streamed text is evaluated only when the expectation fails, so front() is
            // reached only when there is an element to show. The same holds for the other messages
            // here that quote a first element.
            EXPECT_TRUE(again.calls.empty()) << context << ": expected no host call, got " << again.calls.front().name;
            EXPECT_TRUE(again.lines.empty()) << context << ": expected no line, got " << again.lines.front();
            EXPECT_TRUE(again.classes.empty()) << context;
            EXPECT_TRUE(again.leaks.empty()) << context;
        }
        // The records are read again from the module's memory rather than taken from the host's
        // copy, so a second start-up that rewrote a field would show up in the comparison below.
        const std::vector<ClassRecord> now = module->RereadClasses();
        ASSERT_EQ(now.size(), module->classes().size()) << context;
        for (std::size_t i = 0; i < now.size(); ++i) {
            // forSystemUse is the host's: it wrote where the class's data begins after reading the record.
            std::map<std::string, std::uint64_t> received = module->classes()[i].fields;
            received["forSystemUse"] = module->classes()[i].data_offset;
            EXPECT_EQ(now[i].fields, received) << context << ": " << *now[i].name;
        }
    }
}

// Without an answer on the version the module falls back to definition 9, the lowest in use here,
// and still registers everything. The version question has to come first in the log, since its
// answer decides the layout of the records handed over afterwards.
TEST(HostModuleStartup, WithoutAVersionEveryClassIsLegacy)
{
    auto module = Started(ZRQ_MODULE, HostVersion(std::nullopt));
    const Startup& s = module->startup();
    EXPECT_EQ(s.calls.front().name, EntryName(Entry::REALGetRBVersion));
    EXPECT_EQ(s.calls.front().result, "null");
    EXPECT_EQ(s.plugin_version, 9);
    EXPECT_EQ(Count(s.calls, HostCall::Kind::Call, EntryName(Entry::RegisterPluginVersion)), 1);
    ASSERT_EQ(s.classes.size(), 14u);
    for (const ClassRecord& c : s.classes) {
        EXPECT_EQ(c.layout, Layout::Legacy) << *c.name;
        EXPECT_EQ(c.version, 9) << *c.name;
    }
    EXPECT_TRUE(s.lines.empty());
}

// A look-up that came back null is not remembered. Each of the 14 registrations therefore asks for
// PluginRegisterClass again, giving 14 look-ups and no class, and the module stays quiet about it.
TEST(HostModuleStartup, WithoutPluginRegisterClassEachRegistrationAsksAgain)
{
    Settings s;
    s.lack = {EntryName(Entry::PluginRegisterClass)};
    auto module = Started(ZRQ_MODULE, s);
    EXPECT_EQ(Count(module->startup().calls, HostCall::Kind::Lookup, EntryName(Entry::PluginRegisterClass)), 14);
    EXPECT_TRUE(module->classes().empty());
    EXPECT_TRUE(module->startup().lines.empty());
}

TEST(HostModuleStartup, EveryHostVersionReceivesTheWholeCatalogueWithoutALine)
{
    const std::pair<double, int> versions[] = {{2019.0, 13}, {2013.04, 13}, {2013.035, 12}, {2013.03, 12},
                                               {2013.0, 11},  {2012.5, 10},  {2012.0, 10},   {2011.04, 9},
                                               {0.0, 9},      {std::nan(""), 9}};
    for (const auto& [version, definition] : versions) {
        auto module = Started(ZRQ_MODULE, HostVersion(version));
        const Startup& s = module->startup();
        EXPECT_EQ(s.plugin_version, definition) << version;
        EXPECT_TRUE(s.lines.empty()) << version << ": " << (s.lines.empty() ? "" : s.lines.front());
        EXPECT_TRUE(s.leaks.empty()) << version;
        std::vector<std::string> names;
        for (const ClassRecord& c : s.classes) {
            names.push_back(c.name.value_or("(null)"));
            EXPECT_EQ(c.version, definition) << *c.name;
            EXPECT_EQ(c.layout, definition == 9 ? Layout::Legacy : Layout::Current) << *c.name;
            EXPECT_TRUE(c.problems.empty()) << *c.name << ": " << c.problems.front();
            EXPECT_EQ(c.data_size, c.superclass ? 0u : 16u) << *c.name;
            EXPECT_EQ(c.class_flags, 0x4u) << *c.name;
            // The sizes the host stepped by: one word a field (232, 48, 32 and 40 bytes on 64-bit;
            // 116, 24, 16 and 20 on 32-bit), fewer words in the legacy layout.
            const std::size_t word = sizeof(void*);
            const bool legacy = definition == 9;
            EXPECT_EQ(c.record_size, (legacy ? 25 : 29) * word) << *c.name;
            EXPECT_EQ(c.lists.at("methodList").stride, (legacy ? 4 : 6) * word) << *c.name;
            EXPECT_EQ(c.lists.at("sharedMethodList").stride, (legacy ? 4 : 6) * word) << *c.name;
            EXPECT_EQ(c.lists.at("eventList").stride, (legacy ? 2 : 4) * word) << *c.name;
            EXPECT_EQ(c.lists.at("constantList").stride, (legacy ? 3 : 5) * word) << *c.name;
        }
        EXPECT_EQ(names, kOrder) << version;
        const Totals t = Count(*module);
        EXPECT_EQ(t.members, 152) << version;
        EXPECT_EQ(t.shared_members, 320) << version;
        EXPECT_EQ(t.events, 25) << version;
        EXPECT_EQ(t.constants, 38) << version;
        EXPECT_EQ(t.constructors, 21) << version;
        std::vector<std::string> issues;
        for (const DeclarationIssue& i : module->CheckDeclarations())
            issues.push_back((i.severity == DeclarationIssue::Severity::Error ? "error " : "note ") + i.class_name +
                             " " + i.where + ": " + i.message);
        EXPECT_THAT(issues, ElementsAre(
            "note DRBurnSetupPanelZRQ superclass: the superclass is registered only later (13th of 14)",
            "note DREraseSetupPanelZRQ superclass: the superclass is registered only later (13th of 14)"))
            << version;
    }
}

// Checks counts and addresses under the legacy layout on the smallest and largest examples used
// here: DRMSFZRQ, which has no events or constants, and DRTrackZRQ, which has every kind of list.
TEST(HostModuleStartup, LegacyArraysHaveTheirRecordSizes)
{
    auto module = Started(ZRQ_MODULE, HostVersion(2011.0));
    const ClassRecord* msf = module->FindClass("DRMSFZRQ");
    const ClassRecord* track = module->FindClass("DRTrackZRQ");
    ASSERT_TRUE(msf && track);
    EXPECT_EQ(msf->lists.at("methodList").count, 12u);
    EXPECT_EQ(msf->lists.at("sharedMethodList").count, 3u);
    // An empty list is declared with a null address, not with a pointer to an empty array.
    EXPECT_EQ(msf->lists.at("eventList").address, 0u);
    EXPECT_EQ(msf->lists.at("constantList").address, 0u);
    // The attribute fields must still be present in the map under the legacy layout, reading 0,
    // because at() throws when the key is missing.
    EXPECT_EQ(msf->fields.at("attributeList"), 0u);
    EXPECT_EQ(msf->fields.at("attributeCount"), 0u);
    EXPECT_EQ(track->methods.size(), 17u);
    EXPECT_EQ(track->events.size(), 9u);
    EXPECT_EQ(track->constants.size(), 30u);
    EXPECT_EQ(track->shared_methods.size(), 66u);
    for (const EventRecord& e : track->events)
        EXPECT_EQ(e.reserved_word, 0u);
    // The declarations read the same through the legacy strides as through the current ones.
    auto current = Started(ZRQ_MODULE);
    // Walking an array with the wrong stride would soon read a declaration from the middle of a
    // record. Comparing all 66 shared members of DRTrackZRQ, the longest list checked here,
    // between a 2011 host and a default one would expose that.
    const ClassRecord* now = current->FindClass("DRTrackZRQ");
    for (std::size_t i = 0; i < track->shared_methods.size(); ++i)
        EXPECT_EQ(track->shared_methods[i].declaration, now->shared_methods[i].declaration);
#if defined(_WIN32)
    // Legacy records of 4 words (member), 2 (event) and 3 (constant), each word a pointer wide.
    const std::size_t word = sizeof(void*);
    // The block must be exactly count times record size, with nothing after the last record. On
    // 64-bit that is 12 * 4 * 8 = 384 bytes here, and 66 * 4 * 8 = 2112 for the shared members of
    // DRTrackZRQ.
    EXPECT_EQ(msf->lists.at("methodList").block_size, 12 * 4 * word);
    EXPECT_EQ(msf->lists.at("sharedMethodList").block_size, 3 * 4 * word);
    EXPECT_EQ(track->lists.at("methodList").block_size, 17 * 4 * word);
    EXPECT_EQ(track->lists.at("eventList").block_size, 9 * 2 * word);
    EXPECT_EQ(track->lists.at("constantList").block_size, 30 * 3 * word);
    EXPECT_EQ(track->lists.at("sharedMethodList").block_size, 66 * 4 * word);
#endif
}

TEST(HostModuleRoutines, MembersOfOneResultTypeShareOneRoutineAndTheRoutinesAreDistinct)
{
    auto module = Started(ZRQ_MODULE);
    std::map<std::string, std::set<std::uintptr_t>> by_kind;
    std::set<std::uintptr_t> all;
    for (const ClassRecord& c : module->classes()) {
        all.insert(c.constructor);
        all.insert(c.destructor);
    }
    for (const Member& member : module->members()) {
        ASSERT_TRUE(member.problem.empty()) << member.class_name << "." << member.declaration << ": " << member.problem;
        const ClassRecord& c = module->classes().at(member.class_index);
        const MethodRecord& m = (member.shared ? c.shared_methods : c.methods).at(member.index);
        all.insert(m.function);
        all.insert(m.setter);
        const Declaration& d = member.parsed;
        if (d.name == "Constructor")
            continue;
        const TypeKind kind = d.result.kind;
        std::string key = d.result.array                                          ? "array"
                          : d.result.text.empty()                                 ? "none"
                          : kind == TypeKind::Single || kind == TypeKind::Double ? "real"
                                                                                  : TypeKindName(kind);
        if (key != "array" && key != "none" && key != "boolean" && key != "real" && key != "UInt64")
            key = "zero";
        by_kind[key].insert(m.function);
        if (m.setter != 0)
            by_kind["setter"].insert(m.setter);
    }
    all.erase(0);
    ASSERT_EQ(by_kind.size(), 7u);
    for (const auto& [kind, routines] : by_kind)
        EXPECT_EQ(routines.size(), 1u) << kind;
    EXPECT_EQ(*by_kind["setter"].begin(), *by_kind["none"].begin()) << "setters discard: the no-op routine";
#if defined(_WIN32) && !defined(_WIN64)
    constexpr std::size_t kInstanceChecks = 1; // the product reads its fixed 24 bytes for every class
#else
    constexpr std::size_t kInstanceChecks = 5; // one for each class whose constructor tests its own data
#endif
    EXPECT_EQ(all.size(), 7u + kInstanceChecks) << "six value routines, RaiseNilDevice and the instance checks";
}

TEST(HostModuleCalls, BurnConstructorRaisesNilObjectExceptionForAnyDevice)
{
    auto module = Started(ZRQ_MODULE);
    const Handle device = module->NewInstance("DRDeviceZRQ");
    // Each row in a scope of its own, so that a fatal check ends the row, not the table.
    for (const Value& argument : {Value::Of(0), Value::Of(device)}) [&] {
        SCOPED_TRACE(argument.handle == 0 ? "a nil device" : "a device");
        CallOptions options;
        options.arguments = {argument};
        const CallResult r = module->Call("DRBurnZRQ", "Constructor(device as DRDeviceZRQ)", options);
        ASSERT_EQ(r.exceptions.size(), 1u);
        EXPECT_EQ(r.exceptions[0].class_name, "NilObjectException");
        ASSERT_TRUE(r.exceptions[0].message);
        EXPECT_EQ(r.exceptions[0].message->bytes, "device is nil");
        EXPECT_EQ(r.exceptions[0].message->encoding, kEncodingUTF8);
        EXPECT_EQ(r.exceptions[0].error_number, 0);
        EXPECT_TRUE(r.leaks.empty());
        // Fatal: the calls are read by their place below.
        ASSERT_THAT(CallNames(r.calls),
                    ElementsAre(EntryName(Entry::REALBuildString), EntryName(Entry::REALSetStringEncoding), EntryName(Entry::PluginNewInstance), EntryName(Entry::REALSetPropValueString),
                                EntryName(Entry::REALSetPropValueInteger), EntryName(Entry::RuntimeRaiseException), EntryName(Entry::REALUnlockObject), EntryName(Entry::REALUnlockString)));
        const std::vector<HostCall> calls = [&] {
            std::vector<HostCall> v;
            for (const HostCall& c : r.calls)
                if (c.kind == HostCall::Kind::Call)
                    v.push_back(c);
            return v;
        }();
        const auto argument_of = [&](std::size_t call, std::size_t i) {
            return i < calls[call].args.size() ? calls[call].args[i] : "(no argument " + std::to_string(i) + ")";
        };
        EXPECT_EQ(calls[0].args, (std::vector<std::string>{"\"device is nil\"", "13"}));
        EXPECT_EQ(argument_of(1, 1), "0x08000100");
        EXPECT_EQ(argument_of(2, 0), "\"NilObjectException\"");
        EXPECT_EQ(argument_of(3, 1), "\"Message\"");
        EXPECT_EQ(calls[4].args, (std::vector<std::string>{calls[2].result, "\"ErrorNumber\"", "0"}));
    }();
    module->ReleaseInstance(device);
}

TEST(HostModuleCalls, EraseConstructorRaisesOnlyOnAnInitialisedInstance)
{
    auto module = Started(ZRQ_MODULE);
    EXPECT_TRUE(module->Call("DREraseZRQ", "Constructor(device as DRDeviceZRQ)").exceptions.empty());
    const CallResult again = module->Call("DREraseZRQ", "Constructor(device as DRDeviceZRQ)", {.first_word = 1});
    ASSERT_EQ(again.exceptions.size(), 1u);
    EXPECT_EQ(again.exceptions[0].class_name, "UnsupportedOperationException");
    ASSERT_TRUE(again.exceptions[0].message);
    EXPECT_EQ(again.exceptions[0].message->bytes, "Constructor called too often. Object is already initialized.");
    EXPECT_TRUE(again.leaks.empty());
}

// The constructors that test their instance, one row each.
struct InstanceCheck {
    const char* class_name;
    const char* declaration;
};
// Six rows but five classes, since DRMSFZRQ has two constructors with the check. That agrees with
// the five instance checks counted in the routine test. DRBurnZRQ is absent because its
// constructor raises whatever the instance holds.
const InstanceCheck kInstanceCheckRows[] = {
    {"DRMSFZRQ",                "Constructor(frames as integer)"},
    {"DRMSFZRQ",                "Constructor(s as string)"},
    {"DRBurnProgressPanelZRQ",  "Constructor"},
    {"DREraseZRQ",              "Constructor(device as DRDeviceZRQ)"},
    {"DREraseProgressPanelZRQ", "Constructor"},
    {"DRTrackZRQ",              "Constructor"},
};

// Plants a 1 at one offset at a time and sees whether the constructor notices. Varying the header
// size moves the class data, so a check that read a fixed place would be told apart from one that
// follows forSystemUse.
TEST(HostModuleInstanceData, ConstructorsTestTheFirstWordWhereTheHostPutTheirClassData)
{
#if defined(_WIN32) && !defined(_WIN64)
    const bool fixed = true; // the product reads its host's 24 bytes in, whatever the record says
#else
    const bool fixed = false; // every other part reads where forSystemUse says
#endif
    // An old host (legacy records) finds forSystemUse in the same word and fills it the same way.
    for (const double version : {2019.0, 2011.0})
    for (const std::size_t header : {kInstanceHeaderBytes, std::size_t{24}, std::size_t{40}, std::size_t{64}}) {
        Settings settings;
        settings.host_version = version;
        settings.instance_header_bytes = header;
        auto module = Module::Load(ZRQ_MODULE, settings);
        EXPECT_TRUE(module->Start().lines.empty()) << "a filled-in forSystemUse is the host's, not a fault";
        const ClassRecord* file = module->FindClass("DRFileZRQ");
        ASSERT_NE(file, nullptr);
        // For a 24-byte header this gives 24 + 16 = 40.
        EXPECT_EQ(file->data_offset, header + 16) << "a subclass's data follows its superclass's 16 bytes";
        for (const InstanceCheck& row : kInstanceCheckRows) {
            SCOPED_TRACE(std::string(row.class_name) + "." + row.declaration + ", a host header of " +
                         std::to_string(header) + " bytes, host version " + FormatReal(version));
            const ClassRecord* c = module->FindClass(row.class_name);
            ASSERT_NE(c, nullptr);
            EXPECT_EQ(c->for_system_use, 0) << "the table declares 0";
            EXPECT_EQ(c->data_offset, header) << "no superclass of the module: data right after the header";
            const std::size_t tested = fixed ? 24 : header;
            // The set drops repeats: a header of 24 gives 24 and 28, a header of 64 gives 24, 64
            // and 68. The offset 4 bytes past the header shows that a value just beyond the tested
            // word goes unnoticed.
            for (const std::size_t offset : std::set<std::size_t>{24, header, header + 4, tested}) {
                // A fresh instance for each offset, since a word left over from the round before
                // could cause the raise and hide where the check really looks.
                const Handle instance = module->NewInstance(row.class_name);
                module->SetWord(instance, offset, 1);
                const CallResult r = module->Call(row.class_name, row.declaration, {.instance = instance});
                // Released before the assertion below, because a failing ASSERT leaves the test at
                // once and would skip it.
                module->ReleaseInstance(instance);
                ASSERT_EQ(r.exceptions.size(), offset == tested ? 1u : 0u)
                    << "a word of 1 at " << offset << " bytes, expected the test at " << tested;
                if (offset == tested) {
                    EXPECT_EQ(r.exceptions[0].class_name, "UnsupportedOperationException");
                }
                EXPECT_TRUE(r.leaks.empty());
            }
        }
    }
}

// What user code sees: a constructor called twice on one instance raises nothing, at every
// host version, since nothing writes the word its check tests.
TEST(HostModuleInstanceData, ASecondConstructionRaisesNothing)
{
    for (const double version : {2019.0, 2011.0}) {
        Settings settings;
        settings.host_version = version;
        auto module = Module::Load(ZRQ_MODULE, settings);
        module->Start();
        for (const InstanceCheck& row : kInstanceCheckRows) {
            SCOPED_TRACE(std::string(row.class_name) + "." + row.declaration + ", host version " + FormatReal(version));
            // Both calls are given the same instance explicitly, so the second one sees whatever
            // the first left in its data.
            const Handle instance = module->NewInstance(row.class_name);
            const CallResult first = module->Call(row.class_name, row.declaration, {.instance = instance});
            const CallResult second = module->Call(row.class_name, row.declaration, {.instance = instance});
            module->ReleaseInstance(instance);
            EXPECT_TRUE(first.exceptions.empty());
            EXPECT_TRUE(second.exceptions.empty()) << "expected no raise on the second call, got "
                                                   << second.exceptions[0].class_name;
        }
    }
}

// Covers what the members return when there is nothing to report: an empty array, 0, 0.0, false or
// nil, depending on the declared type.
TEST(HostModuleCalls, NeutralValuesOfEveryKind)
{
    auto module = Started(ZRQ_MODULE);
    const CallResult d1 = module->Call("DRDeviceZRQ", "devices as DRDeviceZRQ()");
    const CallResult d2 = module->Call("DRDeviceZRQ", "devices as DRDeviceZRQ()");
    EXPECT_TRUE(d1.shared);
    // The upper bound is the last valid index of a zero-based array, so -1 means it has no
    // elements. It is an actual array and not nil, which the text below confirms.
    EXPECT_EQ(d1.array_upper_bound, -1);
    EXPECT_EQ(d2.array_upper_bound, -1);
    EXPECT_NE(d1.handle, d2.handle) << "a new array on every call";
    EXPECT_EQ(d1.text, "an empty array (upper bound -1)");
    const CallResult children = module->Call("DRFolderZRQ", "children as DRFSObjectZRQ()");
    EXPECT_EQ(children.array_upper_bound, -1);
    EXPECT_FALSE(children.shared);
    EXPECT_EQ(module->Call("DRTrackZRQ", "estimateLength as UInt64").bits, 0u);
    const CallResult speed = module->Call("DRBurnZRQ", "requestedBurnSpeed as single");
    EXPECT_EQ(speed.real, 0.0);
    EXPECT_EQ(speed.text, "0.0");
    EXPECT_EQ(module->Call("DRBurnZRQ", "DoubleLayerL0DataZoneBlocks as double").real, 0.0);
    // Index 0 and a far larger one both give nil, so the argument plays no part in the answer.
    for (std::int64_t index : {0, 1000}) {
        CallOptions options;
        options.arguments = {Value::Int(index)};
        EXPECT_EQ(module->Call("DRDeviceZRQ", "device(index as UInt32) as DRDeviceZRQ", options).text, "nil");
    }

    const Handle burn = module->NewInstance("DRBurnZRQ");
    CallOptions assign{.instance = burn};
    // Setting assign turns the call into an assignment through the property's setter under the
    // same declaration. The later read uses the same instance, since only then does "false" prove
    // that the value was dropped.
    assign.assign = Value::Bool(true);
    const CallResult set = module->Call("DRBurnZRQ", "appendable as boolean", assign);
    EXPECT_TRUE(set.exceptions.empty());
    const CallResult read = module->Call("DRBurnZRQ", "appendable as boolean", {.instance = burn});
    EXPECT_EQ(read.text, "false") << "the assignment is discarded";
    module->ReleaseInstance(burn);
}

TEST(HostModuleCalls, HostWithoutTheExceptionClassGetsARuntimeException)
{
    Settings s;
    s.refuse_classes = {"NilObjectException"};
    auto module = Started(ZRQ_MODULE, s);
    const CallResult r = module->Call("DRBurnZRQ", "Constructor(device as DRDeviceZRQ)");
    EXPECT_EQ(Count(r.calls, HostCall::Kind::Call, EntryName(Entry::PluginNewInstance)), 2);
    ASSERT_EQ(r.exceptions.size(), 1u);
    EXPECT_EQ(r.exceptions[0].class_name, "RuntimeException");
    ASSERT_TRUE(r.exceptions[0].message);
    EXPECT_EQ(r.exceptions[0].message->bytes, "device is nil");
    EXPECT_TRUE(r.leaks.empty());
}

// Follows three raises on one module to show which look-ups are repeated. A null answer is asked
// for again on the next raise, while a found entry point is kept.
TEST(HostModuleCalls, EntryPointFallbacksAndRetries)
{
    Settings s;
    s.lack = {EntryName(Entry::REALSetPropValueInteger)};
    s.Override(Entry::PluginNewInstance).null_lookups = 2; // the class and the fallback
    auto module = Started(ZRQ_MODULE, s);
    const CallResult first = module->Call("DRBurnZRQ", "Constructor(device as DRDeviceZRQ)");
    EXPECT_TRUE(first.exceptions.empty()) << "both look-ups of PluginNewInstance answered null";
    // With no instance there is nothing to set a property on, so the first raise stops before it
    // ever asks for the property setters.
    EXPECT_EQ(Count(first.calls, HostCall::Kind::Lookup, EntryName(Entry::REALSetPropValueInteger)), 0);
    const CallResult second = module->Call("DRBurnZRQ", "Constructor(device as DRDeviceZRQ)");
    ASSERT_EQ(second.exceptions.size(), 1u);
    EXPECT_EQ(Count(second.calls, HostCall::Kind::Lookup, EntryName(Entry::REALSetPropValueInteger)), 1);
    // REALSetPropValueInteger is missing on this host, so the module turns to REALSetPropValueInt
    // and sets the error number through that.
    EXPECT_EQ(Count(second.calls, HostCall::Kind::Lookup, EntryName(Entry::REALSetPropValueInt)), 1);
    EXPECT_EQ(Count(second.calls, HostCall::Kind::Call, EntryName(Entry::REALSetPropValueInt)), 1);
    const CallResult third = module->Call("DRBurnZRQ", "Constructor(device as DRDeviceZRQ)");
    EXPECT_EQ(Count(third.calls, HostCall::Kind::Lookup, EntryName(Entry::REALSetPropValueInt)), 0) << "the fallback is cached";
    EXPECT_TRUE(third.leaks.empty());
}

// A host lacking each entry point alone, and all of them: start-up, the two raising
// constructors and an array member still give what the failure rules say, with no line.
TEST(HostModuleCalls, HostLackingEachEntryPointAloneAndAllOfThem)
{
    std::vector<std::string> names;
    for (Entry entry : AllEntries())
        names.emplace_back(EntryName(entry));
    // One host for each entry point with only that one missing, and a last one with none at all.
    std::vector<std::vector<std::string>> hosts;
    for (const std::string& name : names)
        hosts.push_back({name});
    hosts.push_back(names);
    for (const std::vector<std::string>& lacking : hosts) {
        const auto lacks = [&](const char* name) {
            return std::find(lacking.begin(), lacking.end(), name) != lacking.end();
        };
        const std::string host = lacking.size() == 1 ? "without " + lacking[0] : "without any entry point";
        SCOPED_TRACE(host);
        Settings settings;
        settings.lack = std::set<std::string>(lacking.begin(), lacking.end());
        auto module = Module::Load(ZRQ_MODULE, settings);
        const Startup& s = module->Start();
        EXPECT_TRUE(s.lines.empty());
        // Three outcomes: no version when it cannot be registered, 9 when the host's version
        // cannot be asked, and otherwise 13. The registration test comes first, so the host
        // lacking everything expects no version.
        EXPECT_EQ(s.plugin_version, lacks(EntryName(Entry::RegisterPluginVersion)) ? std::optional<std::int32_t>()
                                                                   : std::optional<std::int32_t>(lacks(EntryName(Entry::REALGetRBVersion)) ? 9 : 13));
        if (lacks(EntryName(Entry::PluginRegisterClass))) {
            EXPECT_TRUE(s.classes.empty());
            // With no class registered there is no member to call, so the rest of the loop does
            // not apply to this host.
            continue;
        }
        ASSERT_EQ(s.classes.size(), kOrder.size());

        // A string or instance the host cannot be asked to release stays with the module.
        const bool canRelease = !lacks(EntryName(Entry::REALUnlockString)) && !lacks(EntryName(Entry::REALUnlockObject));
        // A raise needs both an instance to raise and the entry that raises it. Every other
        // missing entry point may cost the message or the release but must not stop the exception.
        const bool raises = !lacks(EntryName(Entry::PluginNewInstance)) && !lacks(EntryName(Entry::RuntimeRaiseException));
        const CallResult burn = module->Call("DRBurnZRQ", "Constructor(device as DRDeviceZRQ)");
        // DREraseZRQ needs the planted word to raise, whereas DRBurnZRQ raises without it.
        // Together they cover both raising constructors.
        const CallResult erase = module->Call("DREraseZRQ", "Constructor(device as DRDeviceZRQ)", {.first_word = 1});
        for (const CallResult* r : {&burn, &erase}) {
            EXPECT_TRUE(r->lines.empty());
            EXPECT_TRUE(r->error.empty()) << r->error;
            if (canRelease) {
                EXPECT_TRUE(r->leaks.empty()) << r->declaration;
            }
            ASSERT_EQ(r->exceptions.size(), raises ? 1u : 0u) << r->class_name;
            if (!raises)
                continue;
            const RaisedException& e = r->exceptions[0];
            EXPECT_EQ(e.class_name, r == &burn ? "NilObjectException" : "UnsupportedOperationException");
            // The message needs the string to be built and the property to be set. A missing
            // REALSetStringEncoding is not in the condition: the text then still arrives with the
            // same bytes.
            const bool hasMessage = !lacks(EntryName(Entry::REALBuildString)) && !lacks(EntryName(Entry::REALSetPropValueString));
            EXPECT_EQ(e.message.has_value(), hasMessage) << r->class_name;
            if (hasMessage && e.message) {
                EXPECT_EQ(e.message->bytes, r == &burn ? "device is nil"
                                                       : "Constructor called too often. Object is already initialized.");
            }
        }
        const CallResult devices = module->Call("DRDeviceZRQ", "devices");
        // Without the entry that creates arrays the member returns no array, so there is no upper
        // bound to read.
        EXPECT_EQ(devices.array_upper_bound.has_value(), !lacks(EntryName(Entry::RuntimeArrayCreateSingleDimBoundedArray)));
        EXPECT_TRUE(devices.leaks.empty());
    }
}

TEST(HostModuleCalls, CallAllRunsEveryMemberWithoutLeakOrLine)
{
    auto module = Started(ZRQ_MODULE);
    const std::vector<CallResult> all = module->CallAll();
    // 152 + 320 + 33 = 505 results: one for each member and shared member, and one more for each
    // property's setter.
    EXPECT_EQ(all.size(), 152u + 320u + 33u) << "every member and every setter";
    int raised = 0;
    for (const CallResult& r : all) {
        EXPECT_TRUE(r.error.empty()) << r.class_name << "." << r.declaration << ": " << r.error;
        EXPECT_TRUE(r.leaks.empty()) << r.class_name << "." << r.declaration;
        EXPECT_TRUE(r.lines.empty()) << r.class_name << "." << r.declaration;
        // Counts calls that raised, not exceptions, so a call is counted once at most.
        raised += r.exceptions.empty() ? 0 : 1;
    }
    EXPECT_EQ(raised, 1) << "only new DRBurnZRQ(device) raises on a new instance";
}

// Each entry that makes something or sets a property giving 0, over every member: nothing
// stays held, nothing is written, every member is still called.
TEST(HostModuleFaults, EachEntryGivingZeroOverEveryMember)
{
    for (Entry entry : {Entry::REALBuildString, Entry::REALBuildStringWithEncoding, Entry::REALConvertString,
                        Entry::PluginNewInstance, Entry::RuntimeArrayCreateSingleDimBoundedArray,
                        Entry::REALSetPropValueString, Entry::REALSetPropValueInteger}) {
        SCOPED_TRACE(std::string(EntryName(entry)) + " giving 0");
        Settings settings;
        settings.Override(entry).gives_zero = true;
        auto module = Started(ZRQ_MODULE, settings);
        // Every member of every row is called; what is not sound is said once a row.
        std::vector<std::string> unsound;
        for (const CallResult& r : module->CallAll())
            if (!r.error.empty() || !r.leaks.empty() || !r.lines.empty())
                unsound.push_back(r.class_name + "." + r.declaration + ": " +
                                  (r.error.empty() ? "" : r.error + "; ") + std::to_string(r.leaks.size()) + " leaks, " +
                                  std::to_string(r.lines.size()) + " lines");
        EXPECT_THAT(unsound, IsEmpty());
    }
}

// The host's allocations for a raise fail one at a time: the raise still reaches the host
// (without its message when the message is what failed), and nothing stays held.
TEST(HostModuleFaults, EachHostAllocationOfARaiseFailsInTurn)
{
    const char* const kAllocating[] = {EntryName(Entry::REALBuildString), EntryName(Entry::REALBuildStringWithEncoding),
                                       EntryName(Entry::REALConvertString), EntryName(Entry::PluginNewInstance)};
    // Lists the allocating calls in the order made. That order gives each its number, which is
    // what failing_allocation refers to below.
    const auto allocations = [&](const CallResult& r) {
        std::vector<std::string> made;
        for (const HostCall& c : r.calls)
            if (c.kind == HostCall::Kind::Call && std::find(std::begin(kAllocating), std::end(kAllocating), c.name) != std::end(kAllocating))
                made.push_back(c.name);
        return made;
    };
    const char* const kConstructor = "Constructor(device as DRDeviceZRQ)";
    // A raise on a healthy host shows which allocations there are to fail. Only the names are
    // kept, as the temporary module is gone when this statement ends.
    const std::vector<std::string> baseline = allocations(Started(ZRQ_MODULE)->Call("DRBurnZRQ", kConstructor));
    ASSERT_EQ(baseline.size(), 2u) << "the message, then the instance";
    for (std::size_t n = 1; n <= baseline.size(); ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " (" + baseline[n - 1] + ") fails");
        Settings settings;
        // Counted from 1, as the loop is. With 1 the message string fails and a NilObjectException
        // arrives without a message; with 2 the instance fails and a RuntimeException arrives with
        // it.
        settings.failing_allocation = static_cast<int>(n);
        const CallResult r = Started(ZRQ_MODULE, settings)->Call("DRBurnZRQ", kConstructor);
        EXPECT_TRUE(r.error.empty()) << r.error;
        EXPECT_TRUE(r.leaks.empty());
        EXPECT_TRUE(r.lines.empty());
        ASSERT_EQ(r.exceptions.size(), 1u);
        const bool messageFailed = baseline[n - 1] != EntryName(Entry::PluginNewInstance);
        EXPECT_EQ(r.exceptions[0].message.has_value(), !messageFailed);
        // A refused instance is asked for again as the fallback class.
        EXPECT_EQ(r.exceptions[0].class_name, messageFailed ? "NilObjectException" : "RuntimeException");
    }
}

// Runs the command-line tool as a separate program and reads its report, so the printed figures
// have to agree with the totals the in-process tests expect. The exit status must be 0 even with
// --strict.
TEST(HostModuleCli, ShowsAllFourteenClasses)
{
    const ProgramResult r = RunProgram(PLUGIN_HOST_EXE, {"--strict", ZRQ_MODULE});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Definition version: 13 (RegisterPluginVersion(13))\n"));
    EXPECT_THAT(r.out, HasSubstr("Classes received: 14 (152 members, 320 shared members, 25 events, 38 constants)\n"));
    // The line breaks on both sides make each match a whole line. Without the leading one, the
    // text for class 1 could also be found inside a line numbered 11.
    for (std::size_t i = 0; i < kOrder.size(); ++i)
        EXPECT_THAT(r.out, HasSubstr("\n" + std::to_string(i + 1) + ". " + kOrder[i] + "\n"));
    EXPECT_THAT(r.out, HasSubstr("Diagnostic lines: none\n"));
    EXPECT_THAT(r.out, HasSubstr("Leaks: none\n"));
}

// A bare name that names more than one member is refused under a short first line, with each
// member it names below, one per line, as a --call that the user can give instead.
TEST(HostModuleCli, AnAmbiguousNameOffersEachMemberItNames)
{
    const std::string name = "DRBurnProgressPanelZRQ.beginProgressSheetForBurn";
    const ProgramResult r = RunProgram(PLUGIN_HOST_EXE, {"--call", name, ZRQ_MODULE});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < r.err.size();) {
        const std::size_t end = r.err.find('\n', at);
        lines.push_back(r.err.substr(at, end - at));
        at = end == std::string::npos ? r.err.size() : end + 1;
    }
    ASSERT_EQ(lines.size(), 3u) << r.err;
    EXPECT_EQ(lines[0], "plugin-host: --call " + name + " names 2 members; give one of these:");
    const std::string kOffer = "  --call \"";
    const std::string kDeclarations[] = {
        name + "(burn as DRBurnZRQ, track as DRTrackZRQ, docWindow as NSWindowZRQ)",
        name + "(burn as DRBurnZRQ, tracks() as DRTrackZRQ, docWindow as NSWindowZRQ)",
    };
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(lines[i + 1], kOffer + kDeclarations[i] + "\"");
        const ProgramResult offered = RunProgram(PLUGIN_HOST_EXE, {"--call", kDeclarations[i], ZRQ_MODULE});
        EXPECT_EQ(offered.status, 0) << kDeclarations[i] << ": " << offered.err;
    }
}

} // namespace
