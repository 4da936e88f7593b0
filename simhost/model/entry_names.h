// The host's entry points by name: the one place the host model spells them. Header-only and
// constant, so that the host's own fixture modules can ask for them by the same names.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace plugin_host {

// The one list of the host's entry points, each named once: the enum Entry, its names
// kEntryNames and the model's table of functions (entry_points.cpp) are all made from it, so
// that an entry and its name cannot part. REALSetPropValueInt is the older name of the integer
// setter.
#define PLUGIN_HOST_ENTRIES(X)                  \
    X(REALGetRBVersion)                         \
    X(RegisterPluginVersion)                    \
    X(PluginRegisterClass)                      \
    X(REALBuildString)                          \
    X(REALBuildStringWithEncoding)              \
    X(REALConvertString)                        \
    X(REALSetStringEncoding)                    \
    X(REALUnlockString)                         \
    X(REALUnlockObject)                         \
    X(RuntimeRaiseException)                    \
    X(REALSetPropValueString)                   \
    X(REALSetPropValueInteger)                  \
    X(REALSetPropValueInt)                      \
    X(RuntimeArrayCreateSingleDimBoundedArray)  \
    X(PluginNewInstance)

#define PLUGIN_HOST_ENTRY_ENUMERATOR(entry) entry,
enum class Entry : unsigned { PLUGIN_HOST_ENTRIES(PLUGIN_HOST_ENTRY_ENUMERATOR) };
#undef PLUGIN_HOST_ENTRY_ENUMERATOR

#define PLUGIN_HOST_ENTRY_NAME(entry) #entry,
inline constexpr const char* kEntryNames[] = {PLUGIN_HOST_ENTRIES(PLUGIN_HOST_ENTRY_NAME)};
#undef PLUGIN_HOST_ENTRY_NAME
inline constexpr std::size_t kEntryCount = sizeof kEntryNames / sizeof kEntryNames[0];

constexpr const char* EntryName(Entry entry)
{
    return static_cast<std::size_t>(entry) < kEntryCount ? kEntryNames[static_cast<std::size_t>(entry)] : "?";
}

// The entry of a name, compared exactly, as a resolver compares; none for a name the host lacks.
constexpr std::optional<Entry> EntryNamed(std::string_view name)
{
    for (std::size_t i = 0; i < kEntryCount; ++i)
        if (name == kEntryNames[i])
            return static_cast<Entry>(i);
    return std::nullopt;
}

} // namespace plugin_host
