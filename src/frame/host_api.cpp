#include "frame/host_api.h"

#include "frame/globals.h"

// One row per cached entry point; the integer setter falls back to the older name.
const HostEntryName kHostEntryNames[kHostEntryCount] = {
    [kPluginRegisterClass]                     = {"PluginRegisterClass",                     nullptr},
    [kREALBuildString]                         = {"REALBuildString",                         nullptr},
    [kREALBuildStringWithEncoding]             = {"REALBuildStringWithEncoding",             nullptr},
    [kREALConvertString]                       = {"REALConvertString",                       nullptr},
    [kREALSetStringEncoding]                   = {"REALSetStringEncoding",                   nullptr},
    [kREALUnlockString]                        = {"REALUnlockString",                        nullptr},
    [kREALUnlockObject]                        = {"REALUnlockObject",                        nullptr},
    [kRuntimeRaiseException]                   = {"RuntimeRaiseException",                   nullptr},
    [kREALSetPropValueString]                  = {"REALSetPropValueString",                  nullptr},
    [kREALSetPropValueInteger]                 = {"REALSetPropValueInteger",                 "REALSetPropValueInt"},
    [kRuntimeArrayCreateSingleDimBoundedArray] = {"RuntimeArrayCreateSingleDimBoundedArray", nullptr},
    [kPluginNewInstance]                       = {"PluginNewInstance",                       nullptr},
};

void* gHostEntries[kHostEntryCount];

void* AskResolver(const char* name)
{
    return gResolver != nullptr ? gResolver(name) : nullptr;
}

void* ResolveHostEntry(HostEntry entry)
{
    const HostEntryName& row = kHostEntryNames[entry];
    void* address = AskResolver(row.name);
    if (address == nullptr && row.fallback != nullptr)
        address = AskResolver(row.fallback);
    gHostEntries[entry] = address;
    return address;
}
