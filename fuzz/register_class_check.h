// RegisterClassChecked, and through it ConvertToLegacyLayout, on class records built from the
// input (record_builder.h), for hosts of every definition version, with or without
// PluginRegisterClass, and allocation failing where the input says. Gives "" when the lines, the record and what the host received are what
// a simple reference of the checks and of the conversion says, else what differs.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "frame/globals.h"
#include "frame/host_api.h"
#include "frame/legacy.h"
#include "frame/memory.h"
#include "frame/registration.h"
#include "frame/report.h"
#include "input_bytes.h"
#include "record_builder.h"
#include "support/record_fields.h"
#include "support/test_host.h"

using testhost::FieldsOf;

namespace fuzzing {

// --- a simple reference of the checks: how many lines a record gives before its conversion

inline bool WrongPair(const void* list, std::uint32_t count)
{
    return (list == nullptr) != (count == 0);
}

inline bool SameLetters(const char* a, const char* b)
{
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(*a) != lower(*b))
            return false;
    }
    return *a == *b;
}

inline std::size_t AttributeLines(const Attribute* list, std::uint32_t count)
{
    std::size_t n = 0;
    for (std::uint32_t i = 0; list != nullptr && i < count; ++i)
        n += (list[i].name == nullptr) + (list[i].value == nullptr);
    return n;
}

inline std::size_t CheckLines(const ClassDefinition& c)
{
    std::size_t n = 0;
    n += c.version != kCurrentREALControlVersion;
    n += c.name == nullptr;
    n += c.forSystemUse != 0;
    n += WrongPair(c.propertyList, c.propertyCount) + WrongPair(c.methodList, c.methodCount) +
         WrongPair(c.eventList, c.eventCount) + WrongPair(c.eventInstanceList, c.eventInstanceCount) +
         WrongPair(c.constantList, c.constantCount) + WrongPair(c.sharedPropertyList, c.sharedPropertyCount) +
         WrongPair(c.sharedMethodList, c.sharedMethodCount) + WrongPair(c.delegateList, c.delegateCount) +
         WrongPair(c.enumList, c.enumCount);
    n += 2 * WrongPair(c.attributeList, c.attributeCount);
    n += c.superclassName != nullptr && c.dataSize != 0 && !SameLetters(c.superclassName, "RuntimeException");
    n += AttributeLines(c.attributeList, c.attributeCount);
    for (std::uint32_t i = 0; c.methodList != nullptr && i < c.methodCount; ++i) {
        const MethodDefinition& m = c.methodList[i];
        n += m.function.word == 0;
        n += m.declaration == nullptr;
        n += WrongPair(m.attributeList, m.attributeCount) + AttributeLines(m.attributeList, m.attributeCount);
    }
    for (std::uint32_t i = 0; c.propertyList != nullptr && i < c.propertyCount; ++i) {
        const PropertyDefinition& p = c.propertyList[i];
        n += p.getter.word == 0;
        n += p.name == nullptr;
        n += p.type == nullptr;
        n += p.editor != nullptr;
        n += WrongPair(p.enumList, p.enumCount);
        n += WrongPair(p.attributeList, p.attributeCount) + AttributeLines(p.attributeList, p.attributeCount);
        const bool variable = p.getter.word == kVariableAccess || p.setter.word == kVariableAccess;
        n += variable && static_cast<std::int64_t>(p.variableOffset) + 4 > static_cast<std::int64_t>(c.dataSize);
    }
    for (std::uint32_t i = 0; c.constantList != nullptr && i < c.constantCount; ++i) {
        const ConstantDefinition& k = c.constantList[i];
        n += k.declaration == nullptr;
        n += WrongPair(k.attributeList, k.attributeCount) + AttributeLines(k.attributeList, k.attributeCount);
    }
    for (std::uint32_t i = 0; c.eventList != nullptr && i < c.eventCount; ++i) {
        const EventDefinition& e = c.eventList[i];
        n += e.declaration == nullptr;
        n += WrongPair(e.attributeList, e.attributeCount) + AttributeLines(e.attributeList, e.attributeCount);
    }
    return n;
}

// The six converted lists in conversion order, with their record sizes.
struct ListView {
    const void* list;
    RecordCount count;
    std::size_t currentSize;
    std::size_t legacySize;
};

inline std::vector<ListView> ConvertedLists(const ClassDefinition& c)
{
    return {{c.propertyList, c.propertyCount, sizeof(PropertyDefinition), sizeof(LegacyPropertyDefinition)},
            {c.methodList, c.methodCount, sizeof(MethodDefinition), sizeof(LegacyMethodDefinition)},
            {c.eventList, c.eventCount, sizeof(EventDefinition), sizeof(LegacyEventDefinition)},
            {c.constantList, c.constantCount, sizeof(ConstantDefinition), sizeof(LegacyConstantDefinition)},
            {c.sharedMethodList, c.sharedMethodCount, sizeof(MethodDefinition), sizeof(LegacyMethodDefinition)},
            {c.sharedPropertyList, c.sharedPropertyCount, sizeof(PropertyDefinition), sizeof(LegacyPropertyDefinition)}};
}

inline std::vector<ListView> LegacyLists(const LegacyClassDefinition& l)
{
    return {{l.propertyList, l.propertyCount, 0, sizeof(LegacyPropertyDefinition)},
            {l.methodList, l.methodCount, 0, sizeof(LegacyMethodDefinition)},
            {l.eventList, l.eventCount, 0, sizeof(LegacyEventDefinition)},
            {l.constantList, l.constantCount, 0, sizeof(LegacyConstantDefinition)},
            {l.sharedMethodList, l.sharedMethodCount, 0, sizeof(LegacyMethodDefinition)},
            {l.sharedPropertyList, l.sharedPropertyCount, 0, sizeof(LegacyPropertyDefinition)}};
}

// The first words of each record, which the legacy record keeps: all of its fields are
// pointer-sized or 32-bit words in the same order as the leading fields of the current one.
inline bool SameLeadingFields(const ListView& current, const ListView& legacy, std::size_t i)
{
    const auto* a = static_cast<const unsigned char*>(current.list) + i * current.currentSize;
    const auto* b = static_cast<const unsigned char*>(legacy.list) + i * legacy.legacySize;
    if (current.currentSize == sizeof(PropertyDefinition)) {
        const auto& p = *reinterpret_cast<const PropertyDefinition*>(a);
        const auto& q = *reinterpret_cast<const LegacyPropertyDefinition*>(b);
        return p.reservedPointer == q.reservedPointer && p.name == q.name && p.type == q.type && p.flags == q.flags &&
               p.getter.word == q.getter.word && p.setter.word == q.setter.word &&
               p.variableOffset == q.variableOffset && p.editor == q.editor && p.enumCount == q.enumCount &&
               p.enumList == q.enumList;
    }
    if (current.currentSize == sizeof(MethodDefinition)) {
        const auto& m = *reinterpret_cast<const MethodDefinition*>(a);
        const auto& n = *reinterpret_cast<const LegacyMethodDefinition*>(b);
        return m.function.word == n.function.word && m.setter.word == n.setter.word &&
               m.declaration == n.declaration && m.flags == n.flags;
    }
    if (current.currentSize == sizeof(EventDefinition)) {
        const auto& e = *reinterpret_cast<const EventDefinition*>(a);
        const auto& f = *reinterpret_cast<const LegacyEventDefinition*>(b);
        return e.declaration == f.declaration && e.reservedWord == f.reservedWord;
    }
    const auto& k = *reinterpret_cast<const ConstantDefinition*>(a);
    const auto& l = *reinterpret_cast<const LegacyConstantDefinition*>(b);
    return k.declaration == l.declaration && k.reservedWord1 == l.reservedWord1 && k.reservedWord2 == l.reservedWord2;
}

// One input, decoded: the host's definition version and whether it has PluginRegisterClass, the
// part's name, the switch, allocation failure, and the record with all it points to.
struct RegisterCase {
    RegisterCase(const std::uint8_t* data, std::size_t size) : in(data, size), builder(in) {}
    InputBytes in;
    RecordBuilder builder; // keeps what the record points to
    std::int32_t definition = 9;
    bool partName = true;
    bool hasRegister = true;
    bool debug = false; // changes nothing here
    bool nullRecord = false;
    bool injectFailure = false;
    long failAt = 0;
    bool fromThen = false;
    ClassDefinition declared{};
};

inline std::unique_ptr<RegisterCase> DecodeRegister(const std::uint8_t* data, std::size_t size)
{
    auto c = std::make_unique<RegisterCase>(data, size);
    const std::uint8_t control = c->in.Byte();
    c->definition = 9 + control % 5;
    c->partName = !((control & 0x08) != 0 && (control & 0x10) != 0);
    c->hasRegister = (control & 0x20) == 0;
    c->debug = (control & 0x40) != 0;
    c->nullRecord = control == 0xFF;
    const std::uint8_t a = c->in.Byte();
    c->injectFailure = (a & 0x80) != 0;
    c->failAt = 1 + (a & 7);
    c->fromThen = (a & 8) != 0;
    c->declared = c->builder.MakeClass();
    return c;
}

// What registration should do with the record, by the simple reference above.
struct RegisterExpected {
    enum Kind {
        Refused, // a registration that cannot start: one line, nothing else
        Current, // a current host: version and size set, the record handed over as it is
        Legacy,  // an old host: rewritten into the legacy layout, or kept as declared if that fails
    };
    Kind kind = Refused;
    ClassDefinition record{}; // the record afterwards (Legacy: if its conversion fails)
    std::size_t lines = 0;    // the checks' lines, before any about the conversion
    std::size_t wrongPairs = 0; // lists whose pointer and count disagree: a line each on conversion
};

inline RegisterExpected ReferenceRegister(const RegisterCase& c)
{
    RegisterExpected x;
    if (c.nullRecord || !c.partName)
        return x;
    // Rounded up to a multiple of 16 within the record's word: near its top, the largest one.
    const std::uint64_t top = static_cast<std::uint64_t>(~RecordCount{0});
    const std::uint64_t declaredSize = c.declared.dataSize;
    const std::uint64_t rounded = declaredSize > top - 15 ? top - 15 : (declaredSize + 15) & ~std::uint64_t{15};
    x.record = c.declared;
    x.record.dataSize = static_cast<RecordCount>(rounded);
    x.lines = CheckLines(c.declared);
    if (c.definition >= 10) {
        x.kind = RegisterExpected::Current;
        x.record.version = c.definition;
        return x;
    }
    x.kind = RegisterExpected::Legacy;
    for (const ListView& list : ConvertedLists(c.declared))
        x.wrongPairs += (list.list == nullptr) != (list.count == 0);
    return x;
}

// What the registration did, beside what the host received and the record.
struct RegisterRun {
    long requests = 0;
    long failures = 0;
    long liveBefore = 0;
};

inline RegisterRun RunRegister(const RegisterCase& c, ClassDefinition& record, testhost::TestHost& host)
{
    gResolver = &testhost::Resolve;
    gDefinitionVersion = c.definition;
    gpartname = c.partName ? "DiscRecording" : nullptr;
    if (!c.hasRegister)
        host.Lack(testhost::Entry::PluginRegisterClass);
    gDebug = c.debug ? 1 : 0;
    RegisterRun run;
    run.liveBefore = AllocLiveBlocks();
    if (c.injectFailure)
        AllocFailAfter(c.failAt, c.fromThen ? AllocFailing::FromThen : AllocFailing::Once);
    RegisterClassChecked(c.nullRecord ? nullptr : &record);
    run.requests = AllocRequests();
    run.failures = c.injectFailure ? AllocFailures() : 0;
    AllocFailNever();
    return run;
}

// An old host's record after a conversion that got its blocks: the legacy layout of the
// declared record, an array exactly for each list with entries; the arrays are freed here.
inline std::string JudgeLegacyRecord(const RegisterCase& c, const RegisterExpected& x, const RegisterRun& run,
                                     const ClassDefinition& record)
{
    const ClassDefinition& declared = c.declared;
    const LegacyClassDefinition& l = reinterpret_cast<const LegacyClassDefinition&>(record);
    const std::vector<ListView> current = ConvertedLists(declared);
    const std::vector<ListView> legacy = LegacyLists(l);
    std::string failure;
    long arrays = 0;
    for (std::size_t i = 0; i < current.size() && failure.empty(); ++i) {
        if (legacy[i].count != current[i].count)
            failure = "list " + std::to_string(i) + ": the count changed";
        else if ((legacy[i].list != nullptr) != (current[i].list != nullptr && current[i].count != 0))
            failure = "list " + std::to_string(i) + ": expected an array exactly for a list with entries";
        for (RecordCount k = 0; failure.empty() && legacy[i].list != nullptr && k < legacy[i].count; ++k)
            if (!SameLeadingFields(current[i], legacy[i], k))
                failure = "list " + std::to_string(i) + ", record " + std::to_string(k) + ": fields differ";
        arrays += legacy[i].list != nullptr;
    }
    if (failure.empty()) {
        if (l.version != 9 || l.name != declared.name || l.superclassName != declared.superclassName ||
            l.dataSize != x.record.dataSize || l.forSystemUse != declared.forSystemUse ||
            l.constructorRoutine.word != declared.constructorRoutine.word ||
            l.destructorRoutine.word != declared.destructorRoutine.word ||
            l.eventInstanceList != declared.eventInstanceList || l.eventInstanceCount != declared.eventInstanceCount ||
            l.reservedPointer != declared.reservedPointer || l.attributeList != nullptr || l.attributeCount != 0 ||
            l.classFlags != declared.classFlags)
            failure = "a field of the legacy record is wrong";
        else if (record.delegateList != declared.delegateList || record.delegateCount != declared.delegateCount ||
                 record.enumList != declared.enumList || record.enumCount != declared.enumCount)
            failure = "the words past the legacy layout changed";
        else if (run.requests != 1 + arrays)
            failure = "expected the block and " + std::to_string(arrays) + " arrays, got " +
                      std::to_string(run.requests) + " requests";
        else if (AllocLiveBlocks() != run.liveBefore + arrays)
            failure = "expected the block given back and the arrays kept";
    }
    for (const ListView& list : legacy)
        if (list.list != nullptr)
            FreeBlock(const_cast<void*>(list.list));
    return failure;
}

// The lines, the record and what the host received, against the reference.
inline std::string JudgeRegister(const RegisterCase& c, const RegisterRun& run, const ClassDefinition& record,
                                 testhost::TestHost& host)
{
    for (const std::string& line : host.lines) {
        if (line.rfind("Error: ", 0) != 0 && line.rfind("Warning: ", 0) != 0)
            return "a line that is neither an error nor a warning: " + line.substr(0, 80);
        if (line.size() > 4095)
            return "a line longer than 4095 characters";
    }
    const RegisterExpected x = ReferenceRegister(c);
    const std::size_t received = host.Registered().size();
    switch (x.kind) {
    case RegisterExpected::Refused:
        if (host.lines.size() != 1)
            return "expected one line for a registration that cannot start, got " + std::to_string(host.lines.size());
        if (received != 0 || run.requests != 0)
            return "a registration that cannot start went on";
        return FieldsOf(record) == FieldsOf(c.declared) ? "" : "the record of a refused registration changed";
    case RegisterExpected::Current:
        if (run.requests != 0)
            return "a current host's registration allocated";
        if (host.lines.size() != x.lines)
            return "expected " + std::to_string(x.lines) + " lines, got " + std::to_string(host.lines.size());
        if (FieldsOf(record) != FieldsOf(x.record))
            return "a current host's record changed beyond its version and size";
        if (received != (c.hasRegister ? 1u : 0u))
            return "received " + std::to_string(received) + " times";
        if (c.hasRegister && host.Registered()[0] != &record)
            return "the host received something other than the record";
        return "";
    case RegisterExpected::Legacy:
        break;
    }
    // An old host: the record is rewritten into the legacy layout, or, when a block could not
    // be had, left as declared and not handed over.
    if (run.failures > 0) {
        if (received != 0)
            return "a class whose conversion failed was handed over";
        if (FieldsOf(record) != FieldsOf(x.record))
            return "the record of a class whose conversion failed changed";
        if (AllocLiveBlocks() != run.liveBefore)
            return "a failed conversion left blocks behind";
        if (host.lines.size() < x.lines + 1 || host.lines.size() > x.lines + x.wrongPairs + 1)
            return "unexpected number of lines for a failed conversion: " + std::to_string(host.lines.size());
        const std::string& last = host.lines.back();
        if (last.rfind("Error: The class ", 0) != 0 ||
            (last.size() < 4095 && last.find(" could not be converted to the legacy layout and is not registered.") ==
                                       std::string::npos))
            return "the last line does not name the class that was not registered: " + last.substr(0, 80);
        return "";
    }
    if (host.lines.size() != x.lines + x.wrongPairs)
        return "expected " + std::to_string(x.lines + x.wrongPairs) + " lines, got " + std::to_string(host.lines.size());
    if (received != (c.hasRegister ? 1u : 0u) || (c.hasRegister && host.Registered()[0] != &record))
        return "an old host did not receive the record once";
    return JudgeLegacyRecord(c, x, run, record);
}

inline std::string CheckRegisterClass(const std::uint8_t* data, std::size_t size)
{
    const std::unique_ptr<RegisterCase> c = DecodeRegister(data, size);
    // The host's side: PluginRegisterClass or not, the records received, the lines written.
    testhost::TestHost host;
    testhost::ResetModuleState();
    struct Restore {
        ~Restore() { testhost::ResetModuleState(); }
    } restore;
    ClassDefinition record = c->declared;
    const RegisterRun run = RunRegister(*c, record, host);
    return JudgeRegister(*c, run, record, host);
}

} // namespace fuzzing
