// A class record's fields as the tests compare them.
#pragma once

#include <cstdint>
#include <vector>

#include "frame/records.h"

namespace testhost {

// The 29 fields of a class record in order, for comparisons that padding cannot disturb.
inline std::vector<std::uintptr_t> FieldsOf(const ClassDefinition& c)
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

} // namespace testhost
