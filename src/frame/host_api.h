// Host entry points, looked up by name on first use and cached. Each forwarding function
// passes its arguments on unchanged and gives the host's result, or the "not found" result
// when the host has no entry point of that name (which is then asked again on the next use).
#pragma once

#include <cstdint>

#include "frame/host_types.h"

struct ClassDefinition;

// The one list of the entry points looked up and cached, each named once, with the older name
// a host may have it under instead (asked at once when it lacks the first; nullptr for none):
// the enum HostEntry and the table kHostEntryNames are both made from it, so that an entry
// and its name cannot part. The forwarding functions below are written out one by one: each
// has a signature of its own and does its own with the arguments or the result.
#define ZRQ_HOST_ENTRIES(X)                                 \
    X(PluginRegisterClass, nullptr)                         \
    X(REALBuildString, nullptr)                             \
    X(REALBuildStringWithEncoding, nullptr)                 \
    X(REALConvertString, nullptr)                           \
    X(REALSetStringEncoding, nullptr)                       \
    X(REALUnlockString, nullptr)                            \
    X(REALUnlockObject, nullptr)                            \
    X(RuntimeRaiseException, nullptr)                       \
    X(REALSetPropValueString, nullptr)                      \
    X(REALSetPropValueInteger, "REALSetPropValueInt")       \
    X(RuntimeArrayCreateSingleDimBoundedArray, nullptr)     \
    X(PluginNewInstance, nullptr)

#define ZRQ_HOST_ENTRY_ENUMERATOR(name, fallback) k##name,
enum HostEntry : unsigned { ZRQ_HOST_ENTRIES(ZRQ_HOST_ENTRY_ENUMERATOR) kHostEntryCount };
#undef ZRQ_HOST_ENTRY_ENUMERATOR

struct HostEntryName {
    HostEntry entry; // the row's own index
    const char* name;
    const char* fallback; // asked at once when the host lacks name; null for none
};

extern const HostEntryName kHostEntryNames[kHostEntryCount];
extern void* gHostEntries[kHostEntryCount];

// The two entry points of start-up, asked for once each and never cached.
extern const char kREALGetRBVersionName[];
extern const char kRegisterPluginVersionName[];

// The one place that asks the host's resolver for a name; null without a resolver.
void* AskResolver(const char* name);
// Fills the slot of an entry from the resolver; gives its address or null.
void* ResolveHostEntry(HostEntry entry);

// Every integer goes to the host as one machine word, as the host's Integer is: a host that
// reads either width finds the right value. Encodings are unsigned and widen with zeros.
inline std::uintptr_t WidenedToWord(TextEncoding encoding)
{
    return static_cast<std::uintptr_t>(encoding);
}

// Both templates write out the look-up in the cache and the resolve on a miss. Written once,
// in a function of the entry that both call, it is the same logic, but GCC lays the 64-bit x86
// parts out otherwise (other bytes in the Windows x86-64 and Linux x86-64 parts), and the parts
// are to stay the bytes they are: so it stays twice.
template <HostEntry E, typename Result, typename... Args>
inline Result CallHost(Result notFound, Args... args)
{
    void* address = gHostEntries[E];
    if (address == nullptr) {
        address = ResolveHostEntry(E);
        if (address == nullptr)
            return notFound;
    }
    return reinterpret_cast<Result (*)(Args...)>(address)(args...);
}

template <HostEntry E, typename... Args>
inline void CallHostVoid(Args... args)
{
    void* address = gHostEntries[E];
    if (address == nullptr) {
        address = ResolveHostEntry(E);
        if (address == nullptr)
            return;
    }
    reinterpret_cast<void (*)(Args...)>(address)(args...);
}

inline void PluginRegisterClass(ClassDefinition* record)
{
    CallHostVoid<kPluginRegisterClass>(record);
}

inline HostString REALBuildString(const void* data, std::intptr_t count)
{
    return CallHost<kREALBuildString, HostString>(nullptr, data, count);
}

inline HostString REALBuildStringWithEncoding(const void* data, std::intptr_t count, TextEncoding encoding)
{
    return CallHost<kREALBuildStringWithEncoding, HostString>(nullptr, data, count, WidenedToWord(encoding));
}

inline HostString REALConvertString(HostString string, TextEncoding encoding)
{
    return CallHost<kREALConvertString, HostString>(nullptr, string, WidenedToWord(encoding));
}

inline void REALSetStringEncoding(HostString string, TextEncoding encoding)
{
    CallHostVoid<kREALSetStringEncoding>(string, WidenedToWord(encoding));
}

inline void REALUnlockString(HostString string)
{
    CallHostVoid<kREALUnlockString>(string);
}

inline void REALUnlockObject(HostObject object)
{
    CallHostVoid<kREALUnlockObject>(object);
}

inline void RuntimeRaiseException(HostObject exception)
{
    CallHostVoid<kRuntimeRaiseException>(exception);
}

// The host's setters answer with a boolean of which only the low 8 bits count.
inline bool REALSetPropValueString(HostObject object, const char* property, HostString value)
{
    return (CallHost<kREALSetPropValueString, std::int32_t>(0, object, property, value) & 0xFF) != 0;
}

inline bool REALSetPropValueInteger(HostObject object, const char* property, std::intptr_t value)
{
    return (CallHost<kREALSetPropValueInteger, std::int32_t>(0, object, property, value) & 0xFF) != 0;
}

inline HostArray RuntimeArrayCreateSingleDimBoundedArray(std::intptr_t elementType, std::intptr_t upperBound)
{
    return CallHost<kRuntimeArrayCreateSingleDimBoundedArray, HostArray>(nullptr, elementType, upperBound);
}

inline HostObject PluginNewInstance(const char* className)
{
    return CallHost<kPluginNewInstance, HostObject>(nullptr, className);
}
