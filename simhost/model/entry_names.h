// The host's entry points by name: the one place the host model spells them. Header-only and
// constant, so that the host's own fixture modules can ask for them by the same names.
#pragma once

#include <cstddef>

namespace plugin_host {

// In the order of kEntryNames; REALSetPropValueInt is the older name of the integer setter.
enum class Entry : unsigned {
    REALGetRBVersion,
    RegisterPluginVersion,
    PluginRegisterClass,
    REALBuildString,
    REALBuildStringWithEncoding,
    REALConvertString,
    REALSetStringEncoding,
    REALUnlockString,
    REALUnlockObject,
    RuntimeRaiseException,
    REALSetPropValueString,
    REALSetPropValueInteger,
    REALSetPropValueInt,
    RuntimeArrayCreateSingleDimBoundedArray,
    PluginNewInstance,
};

inline constexpr const char* kEntryNames[] = {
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
    "REALSetPropValueInt",
    "RuntimeArrayCreateSingleDimBoundedArray",
    "PluginNewInstance",
};
inline constexpr std::size_t kEntryCount = sizeof kEntryNames / sizeof kEntryNames[0];
static_assert(static_cast<std::size_t>(Entry::PluginNewInstance) + 1 == kEntryCount, "one name per entry");

constexpr const char* EntryName(Entry entry)
{
    return static_cast<std::size_t>(entry) < kEntryCount ? kEntryNames[static_cast<std::size_t>(entry)] : "?";
}

} // namespace plugin_host
