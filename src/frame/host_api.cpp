/*
 * Finds host functions by name through gResolver and keeps their addresses in gHostEntries,
 * indexed by HostEntry. The forwarding functions of the header read a slot first and come to
 * ResolveHostEntry only while it is null.
 */
#include "frame/host_api.h"

#include "frame/globals.h"

// One row per cached entry point, in the order of HostEntry, which the assertion below
// holds the table to; the integer setter falls back to the older name.
constexpr HostEntryName kHostEntryNames[kHostEntryCount] = {
    // entry                                   name                                       fallback
    {kPluginRegisterClass,                     "PluginRegisterClass",                     nullptr},
    {kREALBuildString,                         "REALBuildString",                         nullptr},
    {kREALBuildStringWithEncoding,             "REALBuildStringWithEncoding",             nullptr},
    {kREALConvertString,                       "REALConvertString",                       nullptr},
    {kREALSetStringEncoding,                   "REALSetStringEncoding",                   nullptr},
    {kREALUnlockString,                        "REALUnlockString",                        nullptr},
    {kREALUnlockObject,                        "REALUnlockObject",                        nullptr},
    {kRuntimeRaiseException,                   "RuntimeRaiseException",                   nullptr},
    {kREALSetPropValueString,                  "REALSetPropValueString",                  nullptr},
    {kREALSetPropValueInteger,                 "REALSetPropValueInteger",                 "REALSetPropValueInt"},
    {kRuntimeArrayCreateSingleDimBoundedArray, "RuntimeArrayCreateSingleDimBoundedArray", nullptr},
    {kPluginNewInstance,                       "PluginNewInstance",                       nullptr},
};

namespace {
// Evaluated at compile time. A table one row short ends in a zero-filled row, whose null name
// stops the build just as a misplaced row does.
constexpr bool InEnumOrderAndNamed()
{
    for (unsigned i = 0; i < kHostEntryCount; ++i)
        if (kHostEntryNames[i].entry != i || kHostEntryNames[i].name == nullptr)
            return false;
    return true;
}
static_assert(InEnumOrderAndNamed(), "kHostEntryNames: one named row per HostEntry, in the enum's order");
} // namespace

// The extern declarations in the header give these constants external linkage; constexpr alone
// would keep them private to this file.
constexpr char kREALGetRBVersionName[] = "REALGetRBVersion";
constexpr char kRegisterPluginVersionName[] = "RegisterPluginVersion";

// Zero-initialised at load, so each slot starts as not yet looked up.
void* gHostEntries[kHostEntryCount];

void* AskResolver(const char* name)
{
    return gResolver != nullptr ? gResolver(name) : nullptr;
}

void* ResolveHostEntry(HostEntry entry)
{
    // Indexing by the enum value relies on the asserted row order; a shifted row would call a host
    // function with another one's signature.
    const HostEntryName& row = kHostEntryNames[entry];
    void* address = AskResolver(row.name);
    if (address == nullptr && row.fallback != nullptr)
        address = AskResolver(row.fallback);
    // A failed lookup stores null, which is the same as not yet asked, so the next call tries
    // again.
    gHostEntries[entry] = address;
    return address;
}
