// The frame's arguments in order, and its calls through this build's convention.
#include <bit>

#include "call_frame.h"

namespace plugin_host {

void ArgumentFrame::Int32(std::uint32_t value)
{
    arguments_.push_back({Argument::Kind::Int32, value});
}

void ArgumentFrame::Int64(std::uint64_t value)
{
    arguments_.push_back({Argument::Kind::Int64, value});
}

void ArgumentFrame::Single(float value)
{
    arguments_.push_back({Argument::Kind::Single, std::bit_cast<std::uint32_t>(value)});
}

void ArgumentFrame::Double(double value)
{
    arguments_.push_back({Argument::Kind::Double, std::bit_cast<std::uint64_t>(value)});
}

void ArgumentFrame::CallVoid(std::uintptr_t routine) const
{
    CallRoutine(routine, arguments_, ResultKind::Void);
}

std::uint8_t ArgumentFrame::CallByte(std::uintptr_t routine) const
{
    // The host reads the low byte of the result register itself: the caller of a function
    // declared to give a byte may rely on the callee having cleared the rest (AAPCS does),
    // and a module's routine need not have.
    return static_cast<std::uint8_t>(CallInt32(routine) & 0xFFu);
}

std::uint32_t ArgumentFrame::CallInt32(std::uintptr_t routine) const
{
    return static_cast<std::uint32_t>(CallRoutine(routine, arguments_, ResultKind::Int32).integer);
}

std::uint64_t ArgumentFrame::CallInt64(std::uintptr_t routine) const
{
    return CallRoutine(routine, arguments_, ResultKind::Int64).integer;
}

float ArgumentFrame::CallSingle(std::uintptr_t routine) const
{
    return CallRoutine(routine, arguments_, ResultKind::Single).single;
}

double ArgumentFrame::CallDouble(std::uintptr_t routine) const
{
    return CallRoutine(routine, arguments_, ResultKind::Double).real;
}

std::uintptr_t ArgumentFrame::CallPointer(std::uintptr_t routine) const
{
    if constexpr (sizeof(std::uintptr_t) == 8)
        return static_cast<std::uintptr_t>(CallInt64(routine));
    else
        return CallInt32(routine);
}

} // namespace plugin_host
