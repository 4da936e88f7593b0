// Counting shims for the benchmarks: not a host, but the cheapest answer a call can get, so
// that what is timed is the module's own work. Each shim counts its call and remembers what it
// was given; strings, objects and arrays are handles to a few static cells with reference
// counts. The shims are the module's own entries (frame/host_api.h, kHostEntryNames), found by
// the names of its table, and the two start-up calls, found by the host model's names.
#pragma once

#include <cstdint>
#include <vector>

#include "frame/host_api.h"
#include "frame/records.h"

namespace benchhost {

// A cached entry of the module (HostEntry), or one of the two start-up calls.
using Call = unsigned;
inline constexpr Call kGetVersion = kHostEntryCount;
inline constexpr Call kRegisterVersion = kHostEntryCount + 1;
inline constexpr Call kCallCount = kHostEntryCount + 2;

const char* NameOf(Call call);

// The resolver handed to the module. Answers null for the version call when the host version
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
