#include "shims.h"

#include <cstring>

#include "model/entry_names.h"
#include "model/host_versions.h"

// The handle types are opaque to the module; a cell of the harness stands behind each.
struct HostStringData {
    long references;
};
struct HostObjectData {
    long references;
};

namespace shims {
namespace {

double gVersion = plugin_host::kCurrentHostVersion;
Tally gTally;
constexpr std::size_t kMaxRecords = 64;
ClassDefinition* gRecords[kMaxRecords];
std::size_t gRecordCount = 0;
HostStringData gString;
HostObjectData gObject;

double GetRBVersion()
{
    return gVersion;
}

void RegisterPluginVersion(std::intptr_t version)
{
    gTally.pluginVersion = static_cast<std::int32_t>(version);
}

void RegisterClass(ClassDefinition* record)
{
    ++gTally.calls[kPluginRegisterClass];
    if (gRecordCount < kMaxRecords)
        gRecords[gRecordCount] = record;
    ++gRecordCount;
}

HostString BuildString(const void*, std::intptr_t)
{
    ++gTally.calls[kREALBuildString];
    ++gTally.stringsLive;
    return &gString;
}

HostString BuildStringWithEncoding(const void*, std::intptr_t, TextEncoding)
{
    ++gTally.calls[kREALBuildStringWithEncoding];
    ++gTally.stringsLive;
    return &gString;
}

HostString ConvertString(HostString, TextEncoding)
{
    ++gTally.calls[kREALConvertString];
    ++gTally.stringsLive;
    return &gString;
}

void SetStringEncoding(HostString, TextEncoding)
{
    ++gTally.calls[kREALSetStringEncoding];
}

void UnlockString(HostString)
{
    ++gTally.calls[kREALUnlockString];
    --gTally.stringsLive;
}

void UnlockObject(HostObject)
{
    ++gTally.calls[kREALUnlockObject];
    --gTally.objectsLive;
}

void RaiseException(HostObject)
{
    ++gTally.calls[kRuntimeRaiseException];
}

std::int32_t SetPropValueString(HostObject, const char*, HostString)
{
    ++gTally.calls[kREALSetPropValueString];
    return 1;
}

std::int32_t SetPropValueInteger(HostObject, const char*, std::intptr_t)
{
    ++gTally.calls[kREALSetPropValueInteger];
    return 1;
}

HostArray CreateArray(std::intptr_t, std::intptr_t)
{
    ++gTally.calls[kRuntimeArrayCreateSingleDimBoundedArray];
    ++gTally.objectsLive;
    return &gObject;
}

HostObject NewInstance(const char*)
{
    ++gTally.calls[kPluginNewInstance];
    ++gTally.objectsLive;
    return &gObject;
}

template <typename F>
void* Address(F* function)
{
    return reinterpret_cast<void*>(function);
}

// By the module's own entry numbers, so that the names are the module's table's.
void* ShimFor(unsigned entry)
{
    switch (entry) {
    case kPluginRegisterClass: return Address(&RegisterClass);
    case kREALBuildString: return Address(&BuildString);
    case kREALBuildStringWithEncoding: return Address(&BuildStringWithEncoding);
    case kREALConvertString: return Address(&ConvertString);
    case kREALSetStringEncoding: return Address(&SetStringEncoding);
    case kREALUnlockString: return Address(&UnlockString);
    case kREALUnlockObject: return Address(&UnlockObject);
    case kRuntimeRaiseException: return Address(&RaiseException);
    case kREALSetPropValueString: return Address(&SetPropValueString);
    case kREALSetPropValueInteger: return Address(&SetPropValueInteger);
    case kRuntimeArrayCreateSingleDimBoundedArray: return Address(&CreateArray);
    case kPluginNewInstance: return Address(&NewInstance);
    }
    return nullptr;
}

} // namespace

void* Resolve(const char* name)
{
    ++gTally.lookups;
    for (unsigned e = 0; e < kHostEntryCount; ++e) {
        const HostEntryName& row = kHostEntryNames[e];
        if (std::strcmp(row.name, name) == 0 || (row.fallback != nullptr && std::strcmp(row.fallback, name) == 0))
            return ShimFor(e);
    }
    // The two start-up entries, which the module asks for by name rather than through its table.
    using plugin_host::Entry;
    if (std::strcmp(name, plugin_host::EntryName(Entry::REALGetRBVersion)) == 0)
        return Address(&GetRBVersion);
    if (std::strcmp(name, plugin_host::EntryName(Entry::RegisterPluginVersion)) == 0)
        return Address(&RegisterPluginVersion);
    return nullptr;
}

void SetHostVersion(double version)
{
    gVersion = version;
}

double HostVersionFor(int definitionVersion)
{
    return definitionVersion >= 13 ? plugin_host::kCurrentHostVersion : plugin_host::kLegacyHostVersion;
}

Tally& Current()
{
    return gTally;
}

void Reset()
{
    gTally = Tally{};
    gTally.pluginVersion = -1;
}

std::size_t RegisteredCount()
{
    return gRecordCount;
}

ClassDefinition* Registered(std::size_t index)
{
    return index < gRecordCount && index < kMaxRecords ? gRecords[index] : nullptr;
}

void ClearRegistered()
{
    gRecordCount = 0;
}

void* Shim(HostEntry entry)
{
    return ShimFor(entry);
}

} // namespace shims
