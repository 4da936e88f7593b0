// Calling a routine of the module with arguments laid out as the platform's C calling
// convention lays them out, and reading its result through the declared result type.
//
// The frame keeps the arguments in order; the convention of the processor and system lays
// them out and makes the call, each in a file of its own: call_cdecl.cpp (i386),
// call_sysv.cpp (x86-64 System V and AArch64), call_win64.cpp (x86-64 Windows),
// call_aapcs_vfp.cpp (ARM hard-float).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "plugin_host.h"

namespace plugin_host {

struct Argument {
    enum class Kind { Int32, Int64, Single, Double };
    Kind kind;
    std::uint64_t bits; // Single: the float's 32 bits
};

class ArgumentFrame {
public:
    void Int32(std::uint32_t value);
    void Int64(std::uint64_t value);
    void Pointer(std::uintptr_t value) { sizeof(void*) == 8 ? Int64(value) : Int32(static_cast<std::uint32_t>(value)); }
    void Single(float value);
    void Double(double value);

    // The result kinds the host reads.
    void CallVoid(std::uintptr_t routine) const;
    std::uint8_t CallByte(std::uintptr_t routine) const;
    std::uint32_t CallInt32(std::uintptr_t routine) const;
    std::uint64_t CallInt64(std::uintptr_t routine) const;
    float CallSingle(std::uintptr_t routine) const;
    double CallDouble(std::uintptr_t routine) const;
    std::uintptr_t CallPointer(std::uintptr_t routine) const;

private:
    std::vector<Argument> arguments_;
};

// ---- For the conventions' files.

enum class ResultKind { Void, Int32, Int64, Single, Double };
struct ResultBits {
    std::uint64_t integer = 0;
    float single = 0.0f;
    double real = 0.0;
};

// The convention of this build: calls the routine with the arguments and reads the result of
// the kind given. Throws HostError when the arguments do not fit.
ResultBits CallRoutine(std::uintptr_t routine, const std::vector<Argument>& arguments, ResultKind kind);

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
        case Argument::Kind::Int32: layout.Int32(static_cast<std::uint32_t>(a.bits)); break;
        case Argument::Kind::Int64: layout.Int64(a.bits); break;
        case Argument::Kind::Single: layout.Single(std::bit_cast<float>(static_cast<std::uint32_t>(a.bits))); break;
        case Argument::Kind::Double: layout.Double(std::bit_cast<double>(a.bits)); break;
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
ResultBits CallAs(ResultKind kind, Invoke&& invoke)
{
    ResultBits r;
    switch (kind) {
    case ResultKind::Void: invoke.template operator()<void>(); break;
    case ResultKind::Int32: r.integer = invoke.template operator()<std::uint32_t>(); break;
    case ResultKind::Int64: r.integer = invoke.template operator()<std::uint64_t>(); break;
    case ResultKind::Single: r.single = invoke.template operator()<float>(); break;
    case ResultKind::Double: r.real = invoke.template operator()<double>(); break;
    }
    return r;
}

} // namespace plugin_host
