// x86-64 (System V) and AArch64 (AAPCS64), which lay arguments out alike: integer-class
// arguments go in six (AArch64: eight) registers, floating-point ones in eight vector
// registers, each class in order, and what is left on the stack in 8-byte slots, in order. The
// host calls with all the registers and a block of stack words, filled the same way. A single
// travels in the low 32 bits of its register or slot.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "call_frame.h"

namespace plugin_host {

namespace {

// Six on x86-64, eight on AArch64: set where CMake picks this file (simhost/CMakeLists.txt).
constexpr std::size_t kIntegerRegisters = SIMHOST_INTEGER_REGISTERS;
constexpr std::size_t kVectorRegisters = 8;
constexpr std::size_t kStackWords = 16;
struct Stack {
    std::uint64_t integer[kIntegerRegisters];
    double vector[kVectorRegisters];
    std::uint64_t word[kStackWords];
};

// The arguments laid out as the convention lays them out, one by one.
class Convention {
public:
    void Int32(std::uint32_t value)
    {
        Int64(value);
    }

    void Int64(std::uint64_t value)
    {
        if (integer_.size() < kIntegerRegisters)
            integer_.push_back(value);
        else
            stack_.push_back(value);
    }

    void Single(float value)
    {
        const std::uint64_t bits = std::bit_cast<std::uint32_t>(value);
        if (vector_.size() < kVectorRegisters)
            vector_.push_back(std::bit_cast<double>(bits));
        else
            stack_.push_back(bits);
    }

    void Double(double value)
    {
        if (vector_.size() < kVectorRegisters)
            vector_.push_back(value);
        else
            stack_.push_back(std::bit_cast<std::uint64_t>(value));
    }

    Stack Build() const
    {
        if (stack_.size() > kStackWords)
            throw HostError("too many arguments for the host to pass");
        Stack s{};
        for (std::size_t i = 0; i < integer_.size(); ++i)
            s.integer[i] = integer_[i];
        for (std::size_t i = 0; i < vector_.size(); ++i)
            s.vector[i] = vector_[i];
        for (std::size_t i = 0; i < stack_.size(); ++i)
            s.word[i] = stack_[i];
        return s;
    }

private:
    std::vector<std::uint64_t> integer_;
    std::vector<double> vector_;
    std::vector<std::uint64_t> stack_;
};

template <typename R, std::size_t... I, std::size_t... V, std::size_t... W>
R CallSpread(std::uintptr_t routine, const Stack& s, std::index_sequence<I...>,
             std::index_sequence<V...>, std::index_sequence<W...>)
{
    // Every integer register, every vector register, then only stack words.
    using Fn = R (*)(Word64<I>..., Real<V>..., Word64<W>...);
    return reinterpret_cast<Fn>(routine)(s.integer[I]..., s.vector[V]..., s.word[W]...);
}

} // namespace

ResultBits CallRoutine(std::uintptr_t routine, const std::vector<Argument>& arguments, ValueKind kind)
{
    const Stack s = LaidOut<Convention>(arguments);
    return CallAs(kind, [&]<typename R>() {
        return CallSpread<R>(routine, s, std::make_index_sequence<kIntegerRegisters>(),
                             std::make_index_sequence<kVectorRegisters>(),
                             std::make_index_sequence<kStackWords>());
    });
}

} // namespace plugin_host
