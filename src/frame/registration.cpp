#include "frame/registration.h"

#include <cstring>

#include "frame/globals.h"
#include "frame/host_api.h"
#include "frame/legacy.h"
#include "frame/memory.h"
#include "frame/report.h"

namespace {

// Twice the width of a record word, for sums that must not wrap around.
#if UINTPTR_MAX == 0xFFFFFFFFu
using DoubleWord = std::int64_t;
using UnsignedDoubleWord = std::uint64_t;
#else
__extension__ using DoubleWord = __int128;
__extension__ using UnsignedDoubleWord = unsigned __int128;
#endif

// A list is a pointer and a count: both zero, or both set.
bool WrongPair(const void* list, RecordCount count)
{
    return (count != 0) != (list != nullptr);
}

// Ignores ASCII case by lowering the letters of name; the constant is already lower case. name
// must not be null, so the caller tests that first.
bool IsRuntimeException(const char* name)
{
    static constexpr char kRuntimeException[] = "runtimeexception";
    std::size_t i = 0;
    for (; name[i] != '\0' && kRuntimeException[i] != '\0'; ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != kRuntimeException[i])
            return false;
    }
    // The loop also stops when one text is merely the start of the other, so both must have ended
    // here. "RuntimeExceptionX" leaves it at index 16 with an X remaining and is refused.
    return name[i] == '\0' && kRuntimeException[i] == '\0';
}

bool IsVariableAccess(Routine routine)
{
    return routine.word == kVariableAccess;
}

void CheckClassFields(const ClassDefinition& c)
{
    const char* name = c.name;
    if (c.version != kCurrentREALControlVersion)
        ReportError("Error: The class %s has the wrong kCurrentREALControlVersion: %d vs. %d", name,
                    AsLineInt(c.version), AsLineInt(kCurrentREALControlVersion));
    if (name == nullptr)
        ReportError("Error: A class without name.");
    if (c.forSystemUse != 0)
        ReportError("Error: The class %s has the wrong forSystemUse value: %d", name, AsLineInt(c.forSystemUse));
    if (WrongPair(c.propertyList, c.propertyCount))
        ReportError("Error: The class %s has the wrong propertyCount value: %d", name, AsLineInt(c.propertyCount));
    if (WrongPair(c.methodList, c.methodCount))
        ReportError("Error: The class %s has the wrong methodCount value: %d", name, AsLineInt(c.methodCount));
    if (WrongPair(c.eventList, c.eventCount))
        ReportError("Error: The class %s has the wrong eventCount value: %d", name, AsLineInt(c.eventCount));
    if (WrongPair(c.eventInstanceList, c.eventInstanceCount))
        ReportError("Error: The class %s has the wrong eventInstanceCount value: %d", name,
                    AsLineInt(c.eventInstanceCount));
    if (WrongPair(c.constantList, c.constantCount))
        ReportError("Error: The class %s has the wrong constantCount value: %d", name, AsLineInt(c.constantCount));
    if (WrongPair(c.sharedPropertyList, c.sharedPropertyCount))
        // The host's text, typo included: keep it exactly as it is.
        ReportError("Error: The class %s has the wrong sharedPropertyCounttionCount value: %d", name,
                    AsLineInt(c.sharedPropertyCount));
    if (WrongPair(c.sharedMethodList, c.sharedMethodCount))
        ReportError("Error: The class %s has the wrong sharedMethodCount value: %d", name,
                    AsLineInt(c.sharedMethodCount));
    if (WrongPair(c.attributeList, c.attributeCount))
        ReportError("Error: The class %s has the wrong attributeCount value: %d", name, AsLineInt(c.attributeCount));
    if (WrongPair(c.delegateList, c.delegateCount))
        ReportError("Error: The class %s has the wrong delegateCount value: %d", name, AsLineInt(c.delegateCount));
    if (WrongPair(c.enumList, c.enumCount))
        ReportError("Error: The class %s has the wrong enumCount value: %d", name, AsLineInt(c.enumCount));
    if (WrongPair(c.attributeList, c.attributeCount))
        ReportError("Error: The class extension %s has wrong attributes: %d", name, AsLineInt(c.attributeCount));
    if (c.superclassName != nullptr && c.dataSize != 0 && !IsRuntimeException(c.superclassName))
        ReportError("Warning: The subclass %s of %s has data size: %d", name, c.superclassName,
                    AsLineInt(c.dataSize));
}

void CheckVariableOffsets(const ClassDefinition& c)
{
    if (c.propertyList == nullptr)
        return;
    for (RecordCount i = 0; i < c.propertyCount; ++i) {
        const PropertyDefinition& p = c.propertyList[i];
        if (!IsVariableAccess(p.getter) && !IsVariableAccess(p.setter))
            continue;
        // Exact: a signed offset near the top of its range must not wrap around.
        const DoubleWord end = static_cast<DoubleWord>(p.variableOffset) + 4;
        if (end > static_cast<DoubleWord>(c.dataSize))
            ReportError("Error: Offset for variable too big: %s.%s %d %d", c.name, p.name, AsLineInt(p.variableOffset),
                        AsLineInt(c.dataSize));
    }
}

// Up to the next multiple of 16. A size within 15 of the limit of its word has no such
// multiple and keeps the largest one instead of wrapping around to 0.
RecordCount RoundedDataSize(RecordCount size)
{
    constexpr RecordCount kLargest = ~RecordCount{15};
    // Adding 15 and clearing the low four bits turns 1 into 16 and 17 into 32, and leaves 0 and 16
    // alone. The mask needs the double width too: a narrower one would clear the carry and give 0
    // for sizes near the limit.
    const UnsignedDoubleWord rounded = (static_cast<UnsignedDoubleWord>(size) + 15) & ~UnsignedDoubleWord{15};
    // With 32-bit words, 0xFFFFFFF5 rounds to 0x100000000, which no longer fits, so 0xFFFFFFF0 is
    // returned.
    return rounded > kLargest ? kLargest : static_cast<RecordCount>(rounded);
}

// A host whose PluginRegisterClass throws counts as one that lacks it: that class is not
// received and registration goes on with the next.
void Register(ClassDefinition* record) noexcept
{
    try {
        PluginRegisterClass(record);
    } catch (...) {
    }
}

void HandOver(ClassDefinition* record)
{
    // From definition version 10 on the record keeps its declared layout, and only its version
    // word is overwritten, with the host's own number.
    if (gDefinitionVersion >= 10) {
        record->version = gDefinitionVersion;
        Register(record);
        return;
    }
    // The temporary legacy record, given back on every exit.
    const ScopedBlock<LegacyClassDefinition> legacy(ConvertToLegacyLayout(record));
    if (legacy.get() == nullptr) {
        // Out of memory: the record stays as declared and an old host gets no half-converted class.
        ReportError("Error: The class %s could not be converted to the legacy layout and is not registered.",
                    record->name);
        return;
    }
    // The host always receives the static record; words past the legacy layout keep their
    // values. The new member arrays now belong to the record, whatever the host does with it.
    std::memcpy(static_cast<void*>(record), legacy.get(), sizeof(LegacyClassDefinition));
    Register(record);
}

} // namespace

void CheckAttributes(const char* ownerName, const char* memberName, const Attribute* list, RecordCount count)
{
    if (list == nullptr)
        return;
    for (RecordCount i = 0; i < count; ++i) {
        if (list[i].name == nullptr)
            ReportError("Error: %s.%s has an attribute without name! Index: %d", ownerName, memberName, AsLineInt(i));
        if (list[i].value == nullptr)
            ReportError("Error: %s.%s has an attribute without value! Name: %s Index: %d", ownerName, memberName,
                        list[i].name, AsLineInt(i));
    }
}

// The four checks of member lists below keep a loop each: one loop over the four kinds, as a
// template with the checks as a function object, reads the same but changes the code the
// compiler makes of it (the x86-64 Linux part came out other bytes), and the parts stay as they
// ship. Each line is a literal of its own, so that the compiler checks it against its
// arguments.
void CheckMethods(const char* className, const MethodDefinition* list, RecordCount count)
{
    if (list == nullptr)
        return;
    for (RecordCount i = 0; i < count; ++i) {
        const MethodDefinition& m = list[i];
        if (m.function.IsNull())
            ReportError("Error: The method %s.%s has nil function.", className, m.declaration);
        if (m.declaration == nullptr)
            ReportError("Error: The method %s.%d has nil declaration.", className, AsLineInt(i));
        if (WrongPair(m.attributeList, m.attributeCount))
            ReportError("Error: The method %s.%s has the wrong attributeCount value: %d", className, m.declaration,
                        AsLineInt(m.attributeCount));
        CheckAttributes(className, m.declaration, m.attributeList, m.attributeCount);
    }
}

void CheckProperties(const char* className, const PropertyDefinition* list, RecordCount count)
{
    if (list == nullptr)
        return;
    for (RecordCount i = 0; i < count; ++i) {
        const PropertyDefinition& p = list[i];
        if (p.getter.IsNull())
            ReportError("Error: The property %s.%s has nil getter.", className, p.name);
        if (p.name == nullptr)
            ReportError("Error: The property %s.%d has nil name.", className, AsLineInt(i));
        if (p.type == nullptr)
            ReportError("Error: The property %s.%d has nil type.", className, AsLineInt(i));
        if (p.editor != nullptr)
            ReportError("Error: The property %s.%s has editor.", className, p.name);
        if (WrongPair(p.enumList, p.enumCount))
            ReportError("Error: The property %s.%s has wrong enumCount: %d", className, p.name, AsLineInt(p.enumCount));
        if (WrongPair(p.attributeList, p.attributeCount))
            ReportError("Error: The property %s.%s has attributes: %d", className, p.name, AsLineInt(p.attributeCount));
        CheckAttributes(className, p.name, p.attributeList, p.attributeCount);
    }
}

void CheckConstants(const char* className, const ConstantDefinition* list, RecordCount count)
{
    if (list == nullptr)
        return;
    for (RecordCount i = 0; i < count; ++i) {
        const ConstantDefinition& c = list[i];
        if (c.declaration == nullptr)
            ReportError("Error: The constant %s.%d has nil declaration.", className, AsLineInt(i));
        if (WrongPair(c.attributeList, c.attributeCount))
            ReportError("Error: The constant %s.%s has the wrong attributeCount value: %d", className, c.declaration,
                        AsLineInt(c.attributeCount));
        CheckAttributes(className, c.declaration, c.attributeList, c.attributeCount);
    }
}

void CheckEvents(const char* className, const EventDefinition* list, RecordCount count)
{
    if (list == nullptr)
        return;
    for (RecordCount i = 0; i < count; ++i) {
        const EventDefinition& e = list[i];
        if (e.declaration == nullptr)
            ReportError("Error: The event %s.%d has nil declaration.", className, AsLineInt(i));
        if (WrongPair(e.attributeList, e.attributeCount))
            ReportError("Error: The event %s.%s has the wrong attributeCount value: %d", className, e.declaration,
                        AsLineInt(e.attributeCount));
        CheckAttributes(className, e.declaration, e.attributeList, e.attributeCount);
    }
}

void RegisterClassChecked(ClassDefinition* record)
{
    if (record == nullptr) {
        ReportError("Error: A class registered is nil.");
        return;
    }
    // This must follow the null test, since the line reads the record's name. Without gpartname
    // the class is neither checked nor registered.
    if (gpartname == nullptr) {
        ReportError("Error: gpartname is nil!? %s", record->name);
        return;
    }

    const ClassDefinition& c = *record;
    CheckClassFields(c);
    // These attributes belong to the class itself, so the owner is left empty and a line for a
    // class Foo begins "Error: .Foo has an attribute".
    CheckAttributes("", c.name, c.attributeList, c.attributeCount);
    CheckMethods(c.name, c.methodList, c.methodCount);
    CheckProperties(c.name, c.propertyList, c.propertyCount);
    CheckConstants(c.name, c.constantList, c.constantCount);
    CheckEvents(c.name, c.eventList, c.eventCount);
    // Has to run before the rounding below. With a declared size of 20, a variable at offset 24
    // ends at 28 and is reported; against the rounded size of 32 it would pass.
    CheckVariableOffsets(c);

    // Stored in the record itself, so both paths of HandOver start from the rounded size. Rounding
    // again changes nothing: 32 stays 32.
    record->dataSize = RoundedDataSize(record->dataSize);
    HandOver(record);
}
