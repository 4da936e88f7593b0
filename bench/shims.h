// The host side of the harness: a resolver over counting shims, one per entry point the
// module asks for, each as cheap as a call can be (count it, hand back a static handle), so
// that what is timed is the part's own work. The names are the module's own table's and, for the
// two start-up calls, the host model's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/host_api.h"
#include "frame/records.h"

namespace shims {

// The resolver handed to REALPluginMain.
void* Resolve(const char* name);
void SetHostVersion(double version);
// The host version that gives a definition version (9 or 13).
double HostVersionFor(int definitionVersion);

struct Tally {
    long calls[kHostEntryCount];
    long lookups;
    long stringsLive; // built and not yet released
    long objectsLive;
    std::int32_t pluginVersion; // what RegisterPluginVersion was given, -1 before
};
Tally& Current();
void Reset();

// How many records were handed to PluginRegisterClass since the last ClearRegistered, and
// the first 64 of them.
std::size_t RegisteredCount();
ClassDefinition* Registered(std::size_t index);
void ClearRegistered();

// A shim's own address, for the direct calls that the module's calls are measured against.
void* Shim(HostEntry entry);

} // namespace shims
