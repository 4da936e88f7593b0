// The fourteen static class records as declared, so that a test or a fuzz check can run a
// real start-up in-process (which rewrites them) and put them back afterwards.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "catalogue/catalogue.h"
#include "frame/globals.h"
#include "frame/memory.h"
#include "frame/records.h"

namespace catalogue_state {

using Records = std::array<ClassDefinition, kCatalogueSize>;

// The records as they stood at the first call: before any start-up of the process.
inline const Records& Declared()
{
    static const Records declared = [] {
        Records records;
        for (std::size_t i = 0; i < kCatalogueSize; ++i)
            records[i] = *kCatalogue[i];
        return records;
    }();
    return declared;
}

// A record that start-up rewrote into the legacy layout says so in its first word.
inline bool IsLegacy(const ClassDefinition& record)
{
    return record.version == 9;
}

// The member arrays that a legacy record points to: start-up made them for the host and
// never gives them back.
inline std::vector<const void*> LegacyArraysOf(const ClassDefinition& record)
{
    std::vector<const void*> arrays;
    if (!IsLegacy(record))
        return arrays;
    const auto& l = reinterpret_cast<const LegacyClassDefinition&>(record);
    for (const void* list : {static_cast<const void*>(l.propertyList), static_cast<const void*>(l.methodList),
                             static_cast<const void*>(l.eventList), static_cast<const void*>(l.constantList),
                             static_cast<const void*>(l.sharedMethodList),
                             static_cast<const void*>(l.sharedPropertyList)})
        if (list != nullptr)
            arrays.push_back(list);
    return arrays;
}

inline long LegacyArraysHeld()
{
    long n = 0;
    for (const ClassDefinition* record : kCatalogue)
        n += static_cast<long>(LegacyArraysOf(*record).size());
    return n;
}

// The bytes of the fourteen records as they stand now.
inline std::vector<unsigned char> Bytes()
{
    std::vector<unsigned char> bytes(kCatalogueSize * sizeof(ClassDefinition));
    for (std::size_t i = 0; i < kCatalogueSize; ++i)
        std::memcpy(bytes.data() + i * sizeof(ClassDefinition), kCatalogue[i], sizeof(ClassDefinition));
    return bytes;
}

// Gives back the legacy arrays of a start-up and puts every record back as declared.
inline void Restore()
{
    const Records& declared = Declared();
    for (std::size_t i = 0; i < kCatalogueSize; ++i) {
        for (const void* array : LegacyArraysOf(*kCatalogue[i]))
            FreeBlock(const_cast<void*>(array));
        *kCatalogue[i] = declared[i];
    }
}

// The number of lists with entries, which is the number of blocks the legacy conversion asks
// for besides the record itself.
inline int ListsWithEntries(const ClassDefinition& c)
{
    return (c.propertyCount != 0) + (c.methodCount != 0) + (c.eventCount != 0) + (c.constantCount != 0) +
           (c.sharedMethodCount != 0) + (c.sharedPropertyCount != 0);
}

// Everything a later call of REALPluginMain could disturb: the records, the globals start-up
// sets, and the heap.
struct Observed {
    std::vector<unsigned char> records;
    HostResolver resolver;
    std::uint64_t hostVersionBits;
    std::int32_t definitionVersion;
    const char* partName;
    long liveBlocks;

    bool operator==(const Observed&) const = default;
};

inline Observed Observe()
{
    std::uint64_t bits;
    std::memcpy(&bits, &gHostVersion, sizeof bits);
    return {Bytes(), gResolver, bits, gDefinitionVersion, gpartname, AllocLiveBlocks()};
}

} // namespace catalogue_state
