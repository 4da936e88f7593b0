// x86-64 (Windows): the first four arguments go in registers by position, each either in an
// integer register or, for a floating-point value, in the vector register of that position;
// the rest in 8-byte stack slots. The host calls through one of sixteen signatures, the one
// whose first four parameters have the kinds of the routine's.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "call_frame.h"

namespace plugin_host {

namespace {

constexpr std::size_t kRegisterSlots = 4;
constexpr std::size_t kStackWords = 16;
struct Stack {
    std::uint64_t slot[kRegisterSlots]; // the bits of the value, whichever register it goes in
    unsigned vector_mask;               // bit i: slot i goes in a vector register
    std::uint64_t word[kStackWords];
};

// The arguments laid out as the convention lays them out, one by one.
class Convention {
public:
    void Int32(std::uint32_t value)
    {
        Slot(value, false);
    }

    void Int64(std::uint64_t value)
    {
        Slot(value, false);
    }

    void Single(float value)
    {
        Slot(std::bit_cast<std::uint32_t>(value), true);
    }

    void Double(double value)
    {
        Slot(std::bit_cast<std::uint64_t>(value), true);
    }

    Stack Build() const
    {
        if (slots_.size() > kRegisterSlots + kStackWords)
            throw HostError("too many arguments for the host to pass");
        Stack s{};
        s.vector_mask = vector_mask_;
        for (std::size_t i = 0; i < slots_.size(); ++i)
            (i < kRegisterSlots ? s.slot[i] : s.word[i - kRegisterSlots]) = slots_[i];
        return s;
    }

private:
    void Slot(std::uint64_t bits, bool vector)
    {
        if (vector && slots_.size() < kRegisterSlots)
            vector_mask_ |= 1u << slots_.size();
        slots_.push_back(bits);
    }

    std::vector<std::uint64_t> slots_; // in order; the first four are the register slots
    unsigned vector_mask_ = 0;
};

// Register slot I of the signature for the vector mask M: a double where the mask says vector.
template <unsigned M, std::size_t I>
using SlotType = std::conditional_t<((M >> I) & 1u) != 0, double, std::uint64_t>;

template <unsigned M, std::size_t I>
SlotType<M, I> SlotValue(const Stack& s)
{
    if constexpr (((M >> I) & 1u) != 0)
        return std::bit_cast<double>(s.slot[I]);
    else
        return s.slot[I];
}

template <typename R, unsigned M, std::size_t... I, std::size_t... W>
R CallMasked(std::uintptr_t routine, const Stack& s, std::index_sequence<I...>,
             std::index_sequence<W...>)
{
    using Fn = R (*)(SlotType<M, I>..., Word64<W>...);
    return reinterpret_cast<Fn>(routine)(SlotValue<M, I>(s)..., s.word[W]...);
}

template <typename R, unsigned M>
R CallWithMask(std::uintptr_t routine, const Stack& s)
{
    return CallMasked<R, M>(routine, s, std::make_index_sequence<kRegisterSlots>(),
                            std::make_index_sequence<kStackWords>());
}

template <typename R, unsigned... M>
R Dispatch(std::uintptr_t routine, const Stack& s, std::integer_sequence<unsigned, M...>)
{
    using Entry = R (*)(std::uintptr_t, const Stack&);
    constexpr Entry kSignatures[] = {&CallWithMask<R, M>...};
    static_assert(std::size(kSignatures) == 1u << kRegisterSlots);
    return kSignatures[s.vector_mask](routine, s);
}

} // namespace

ResultBits CallRoutine(std::uintptr_t routine, const std::vector<Argument>& arguments, ValueKind kind)
{
    const Stack s = LaidOut<Convention>(arguments);
    return CallAs(kind, [&]<typename R>() {
        return Dispatch<R>(routine, s, std::make_integer_sequence<unsigned, 1u << kRegisterSlots>());
    });
}

} // namespace plugin_host
