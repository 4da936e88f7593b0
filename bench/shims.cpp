#include "shims.h"

#include <optional>

#include "frame/host_types.h"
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

using plugin_host::Entry;

double gVersion = plugin_host::kCurrentHostVersion;
Tally gTally;

long& Count(Entry entry)
{
    return gTally.calls[static_cast<std::size_t>(entry)];
}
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
    gTally.plugin_version = static_cast<std::int32_t>(version);
}

void RegisterClass(ClassDefinition* record)
{
    ++Count(Entry::PluginRegisterClass);
    if (gRecordCount < kMaxRecords)
        gRecords[gRecordCount] = record;
    ++gRecordCount;
}

HostString BuildString(const void*, std::intptr_t)
{
    ++Count(Entry::REALBuildString);
    ++gTally.strings_live;
    return &gString;
}

HostString BuildStringWithEncoding(const void*, std::intptr_t, TextEncoding)
{
    ++Count(Entry::REALBuildStringWithEncoding);
    ++gTally.strings_live;
    return &gString;
}

HostString ConvertString(HostString, TextEncoding)
{
    ++Count(Entry::REALConvertString);
    ++gTally.strings_live;
    return &gString;
}

void SetStringEncoding(HostString, TextEncoding)
{
    ++Count(Entry::REALSetStringEncoding);
}

void UnlockString(HostString)
{
    ++Count(Entry::REALUnlockString);
    --gTally.strings_live;
}

void UnlockObject(HostObject)
{
    ++Count(Entry::REALUnlockObject);
    --gTally.objects_live;
}

void RaiseException(HostObject)
{
    ++Count(Entry::RuntimeRaiseException);
}

std::int32_t SetPropValueString(HostObject, const char*, HostString)
{
    ++Count(Entry::REALSetPropValueString);
    return 1;
}

std::int32_t SetPropValueInteger(HostObject, const char*, std::intptr_t)
{
    ++Count(Entry::REALSetPropValueInteger);
    return 1;
}

HostArray CreateArray(std::intptr_t, std::intptr_t)
{
    ++Count(Entry::RuntimeArrayCreateSingleDimBoundedArray);
    ++gTally.objects_live;
    return &gObject;
}

HostObject NewInstance(const char*)
{
    ++Count(Entry::PluginNewInstance);
    ++gTally.objects_live;
    return &gObject;
}

template <typename F>
void* Address(F* function)
{
    return reinterpret_cast<void*>(function);
}

// A shim for every entry point of the host model: the switch names each (the compiler warns of
// one left out). The older name of the integer setter is the same setter, counted as one.
void* ShimFor(Entry entry)
{
    switch (entry) {
    case Entry::REALGetRBVersion: return Address(&GetRBVersion);
    case Entry::RegisterPluginVersion: return Address(&RegisterPluginVersion);
    case Entry::PluginRegisterClass: return Address(&RegisterClass);
    case Entry::REALBuildString: return Address(&BuildString);
    case Entry::REALBuildStringWithEncoding: return Address(&BuildStringWithEncoding);
    case Entry::REALConvertString: return Address(&ConvertString);
    case Entry::REALSetStringEncoding: return Address(&SetStringEncoding);
    case Entry::REALUnlockString: return Address(&UnlockString);
    case Entry::REALUnlockObject: return Address(&UnlockObject);
    case Entry::RuntimeRaiseException: return Address(&RaiseException);
    case Entry::REALSetPropValueString: return Address(&SetPropValueString);
    case Entry::REALSetPropValueInteger:
    case Entry::REALSetPropValueInt: return Address(&SetPropValueInteger);
    case Entry::RuntimeArrayCreateSingleDimBoundedArray: return Address(&CreateArray);
    case Entry::PluginNewInstance: return Address(&NewInstance);
    }
    return nullptr;
}

} // namespace

void* Resolve(const char* name)
{
    ++gTally.lookups;
    const std::optional<Entry> entry = plugin_host::EntryNamed(name);
    return entry ? ShimFor(*entry) : nullptr;
}

void SetHostVersion(double version)
{
    gVersion = version;
}

double HostVersionFor(int definition_version)
{
    return definition_version >= 13 ? plugin_host::kCurrentHostVersion : plugin_host::kLegacyHostVersion;
}

Tally& Current()
{
    return gTally;
}

void Reset()
{
    gTally = Tally{};
    gTally.plugin_version = -1;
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
    // Only the count is reset; the old pointers stay in the array but Registered no longer returns
    // them.
    gRecordCount = 0;
}

void* Shim(Entry entry)
{
    return ShimFor(entry);
}

} // namespace shims
