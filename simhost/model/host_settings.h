// What the host offers and the faults it can be told to show: the settings of a host model,
// and the native exceptions an entry point can be made to throw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "entry_names.h"
#include "host_versions.h"

namespace plugin_host {

// Native exceptions an entry point can be made to throw.
enum class Native {
    BadAlloc,
    RangeError,
    OutOfRange,
    OverflowError,
    UnderflowError,
    LengthError,
    InvalidArgument,
    LogicError,
    RuntimeError,
    BadCast,
    Derived, // DerivedError, a class of the host's own derived from std::exception
    Number,  // a thrown int, kThrownNumber
};
inline constexpr int kNativeCount = 12;

struct DerivedError : std::exception {
    const char* what() const noexcept override { return "derived failure from the host"; }
};
inline constexpr int kThrownNumber = 42;

const char* NativeName(Native kind); // "bad_alloc", ..., "DerivedError", "int"
std::string WhatOf(Native kind);     // the what() text the thrown exception carries ("" for int)
[[noreturn]] void ThrowNative(Native kind);


// The host's part of every instance, before the data of its classes. Not 24 bytes on 64-bit, so
// that a module reading its data at a fixed 24 instead of where forSystemUse says shows.
inline constexpr std::size_t kInstanceHeaderBytes = sizeof(void*) == 8 ? 40 : 24;

// How one entry point of the host behaves, beyond having it or not.
struct EntryOverride {
    // The resolver answers null to the first N look-ups of the name, then the address.
    int null_lookups = 0;
    // REALSetPropValueString / REALSetPropValueInteger / REALSetPropValueInt: the value the
    // host returns (the property is still set). Unset: 1 when the property was set, else 0.
    std::optional<std::int32_t> result;
    // Every call gives 0, nil or false and does nothing else.
    bool gives_zero = false;
    // Calls throw this native exception: every call (throw_on_call 0) or only the Nth from the
    // time it was set. A throw crosses into the module's code, so end to end it means something
    // only where host and module share a C++ runtime; in-process it always does.
    std::optional<Native> throws;
    int throw_on_call = 0;
};

struct Settings {
    // What REALGetRBVersion answers; unset: the host has no REALGetRBVersion at all.
    std::optional<double> host_version = kCurrentHostVersion;
    // The classes that the other modules installed beside this one register, which a
    // declaration may name: the superclass of the module's panels and the type of their sheet
    // members, from the modules of the same family.
    std::set<std::string> other_module_classes = {"NSPanelZRQ", "NSWindowZRQ"};
    // Entry points the host does not have: the resolver answers null for them, always.
    std::set<std::string> lack;
    std::map<std::string, EntryOverride> overrides; // by entry name
    // Class names that PluginNewInstance cannot create (it gives 0), compared without regard
    // to case, e.g. "NilObjectException" to see the fallback to "RuntimeException".
    std::set<std::string> refuse_classes;
    // The Nth allocation the host makes for the module (a string, an instance, an array; 1 is
    // the first) fails: the entry point gives nil. With keep_failing, every later one too.
    int failing_allocation = 0;
    bool allocations_keep_failing = false;
    // The size of the host's header at the start of every instance; unset: kInstanceHeaderBytes.
    std::optional<std::size_t> instance_header_bytes;

    void Lack(Entry entry) { lack.insert(EntryName(entry)); }
    EntryOverride& Override(Entry entry) { return overrides[EntryName(entry)]; }
};

} // namespace plugin_host
