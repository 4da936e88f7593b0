/*
 * Rebuilds a class record in the shorter layout that old hosts read. ConvertToLegacyLayout
 * allocates the class block, then sends six member lists through ConvertList, the matching Fix
 * function and LegacyCopyOf, which allocates one array per non-empty list and fills it with
 * ToLegacy. Texts, routines and other pointers are copied as pointers, so the source record must
 * outlive the result. Either the whole class is converted or everything allocated on the way is
 * released and null comes back.
 */
#include "frame/legacy.h"

#include "frame/globals.h"
#include "frame/memory.h"
#include "frame/report.h"

namespace {

// The ToLegacy overloads name each field rather than copying bytes, because the two layouts differ
// in size; overload resolution picks the right one inside LegacyCopyOf.
LegacyPropertyDefinition ToLegacy(const PropertyDefinition& p)
{
    return {.reservedPointer = p.reservedPointer, .name = p.name, .type = p.type, .flags = p.flags,
            .getter = p.getter, .setter = p.setter, .variableOffset = p.variableOffset, .editor = p.editor,
            .enumCount = p.enumCount, .enumList = p.enumList};
}

LegacyMethodDefinition ToLegacy(const MethodDefinition& m)
{
    return {.function = m.function, .setter = m.setter, .declaration = m.declaration, .flags = m.flags};
}

LegacyConstantDefinition ToLegacy(const ConstantDefinition& c)
{
    return {.declaration = c.declaration, .reservedWord1 = c.reservedWord1, .reservedWord2 = c.reservedWord2};
}

LegacyEventDefinition ToLegacy(const EventDefinition& e)
{
    return {.declaration = e.declaration, .reservedWord = e.reservedWord};
}

template <typename Legacy, typename Current>
const Legacy* LegacyCopyOf(const char* functionName, const Current* list, RecordCount count)
{
    // Null with count 0 is how a class declares that it has no such list, so it passes without a
    // report line.
    if (count == 0 && list == nullptr)
        return nullptr;
    // Just one half of the pair is missing here, for example a list with count 0.
    if (count == 0 || list == nullptr) {
        ReportError("Error: %s called with wrong parameters: %p %d", functionName, static_cast<const void*>(list),
                    AsLineInt(count));
        return nullptr;
    }
    // The size in 64 bits; a 64-bit count too large for that asks for a size no block has.
    const std::uint64_t records = count;
    const std::int64_t bytes = records > static_cast<std::uint64_t>(INT64_MAX) / sizeof(Legacy)
                                   ? INT64_MAX
                                   : static_cast<std::int64_t>(records * sizeof(Legacy));
    auto* out = static_cast<Legacy*>(AllocZeroed(bytes));
    if (out == nullptr)
        return nullptr;
    // Rows keep their order and number: row 0 of the source becomes row 0 of the legacy array.
    for (RecordCount i = 0; i < count; ++i)
        out[i] = ToLegacy(list[i]);
    return out;
}

// Converts one list into its legacy field; false when a list with entries got no array (as
// opposed to an empty list or a wrong pair, which stay null as declared).
template <typename Legacy, typename Current>
bool ConvertList(const Legacy* (*fix)(const Current*, RecordCount), const Current* list, RecordCount count,
                 const Legacy*& legacyList, RecordCount& legacyCount)
{
    // The count is stored before the outcome is known; after a failure that does no harm, since
    // the caller frees the whole block.
    legacyCount = count;
    legacyList = fix(list, count);
    // For 12 methods, a null array gives false and stops the conversion; for a null list with
    // count 0 the same null gives true.
    return legacyList != nullptr || list == nullptr || count == 0;
}

void Release(const void* array)
{
    if (array != nullptr)
        FreeBlock(const_cast<void*>(array));
}

} // namespace

// The name passed on by each Fix function is used only in the report line, where it tells which
// kind of list was wrong.
const LegacyPropertyDefinition* FixProperties(const PropertyDefinition* list, RecordCount count)
{
    return LegacyCopyOf<LegacyPropertyDefinition>("FixProperties", list, count);
}

const LegacyMethodDefinition* FixMethods(const MethodDefinition* list, RecordCount count)
{
    return LegacyCopyOf<LegacyMethodDefinition>("FixMethods", list, count);
}

const LegacyConstantDefinition* FixConstants(const ConstantDefinition* list, RecordCount count)
{
    return LegacyCopyOf<LegacyConstantDefinition>("FixConstants", list, count);
}

const LegacyEventDefinition* FixEvents(const EventDefinition* list, RecordCount count)
{
    return LegacyCopyOf<LegacyEventDefinition>("FixEvents", list, count);
}

LegacyClassDefinition* ConvertToLegacyLayout(const ClassDefinition* record)
{
    auto* legacy = static_cast<LegacyClassDefinition*>(AllocZeroed(sizeof(LegacyClassDefinition)));
    if (legacy == nullptr)
        return nullptr;

    // The version is the one worked out for the running host, not the record's own, which the
    // catalogue tables set to kCurrentREALControlVersion.
    legacy->version = gDefinitionVersion;
    legacy->name = record->name;
    legacy->superclassName = record->superclassName;
    legacy->dataSize = record->dataSize;
    legacy->forSystemUse = record->forSystemUse;
    legacy->constructorRoutine = record->constructorRoutine;
    legacy->destructorRoutine = record->destructorRoutine;

    // Converted in this order, which is the order of the allocations and of the lines. The
    // first list whose array cannot be had ends the conversion: an old host must never get a
    // null list with entries because our own allocation failed.
    const ClassDefinition& r = *record;
    LegacyClassDefinition& l = *legacy;
    // The && chain stops at the first failure, so later lists are not attempted and their pointers
    // stay null from the zeroed block. If the events fail, for instance, only the property and
    // method arrays can exist.
    const bool converted =
        ConvertList(FixProperties, r.propertyList, r.propertyCount, l.propertyList, l.propertyCount) &&
        ConvertList(FixMethods, r.methodList, r.methodCount, l.methodList, l.methodCount) &&
        ConvertList(FixEvents, r.eventList, r.eventCount, l.eventList, l.eventCount) &&
        ConvertList(FixConstants, r.constantList, r.constantCount, l.constantList, l.constantCount) &&
        ConvertList(FixMethods, r.sharedMethodList, r.sharedMethodCount, l.sharedMethodList, l.sharedMethodCount) &&
        ConvertList(FixProperties, r.sharedPropertyList, r.sharedPropertyCount, l.sharedPropertyList,
                    l.sharedPropertyCount);
    if (!converted) {
        // Release skips null, so all six fields can be passed whatever step failed. The arrays go
        // before the block, because their addresses are read from it.
        Release(legacy->propertyList);
        Release(legacy->methodList);
        Release(legacy->eventList);
        Release(legacy->constantList);
        Release(legacy->sharedMethodList);
        Release(legacy->sharedPropertyList);
        FreeBlock(legacy);
        return nullptr;
    }

    // The event instance list is handed over as it stands, without a legacy copy, so both records
    // point to the same entries.
    legacy->eventInstanceList = record->eventInstanceList;
    legacy->eventInstanceCount = record->eventInstanceCount;
    legacy->reservedPointer = record->reservedPointer;
    legacy->classFlags = record->classFlags;
    legacy->attributeList = nullptr;
    legacy->attributeCount = 0;
    return legacy;
}
