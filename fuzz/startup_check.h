// REALPluginMain on inputs that choose the host's shape: its version (the thresholds, NaN,
// infinities, any double, none, a null resolver), for each start-up function (REALGetRBVersion,
// RegisterPluginVersion, PluginRegisterClass) present, missing, giving 0, throwing one of
// twelve native exceptions on every call or on its Nth, or its look-up throwing (the first
// or every time); allocation failing at the Nth request, once or from then on; the switch;
// and one or two calls, the second with the same resolver, a null one or another host's.
//
// Input, byte by byte (reads past the end give 0):
//   version  shape (% 16; 14 reads a double after the three entry fields)
//   entry    for each of the three: mode (% 6), then a native kind (% 12) and N (% 16 + 1)
//   alloc    N (% 64; 0 none), persistent (bit)
//   debug    bit
//   second   % 4: none, the same resolver, null, another host's
//
// Judged against a simple reference of start-up: the definition version, what
// RegisterPluginVersion got, the classes received in order, the lines (a class whose legacy
// conversion lost a block), each record's fields afterwards, no block left but the arrays
// the legacy records point to, no misuse of a handle, and a second call that changes nothing.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "entry/entry.h"
#include "frame/globals.h"
#include "frame/memory.h"
#include "frame/records.h"
#include "input_bytes.h"
#include "model/host_versions.h"
#include "support/catalogue_state.h"
#include "support/test_host.h"

namespace fuzzing {

struct StartupEntry {
    enum Mode { Present, Missing, GivesZero, ThrowsAlways, ThrowsOnNth, LookupThrows };
    plugin_host::Entry entry;
    Mode mode = Present;
    plugin_host::Native kind = plugin_host::Native::RuntimeError;
    int n = 1;               // ThrowsOnNth: the call that throws; LookupThrows: 1 first look-up only, else every
    int lookups = 0;         // look-ups of the name so far, for LookupThrows
};

struct StartupCase {
    bool nullResolver = false;
    std::optional<double> version;
    StartupEntry entries[3] = {{plugin_host::Entry::REALGetRBVersion}, {plugin_host::Entry::RegisterPluginVersion},
                               {plugin_host::Entry::PluginRegisterClass}};
    long allocFailAt = 0;
    bool persistent = false;
    bool debug = false;
    int second = 0; // 0 none, 1 same resolver, 2 null, 3 another host's
};

inline StartupCase DecodeStartup(const std::uint8_t* data, std::size_t size)
{
    InputBytes in(data, size);
    StartupCase c;
    static constexpr double kShapes[] = {2019.0, 2013.04, 2013.035, 2013.03, 2013.02, 2013.0, 2012.5,
                                         2012.0, 2011.04, 0.0, std::numeric_limits<double>::quiet_NaN(),
                                         -std::numeric_limits<double>::infinity(),
                                         std::numeric_limits<double>::infinity()};
    const int shape = in.Byte() % 16;
    if (shape < 13)
        c.version = kShapes[shape];
    c.nullResolver = shape == 15; // 13: no REALGetRBVersion; 14: any double, read below
    for (StartupEntry& e : c.entries) {
        e.mode = static_cast<StartupEntry::Mode>(in.Byte() % 6);
        e.kind = static_cast<plugin_host::Native>(in.Byte() % plugin_host::kNativeCount);
        e.n = in.Byte() % 16 + 1;
    }
    if (shape == 14)
        c.version = in.Real();
    c.allocFailAt = in.Byte() % 64;
    c.persistent = in.Bit();
    c.debug = in.Bit();
    c.second = in.Byte() % 4;
    return c;
}

namespace startup_detail {

inline StartupCase* gCase = nullptr;

// The host's resolver, with a look-up that can throw.
inline void* Resolve(const char* name)
{
    for (StartupEntry& e : gCase->entries) {
        if (std::strcmp(name, plugin_host::EntryName(e.entry)) != 0)
            continue;
        ++e.lookups;
        if (e.mode == StartupEntry::LookupThrows && (e.n != 1 || e.lookups == 1))
            throw std::runtime_error("the resolver gave way");
    }
    return testhost::Resolve(name);
}

inline int gStrangerCalls = 0;
inline void* Stranger(const char*)
{
    ++gStrangerCalls;
    return nullptr;
}

// Whether a call of the entry (the k-th, counting from 1) gives what it should.
inline bool Answers(const StartupEntry& e, int k)
{
    switch (e.mode) {
    case StartupEntry::Present:
    case StartupEntry::LookupThrows:
        return true;
    case StartupEntry::ThrowsOnNth:
        return k != e.n;
    default:
        return false;
    }
}

// Whether the look-up of the entry (the l-th, counting from 1) finds it.
inline bool Found(const StartupEntry& e, int l)
{
    if (e.mode == StartupEntry::Missing)
        return false;
    if (e.mode == StartupEntry::LookupThrows)
        return e.n == 1 && l > 1;
    return true;
}

inline std::uint32_t Rounded(std::uint32_t size)
{
    return (size + 15) / 16 * 16;
}

struct Expected {
    int definition = 9;
    std::vector<std::int32_t> pluginVersions;
    std::vector<ClassDefinition*> received;
    std::vector<bool> converted = std::vector<bool>(kCatalogueSize, true);
    std::vector<std::string> lines;
};

inline Expected Reference(const StartupCase& c)
{
    Expected x;
    if (c.nullResolver)
        return x;
    const StartupEntry& version = c.entries[0];
    const StartupEntry& plugin = c.entries[1];
    const StartupEntry& registry = c.entries[2];

    double hostVersion = 0.0;
    if (c.version && Found(version, 1) && version.mode != StartupEntry::GivesZero && Answers(version, 1))
        hostVersion = *c.version;
    x.definition = plugin_host::DefinitionVersionFor(hostVersion);
    if (Found(plugin, 1) && Answers(plugin, 1))
        x.pluginVersions.push_back(x.definition);

    long requests = 0;
    int lookups = 0;
    bool cached = false;
    int calls = 0;
    for (std::size_t i = 0; i < kCatalogueSize; ++i) {
        const ClassDefinition& declared = catalogue_state::Declared()[i];
        if (x.definition == 9) {
            const int need = 1 + catalogue_state::ListsWithEntries(declared);
            for (int j = 0; j < need && x.converted[i]; ++j) {
                ++requests;
                if (c.allocFailAt != 0 && (requests == c.allocFailAt || (c.persistent && requests > c.allocFailAt)))
                    x.converted[i] = false;
            }
            if (!x.converted[i]) {
                x.lines.push_back(std::string("Error: The class ") + declared.name +
                                  " could not be converted to the legacy layout and is not registered.");
                continue;
            }
        }
        if (!cached) {
            ++lookups;
            cached = Found(registry, lookups);
            if (!cached)
                continue;
        }
        ++calls;
        if (Answers(registry, calls))
            x.received.push_back(kCatalogue[i]);
    }
    return x;
}

inline std::string Field(const std::string& record, const char* field, std::uintptr_t expected, std::uintptr_t got)
{
    if (expected == got)
        return "";
    return record + ": " + field + " expected " + std::to_string(expected) + ", got " + std::to_string(got);
}

// The record as the host finds it after start-up, field by field where it matters.
inline std::string CheckRecord(std::size_t i, const Expected& x, bool startedUp)
{
    const ClassDefinition& declared = catalogue_state::Declared()[i];
    const ClassDefinition& now = *kCatalogue[i];
    const std::string name = declared.name;
    auto p = [](const void* pointer) { return reinterpret_cast<std::uintptr_t>(pointer); };
    std::string failure;
    auto check = [&](const char* field, std::uintptr_t expected, std::uintptr_t got) {
        if (failure.empty())
            failure = Field(name, field, expected, got);
    };
    if (!startedUp) {
        check("version", 13, static_cast<std::uintptr_t>(now.version));
        check("data size", declared.dataSize, now.dataSize);
        check("method list", p(declared.methodList), p(now.methodList));
        return failure;
    }
    check("data size", Rounded(declared.dataSize), now.dataSize);
    check("name", p(declared.name), p(now.name));
    check("superclass", p(declared.superclassName), p(now.superclassName));
    check("delegate list", p(declared.delegateList), p(now.delegateList));
    check("enum count", declared.enumCount, now.enumCount);
    if (x.definition >= 10 || !x.converted[i]) {
        check("version", static_cast<std::uintptr_t>(x.definition >= 10 ? x.definition : 13),
              static_cast<std::uintptr_t>(now.version));
        check("property list", p(declared.propertyList), p(now.propertyList));
        check("method list", p(declared.methodList), p(now.methodList));
        check("attribute list", p(declared.attributeList), p(now.attributeList));
        check("shared method count", declared.sharedMethodCount, now.sharedMethodCount);
        return failure;
    }
    const auto& l = reinterpret_cast<const LegacyClassDefinition&>(now);
    check("legacy version", 9, static_cast<std::uintptr_t>(l.version));
    check("legacy method count", declared.methodCount, l.methodCount);
    check("legacy has methods", declared.methodCount != 0, l.methodList != nullptr);
    check("legacy shared method count", declared.sharedMethodCount, l.sharedMethodCount);
    check("legacy has shared methods", declared.sharedMethodCount != 0, l.sharedMethodList != nullptr);
    check("legacy constant count", declared.constantCount, l.constantCount);
    check("legacy event count", declared.eventCount, l.eventCount);
    check("legacy attribute list", 0, p(l.attributeList));
    check("legacy class flags", declared.classFlags, l.classFlags);
    return failure;
}

inline std::string Judge(StartupCase& c, testhost::TestHost& host)
{
    const Expected x = Reference(c);
    if (gDefinitionVersion != x.definition)
        return "definition version expected " + std::to_string(x.definition) + ", got " +
               std::to_string(gDefinitionVersion);
    if (host.plugin_versions != x.pluginVersions)
        return "RegisterPluginVersion received " + std::to_string(host.plugin_versions.size()) +
               " calls, expected " + std::to_string(x.pluginVersions.size());
    if (host.Registered() != x.received)
        return "the host received " + std::to_string(host.Registered().size()) + " classes, expected " +
               std::to_string(x.received.size());
    if (host.lines != x.lines)
        return "lines: expected " + std::to_string(x.lines.size()) + ", got " + std::to_string(host.lines.size()) +
               (host.lines.empty() ? "" : ", the first \"" + host.lines.front() + "\"");
    for (std::size_t i = 0; i < kCatalogueSize; ++i)
        if (std::string f = CheckRecord(i, x, !c.nullResolver); !f.empty())
            return f;
    if (AllocLiveBlocks() != catalogue_state::LegacyArraysHeld())
        return "blocks left: " + std::to_string(AllocLiveBlocks()) + ", of which the legacy records hold " +
               std::to_string(catalogue_state::LegacyArraysHeld());
    if (!host.phase.misuse.empty())
        return "misuse of a handle: " + host.MisuseTexts().front();
    if (const std::vector<plugin_host::Misuse> leaks = host.Leaks(); !leaks.empty())
        return "held by the module: " + plugin_host::MisuseText(leaks.front());

    if (c.second != 0) {
        const catalogue_state::Observed before = catalogue_state::Observe();
        host.BeginPhase();
        gStrangerCalls = 0;
        AllocFailNever();
        REALPluginMain(c.second == 1 ? &Resolve : c.second == 2 ? nullptr : &Stranger);
        if (!host.phase.calls.empty())
            return "the second call reached the host: " + plugin_host::CallWithArguments(host.phase.calls.front());
        if (gStrangerCalls != 0)
            return "the second call asked the other host's resolver";
        if (host.lines != x.lines)
            return "the second call wrote a line";
        if (!(catalogue_state::Observe() == before))
            return "the second call changed the records, the globals or the heap";
    }
    return "";
}

} // namespace startup_detail

// "" when start-up did what the reference says, otherwise what differed. The records are put
// back as declared afterwards, whatever happened.
inline std::string CheckStartup(const std::uint8_t* data, std::size_t size)
{
    catalogue_state::Declared();
    StartupCase c = DecodeStartup(data, size);
    startup_detail::gCase = &c;
    testhost::ResetModuleState();
    std::string failure;
    {
        testhost::TestHost host;
        host.settings.host_version = c.version;
        for (const StartupEntry& e : c.entries) {
            if (e.mode == StartupEntry::Missing)
                host.Lack(e.entry);
            else if (e.mode == StartupEntry::GivesZero)
                host.GiveZero(e.entry);
            else if (e.mode == StartupEntry::ThrowsAlways)
                host.Throw(e.entry, e.kind);
            else if (e.mode == StartupEntry::ThrowsOnNth)
                host.Throw(e.entry, e.kind, e.n);
        }
        gDebug = c.debug ? 1 : 0;
        AllocFailAfter(c.allocFailAt, c.persistent ? AllocFailing::FromThen : AllocFailing::Once);
        REALPluginMain(c.nullResolver ? nullptr : &startup_detail::Resolve);
        AllocFailNever();
        failure = startup_detail::Judge(c, host);
    }
    catalogue_state::Restore();
    if (failure.empty() && AllocLiveBlocks() != 0)
        failure = "blocks left after the records were put back: " + std::to_string(AllocLiveBlocks());
    testhost::ResetModuleState();
    startup_detail::gCase = nullptr;
    return failure;
}

} // namespace fuzzing
