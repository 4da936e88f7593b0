/*
 * Stands in for the host by answering calls from static cells. Resolve turns a name into a shim's
 * address; the module then calls the shim, which goes through Note to raise the tally and, if
 * asked, the log, and leaves its arguments in gLast. The state is plain globals without locks, so
 * use it from one thread. Reset starts a new measurement but keeps the version, the logging
 * switch, the hook, the registered list and the cells' own reference counts.
 */
#include "bench_host.h"

#include <cstring>
#include <optional>

#include "host_model.h"

// The handle types are opaque to the module; the host gives them a body of its own.
struct HostStringData {
    // Nothing is freed at zero, and the count may go below it: a benchmark can build one string
    // and unlock it on each pass.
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
// Holds the pointers it was given, not copies, so read it while the caller's data still exists.
LastArguments gLast;
std::vector<ClassDefinition*> gRegistered;
void (*gRegisterHook)(ClassDefinition*) = nullptr;

// One cell serves all handles of its kind, so two built strings have the same address and cannot
// be told apart.
HostStringData gString;
HostObjectData gObject;
HostObjectData gArray;

inline void Note(Call call)
{
    // The index is not checked: call must be below kCallCount.
    ++gTally.calls[call];
    if (gLogging)
        gLog.push_back(call);
}

double GetRBVersion()
{
    Note(kGetVersion);
    return gVersion;
}

void RegisterPluginVersion(std::int32_t version)
{
    Note(kRegisterVersion);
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

// The input handle is not released, so a build followed by a conversion leaves two strings live
// and needs two unlocks.
HostString ConvertString(HostString, TextEncoding encoding)
{
    Note(kREALConvertString);
    gLast.encoding = encoding;
    ++gString.references;
    ++gTally.stringsLive;
    return &gString;
}

// Arrays have their own cell but share objectsLive with objects.
HostArray CreateArray(std::int32_t, std::int32_t)
{
    Note(kRuntimeArrayCreateSingleDimBoundedArray);
    ++gArray.references;
    ++gTally.objectsLive;
    return &gArray;
}

// The shim of each cached entry of the module; the compiler names any entry left out.
void* ShimOf(HostEntry entry)
{
    switch (entry) {
    case kPluginRegisterClass: return reinterpret_cast<void*>(&RegisterClass);
    case kREALBuildString: return reinterpret_cast<void*>(&BuildString);
    case kREALBuildStringWithEncoding: return reinterpret_cast<void*>(&BuildStringWithEncoding);
    case kREALConvertString: return reinterpret_cast<void*>(&ConvertString);
    case kREALSetStringEncoding: return reinterpret_cast<void*>(&SetStringEncoding);
    case kREALUnlockString: return reinterpret_cast<void*>(&UnlockString);
    case kREALUnlockObject: return reinterpret_cast<void*>(&UnlockObject);
    case kRuntimeRaiseException: return reinterpret_cast<void*>(&RaiseException);
    case kREALSetPropValueString: return reinterpret_cast<void*>(&SetPropValueString);
    case kREALSetPropValueInteger: return reinterpret_cast<void*>(&SetPropValueInteger);
    case kRuntimeArrayCreateSingleDimBoundedArray: return reinterpret_cast<void*>(&CreateArray);
    case kPluginNewInstance: return reinterpret_cast<void*>(&NewInstance);
    case kHostEntryCount: break;
    }
    return nullptr;
}

} // namespace

const char* NameOf(Call call)
{
    // The test is strict because kGetVersion has the value kHostEntryCount itself, one past the
    // table.
    if (call < kHostEntryCount)
        return kHostEntryNames[call].name;
    if (call == kGetVersion)
        return plugin_host::EntryName(plugin_host::Entry::REALGetRBVersion);
    if (call == kRegisterVersion)
        return plugin_host::EntryName(plugin_host::Entry::RegisterPluginVersion);
    return "?";
}

void* Resolve(const char* name)
{
    // Failed look-ups count too.
    ++gTally.lookups;
    for (unsigned i = 0; i < kHostEntryCount; ++i) {
        const HostEntryName& row = kHostEntryNames[i];
        // A row without a second name has a null fallback, which must be tested before strcmp.
        // Both names lead to the same shim.
        if (std::strcmp(row.name, name) == 0 || (row.fallback != nullptr && std::strcmp(row.fallback, name) == 0))
            return ShimOf(static_cast<HostEntry>(i));
    }
    const std::optional<plugin_host::Entry> startup = plugin_host::EntryNamed(name);
    // An unknown name gives an empty optional, which equals neither entry and ends at the null
    // below. The version is tested at look-up time, so set it before the module resolves.
    if (startup == plugin_host::Entry::REALGetRBVersion)
        return gVersion == 0.0 ? nullptr : reinterpret_cast<void*>(&GetRBVersion);
    if (startup == plugin_host::Entry::RegisterPluginVersion)
        return reinterpret_cast<void*>(&RegisterPluginVersion);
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
    // Takes 9, and also any number not listed above.
    default: return 2011.04;
    }
}

const Tally& Current()
{
    return gTally;
}

void Reset()
{
    // Release strings and objects before this: one built earlier and unlocked afterwards takes its
    // live count to -1.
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

// The records are the caller's own; clear the list before they go out of scope.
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
    // The low byte is non-zero, so a caller that tests just those 8 bits reads success.
    return 1;
}

// Leaves gLast.encoding alone; with this entry the encoding arrives through SetStringEncoding.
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

// Returns like an ordinary call and releases nothing, so the caller still has to unlock the
// exception.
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
