// Calling a routine of the module with arguments laid out as the platform's C calling
// convention lays them out, and reading its result through the declared result type.
//
// The frame keeps the arguments in order; the convention of the processor and system lays
// them out and makes the call: call_cdecl.cpp (i386), call_sysv.cpp (x86-64 System V and
// AArch64, which lay arguments out alike), call_win64.cpp (x86-64 Windows), call_aapcs_vfp.cpp
// (ARM hard-float). The one kind of value (ValueKind) runs from the declared type to here.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "plugin_host.h"

namespace plugin_host {

// An argument as the conventions lay it out: of the kind Int32, Int64, Single or Double.
struct Argument {
    ValueKind kind;
    std::uint64_t bits; // Single: the float's 32 bits
};

// What a routine gave: the integer kinds, a boolean and a pointer in `integer`, a single or a
// double in `real`.
struct ResultBits {
    std::uint64_t integer = 0;
    double real = 0.0;
};

class ArgumentFrame {
public:
    // One argument of the kind given, from its bits (Single: the float's 32 bits; the kinds of 32
    // bits or fewer: the low 32 bits). None adds nothing.
    void Add(ValueKind kind, std::uint64_t bits);
    void Pointer(std::uintptr_t value) { Add(ValueKind::Pointer, value); }

    // Calls the routine and reads its result as the kind given.
    ResultBits Call(std::uintptr_t routine, ValueKind result) const;
    void CallVoid(std::uintptr_t routine) const { Call(routine, ValueKind::None); }

private:
    std::vector<Argument> arguments_;
};

// ---- For the conventions' files.

// The convention of this build: calls the routine with the arguments and reads the result of
// the kind given (None, Int32, Int64, Single or Double). Throws HostError when the arguments
// do not fit.
ResultBits CallRoutine(std::uintptr_t routine, const std::vector<Argument>& arguments, ValueKind kind);

// Parameter types of the host's call signatures, one per index of a pack.
template <std::size_t> using Word32 = std::uint32_t;
template <std::size_t> using Word64 = std::uint64_t;
template <std::size_t> using Real = double;

// Hands each argument to a convention's layout, in order.
template <typename Convention>
void Replay(Convention& layout, const std::vector<Argument>& arguments)
{
    for (const Argument& a : arguments) {
        switch (a.kind) {
        case ValueKind::Int32: layout.Int32(static_cast<std::uint32_t>(a.bits)); break;
        case ValueKind::Int64: layout.Int64(a.bits); break;
        case ValueKind::Single: layout.Single(std::bit_cast<float>(static_cast<std::uint32_t>(a.bits))); break;
        case ValueKind::Double: layout.Double(std::bit_cast<double>(a.bits)); break;
        default: throw HostError("an argument the frame did not lay out"); // ArgumentFrame::Add makes none
        }
    }
}

// The arguments as the convention lays them out.
template <typename Convention>
auto LaidOut(const std::vector<Argument>& arguments)
{
    Convention layout;
    Replay(layout, arguments);
    return layout.Build();
}

// Calls `invoke.operator()<R>()` with the C type R of the result kind.
template <typename Invoke>
ResultBits CallAs(ValueKind kind, Invoke&& invoke)
{
    ResultBits r;
    switch (kind) {
    case ValueKind::None: invoke.template operator()<void>(); break;
    case ValueKind::Int32: r.integer = invoke.template operator()<std::uint32_t>(); break;
    case ValueKind::Int64: r.integer = invoke.template operator()<std::uint64_t>(); break;
    case ValueKind::Single: r.real = invoke.template operator()<float>(); break;
    case ValueKind::Double: r.real = invoke.template operator()<double>(); break;
    default: throw HostError("a result the frame did not ask for"); // ArgumentFrame::Call asks for none
    }
    return r;
}

} // namespace plugin_host
