// The host side of the harness: a resolver over counting shims, one per entry point the
// module asks for, each as cheap as a call can be (count it, hand back a static handle), so
// that what is timed is the part's own work. The entry points are the host model's
// (model/entry_names.h), by name; the records are read with the module's own layout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/records.h"
#include "model/entry_names.h"

namespace shims {

// The resolver handed to REALPluginMain.
void* Resolve(const char* name);
void SetHostVersion(double version);
// The host version that gives a definition version (9 or 13).
double HostVersionFor(int definition_version);

struct Tally {
    long calls[plugin_host::kEntryCount]; // by plugin_host::Entry
    long lookups;
    long strings_live; // built and not yet released
    long objects_live;
    std::int32_t plugin_version; // what RegisterPluginVersion was given, -1 before
};
Tally& Current();
void Reset();

// How many records were handed to PluginRegisterClass since the last ClearRegistered, and
// the first 64 of them.
std::size_t RegisteredCount();
ClassDefinition* Registered(std::size_t index);
void ClearRegistered();

// A shim's own address, for the direct calls that the module's calls are measured against.
void* Shim(plugin_host::Entry entry);

} // namespace shims
