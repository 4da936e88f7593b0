/*
 * Collects arguments one at a time and then calls a routine at a raw address with them. The adding
 * methods must run in the order of the routine's parameters, since each only appends to the
 * frame's vectors. Every call method has Build copy those vectors into a fixed, zero-filled block,
 * which Invoke passes on under the chosen result type. Calling leaves the frame unchanged, so it
 * can be called again.
 */
#include "invoke.h"

#include <bit>

namespace plugin_host {

#if defined(__i386__)

void ArgumentFrame::Int32(std::uint32_t value)
{
    words_.push_back(value);
}

void ArgumentFrame::Int64(std::uint64_t value)
{
    // Low half first, as a little-endian stack holds it: 0x0000000100000002 becomes the words 2,
    // 1.
    words_.push_back(static_cast<std::uint32_t>(value));
    words_.push_back(static_cast<std::uint32_t>(value >> 32));
}

void ArgumentFrame::Single(float value)
{
    words_.push_back(std::bit_cast<std::uint32_t>(value));
}

void ArgumentFrame::Double(double value)
{
    Int64(std::bit_cast<std::uint64_t>(value));
}

ArgumentFrame::Stack ArgumentFrame::Build() const
{
    // Counts words, not arguments: 24 doubles already fill all 48.
    if (words_.size() > kStackWords)
        throw HostError("too many arguments for the host to pass");
    Stack s{};
    for (std::size_t i = 0; i < words_.size(); ++i)
        s.word[i] = words_[i];
    return s;
}

template <typename R>
static R Invoke(std::uintptr_t routine, const ArgumentFrame::Stack& s)
{
    return reinterpret_cast<R (*)(ArgumentFrame::Stack)>(routine)(s);
}

#else

void ArgumentFrame::Int32(std::uint32_t value)
{
    // Zero-extended, so 0xFFFFFFFF is stored as 0x00000000FFFFFFFF.
    Int64(value);
}

void ArgumentFrame::Int64(std::uint64_t value)
{
    // The seventh integer spills into the list that floating-point overflow also uses, which keeps
    // the two kinds in argument order there.
    if (integer_.size() < 6)
        integer_.push_back(value);
    else
        stack_.push_back(value);
}

void ArgumentFrame::Single(float value)
{
    // A float travels in the low 32 bits of its register or stack slot.
    const std::uint64_t bits = std::bit_cast<std::uint32_t>(value);
    // Keeps the bits instead of converting: 1.0f stays 0x3F800000 in the low half, where a callee
    // expecting a float reads it.
    if (vector_.size() < 8)
        vector_.push_back(std::bit_cast<double>(bits));
    else
        stack_.push_back(bits);
}

void ArgumentFrame::Double(double value)
{
    if (vector_.size() < 8)
        vector_.push_back(value);
    else
        stack_.push_back(std::bit_cast<std::uint64_t>(value));
}

ArgumentFrame::Stack ArgumentFrame::Build() const
{
    if (stack_.size() > kStackWords)
        throw HostError("too many arguments for the host to pass");
    Stack s{};
    // Needs no bound check, as the adding methods cap this list at 6 and the vector one at 8.
    for (std::size_t i = 0; i < integer_.size(); ++i)
        s.integer[i] = integer_[i];
    for (std::size_t i = 0; i < vector_.size(); ++i)
        s.vector[i] = vector_[i];
    for (std::size_t i = 0; i < stack_.size(); ++i)
        s.word[i] = stack_[i];
    return s;
}

using U = std::uint64_t;
using D = double;

template <typename R>
static R Invoke(std::uintptr_t routine, const ArgumentFrame::Stack& s)
{
    using Fn = R (*)(U, U, U, U, U, U, D, D, D, D, D, D, D, D, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U);
    // The signature and the call below spell out 16 stack words, so all three must change
    // together.
    static_assert(ArgumentFrame::kStackWords == 16);
    const U* i = s.integer;
    const D* v = s.vector;
    const U* w = s.word;
    return reinterpret_cast<Fn>(routine)(i[0], i[1], i[2], i[3], i[4], i[5], v[0], v[1], v[2], v[3], v[4], v[5],
                                         v[6], v[7], w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9],
                                         w[10], w[11], w[12], w[13], w[14], w[15]);
}

#endif

void ArgumentFrame::CallVoid(std::uintptr_t routine) const
{
    Invoke<void>(routine, Build());
}

std::uint8_t ArgumentFrame::CallByte(std::uintptr_t routine) const
{
    // Takes just the low byte of the result register; the callee may leave the bits above it
    // undefined.
    return Invoke<std::uint8_t>(routine, Build());
}

std::uint32_t ArgumentFrame::CallInt32(std::uintptr_t routine) const
{
    return Invoke<std::uint32_t>(routine, Build());
}

std::uint64_t ArgumentFrame::CallInt64(std::uintptr_t routine) const
{
    return Invoke<std::uint64_t>(routine, Build());
}

float ArgumentFrame::CallSingle(std::uintptr_t routine) const
{
    return Invoke<float>(routine, Build());
}

double ArgumentFrame::CallDouble(std::uintptr_t routine) const
{
    return Invoke<double>(routine, Build());
}

std::uintptr_t ArgumentFrame::CallPointer(std::uintptr_t routine) const
{
    return Invoke<std::uintptr_t>(routine, Build());
}

} // namespace plugin_host
