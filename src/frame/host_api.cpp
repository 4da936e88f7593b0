/*
 * Turns a HostEntry index into an address through gResolver and stores it in gHostEntries, which
 * the call templates read first and come here only when the slot is null.
 */
#include "frame/host_api.h"

#include "frame/globals.h"

// One row per cached entry point, made from the one list, in its order.
#define ZRQ_HOST_ENTRY_ROW(name, fallback) {k##name, #name, fallback},
constexpr HostEntryName kHostEntryNames[kHostEntryCount] = {ZRQ_HOST_ENTRIES(ZRQ_HOST_ENTRY_ROW)};
#undef ZRQ_HOST_ENTRY_ROW

constexpr char kREALGetRBVersionName[] = "REALGetRBVersion";
constexpr char kRegisterPluginVersionName[] = "RegisterPluginVersion";

void* gHostEntries[kHostEntryCount];

void* AskResolver(const char* name)
{
    return gResolver != nullptr ? gResolver(name) : nullptr;
}

void* ResolveHostEntry(HostEntry entry)
{
    const HostEntryName& row = kHostEntryNames[entry];
    void* address = AskResolver(row.name);
    // Only REALSetPropValueInteger has a second name: a host lacking it is asked for
    // REALSetPropValueInt.
    if (address == nullptr && row.fallback != nullptr)
        address = AskResolver(row.fallback);
    gHostEntries[entry] = address;
    return address;
}
