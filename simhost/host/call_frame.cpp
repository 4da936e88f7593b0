// The frame's arguments in order, and its calls through this build's convention.
#include "call_frame.h"

namespace plugin_host {

namespace {

// A pointer is one machine word.
constexpr ValueKind kWord = sizeof(std::uintptr_t) == 8 ? ValueKind::Int64 : ValueKind::Int32;

} // namespace

void ArgumentFrame::Add(ValueKind kind, std::uint64_t bits)
{
    switch (kind) {
    case ValueKind::None:
        return;
    case ValueKind::Boolean:
    case ValueKind::Int32:
    case ValueKind::Single:
        arguments_.push_back({kind == ValueKind::Single ? kind : ValueKind::Int32, bits & 0xFFFFFFFFu});
        return;
    case ValueKind::Int64:
    case ValueKind::Double:
        arguments_.push_back({kind, bits});
        return;
    case ValueKind::Pointer:
    case ValueKind::Reference:
        arguments_.push_back({kWord, kWord == ValueKind::Int64 ? bits : bits & 0xFFFFFFFFu});
        return;
    case ValueKind::Unknown:
        break;
    }
    throw HostError("the host passes no value of a type it does not know");
}

ResultBits ArgumentFrame::Call(std::uintptr_t routine, ValueKind result) const
{
    switch (result) {
    case ValueKind::Boolean: {
        // The host reads the low byte of the result register itself: the caller of a function
        // declared to give a byte may rely on the callee having cleared the rest (AAPCS does),
        // and a module's routine need not have.
        ResultBits r = CallRoutine(routine, arguments_, ValueKind::Int32);
        r.integer &= 0xFFu;
        return r;
    }
    case ValueKind::Pointer:
    case ValueKind::Reference:
        return CallRoutine(routine, arguments_, kWord);
    case ValueKind::Unknown:
        throw HostError("the host reads no value of a type it does not know");
    default:
        return CallRoutine(routine, arguments_, result);
    }
}

} // namespace plugin_host
