// A minimal host for the benchmarks: a resolver over the entry points the module asks for,
// each of which does as little as a host could (count, and remember what it was given), so
// that what is timed is the module's own work. Strings, objects and arrays are handles to a
// few static cells with reference counts.
#pragma once

#include <cstdint>
#include <vector>

#include "frame/records.h"

namespace benchhost {

enum Call : unsigned {
    kREALGetRBVersion,
    kRegisterPluginVersion,
    kPluginRegisterClass,
    kREALBuildString,
    kREALBuildStringWithEncoding,
    kREALConvertString,
    kREALSetStringEncoding,
    kREALUnlockString,
    kREALUnlockObject,
    kRuntimeRaiseException,
    kREALSetPropValueString,
    kREALSetPropValueInteger,
    kRuntimeArrayCreateSingleDimBoundedArray,
    kPluginNewInstance,
    kCallCount
};

const char* NameOf(Call call);

// The resolver handed to the module. Answers null for REALGetRBVersion when the host version
// is 0.0, as a host that reports no version.
void* Resolve(const char* name);

void SetHostVersion(double version);
// The host version that gives a definition version (9 to 13).
double HostVersionFor(int definitionVersion);

// Calls made, per entry point, and resolver look-ups, since the last Reset.
struct Tally {
    long calls[kCallCount];
    long lookups;
    long stringsLive; // built and not yet released
    long objectsLive;
};
const Tally& Current();
void Reset();

// With logging on, every call is also appended to Log() in order.
void SetLogging(bool on);
const std::vector<Call>& Log();

// What the last calls were given.
struct LastArguments {
    const void* buildData;
    std::int32_t buildCount;
    TextEncoding encoding;
    const char* newInstanceClass;
    const char* stringProperty;
    const char* integerProperty;
    std::int32_t integerValue;
    std::int32_t definitionVersion;
};
const LastArguments& Last();

// Every record handed to PluginRegisterClass since the last ClearRegistered, in order.
const std::vector<ClassDefinition*>& Registered();
void ClearRegistered();
// Called from PluginRegisterClass with the record, when set.
void SetRegisterHook(void (*hook)(ClassDefinition* record));

// The host functions themselves, for the direct calls the cached ones are measured against.
void UnlockString(HostString string);
std::int32_t SetPropValueInteger(HostObject object, const char* property, std::int32_t value);
HostString BuildString(const void* data, std::int32_t count);
void SetStringEncoding(HostString string, TextEncoding encoding);
HostObject NewInstance(const char* className);
std::int32_t SetPropValueString(HostObject object, const char* property, HostString value);
void RaiseException(HostObject exception);
void UnlockObject(HostObject object);

} // namespace benchhost
