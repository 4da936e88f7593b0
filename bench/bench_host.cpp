#include "bench_host.h"

#include <cstring>

// The handle types are opaque to the module; the host gives them a body of its own.
struct HostStringData {
    long references;
};
struct HostObjectData {
    long references;
};

namespace benchhost {
namespace {

double gVersion = 2019.0;
Tally gTally;
bool gLogging = false;
std::vector<Call> gLog;
LastArguments gLast;
std::vector<ClassDefinition*> gRegistered;
void (*gRegisterHook)(ClassDefinition*) = nullptr;

HostStringData gString;
HostObjectData gObject;
HostObjectData gArray;

inline void Note(Call call)
{
    ++gTally.calls[call];
    if (gLogging)
        gLog.push_back(call);
}

double GetRBVersion()
{
    Note(kREALGetRBVersion);
    return gVersion;
}

void RegisterPluginVersion(std::int32_t version)
{
    Note(kRegisterPluginVersion);
    gLast.definitionVersion = version;
}

void RegisterClass(ClassDefinition* record)
{
    Note(kPluginRegisterClass);
    gRegistered.push_back(record);
    if (gRegisterHook != nullptr)
        gRegisterHook(record);
}

HostString BuildStringWithEncoding(const void* data, std::int32_t count, TextEncoding encoding)
{
    Note(kREALBuildStringWithEncoding);
    gLast.buildData = data;
    gLast.buildCount = count;
    gLast.encoding = encoding;
    ++gString.references;
    ++gTally.stringsLive;
    return &gString;
}

HostString ConvertString(HostString, TextEncoding encoding)
{
    Note(kREALConvertString);
    gLast.encoding = encoding;
    ++gString.references;
    ++gTally.stringsLive;
    return &gString;
}

HostArray CreateArray(std::int32_t, std::int32_t)
{
    Note(kRuntimeArrayCreateSingleDimBoundedArray);
    ++gArray.references;
    ++gTally.objectsLive;
    return &gArray;
}

struct Entry {
    const char* name;
    void* address;
};

const Entry kEntries[] = {
    {"REALGetRBVersion", reinterpret_cast<void*>(&GetRBVersion)},
    {"RegisterPluginVersion", reinterpret_cast<void*>(&RegisterPluginVersion)},
    {"PluginRegisterClass", reinterpret_cast<void*>(&RegisterClass)},
    {"REALBuildString", reinterpret_cast<void*>(&BuildString)},
    {"REALBuildStringWithEncoding", reinterpret_cast<void*>(&BuildStringWithEncoding)},
    {"REALConvertString", reinterpret_cast<void*>(&ConvertString)},
    {"REALSetStringEncoding", reinterpret_cast<void*>(&SetStringEncoding)},
    {"REALUnlockString", reinterpret_cast<void*>(&UnlockString)},
    {"REALUnlockObject", reinterpret_cast<void*>(&UnlockObject)},
    {"RuntimeRaiseException", reinterpret_cast<void*>(&RaiseException)},
    {"REALSetPropValueString", reinterpret_cast<void*>(&SetPropValueString)},
    {"REALSetPropValueInteger", reinterpret_cast<void*>(&SetPropValueInteger)},
    {"RuntimeArrayCreateSingleDimBoundedArray", reinterpret_cast<void*>(&CreateArray)},
    {"PluginNewInstance", reinterpret_cast<void*>(&NewInstance)},
};

const char* const kNames[kCallCount] = {
    "REALGetRBVersion",
    "RegisterPluginVersion",
    "PluginRegisterClass",
    "REALBuildString",
    "REALBuildStringWithEncoding",
    "REALConvertString",
    "REALSetStringEncoding",
    "REALUnlockString",
    "REALUnlockObject",
    "RuntimeRaiseException",
    "REALSetPropValueString",
    "REALSetPropValueInteger",
    "RuntimeArrayCreateSingleDimBoundedArray",
    "PluginNewInstance",
};

} // namespace

const char* NameOf(Call call)
{
    return call < kCallCount ? kNames[call] : "?";
}

void* Resolve(const char* name)
{
    ++gTally.lookups;
    if (gVersion == 0.0 && std::strcmp(name, "REALGetRBVersion") == 0)
        return nullptr;
    for (const Entry& entry : kEntries)
        if (std::strcmp(entry.name, name) == 0)
            return entry.address;
    return nullptr;
}

void SetHostVersion(double version)
{
    gVersion = version;
}

double HostVersionFor(int definitionVersion)
{
    switch (definitionVersion) {
    case 13: return 2019.0;
    case 12: return 2013.03;
    case 11: return 2013.0;
    case 10: return 2012.0;
    default: return 2011.04;
    }
}

const Tally& Current()
{
    return gTally;
}

void Reset()
{
    gTally = Tally{};
    gLog.clear();
    gLast = LastArguments{};
}

void SetLogging(bool on)
{
    gLogging = on;
}

const std::vector<Call>& Log()
{
    return gLog;
}

const LastArguments& Last()
{
    return gLast;
}

const std::vector<ClassDefinition*>& Registered()
{
    return gRegistered;
}

void ClearRegistered()
{
    gRegistered.clear();
}

void SetRegisterHook(void (*hook)(ClassDefinition* record))
{
    gRegisterHook = hook;
}

void UnlockString(HostString string)
{
    Note(kREALUnlockString);
    --string->references;
    --gTally.stringsLive;
}

std::int32_t SetPropValueInteger(HostObject, const char* property, std::int32_t value)
{
    Note(kREALSetPropValueInteger);
    gLast.integerProperty = property;
    gLast.integerValue = value;
    return 1;
}

HostString BuildString(const void* data, std::int32_t count)
{
    Note(kREALBuildString);
    gLast.buildData = data;
    gLast.buildCount = count;
    ++gString.references;
    ++gTally.stringsLive;
    return &gString;
}

void SetStringEncoding(HostString, TextEncoding encoding)
{
    Note(kREALSetStringEncoding);
    gLast.encoding = encoding;
}

HostObject NewInstance(const char* className)
{
    Note(kPluginNewInstance);
    gLast.newInstanceClass = className;
    ++gObject.references;
    ++gTally.objectsLive;
    return &gObject;
}

std::int32_t SetPropValueString(HostObject, const char* property, HostString)
{
    Note(kREALSetPropValueString);
    gLast.stringProperty = property;
    return 1;
}

void RaiseException(HostObject)
{
    Note(kRuntimeRaiseException);
}

void UnlockObject(HostObject object)
{
    Note(kREALUnlockObject);
    --object->references;
    --gTally.objectsLive;
}

} // namespace benchhost
