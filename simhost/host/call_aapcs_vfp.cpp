// ARM hard-float (AAPCS-VFP): integers and pointers in r0-r3 (a 64-bit value in an even/odd
// pair, or on the stack 8-byte aligned), singles and doubles in s0-s15 / d0-d7 (a single may
// fill a hole that a double left), the rest on the stack in 4-byte slots. The host calls with
// the four core registers, the eight double registers and a block of stack words.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "call_frame.h"

#if !defined(__ARM_PCS_VFP)
#error "the host calls ARM routines with the hard-float convention only"
#endif

namespace plugin_host {

namespace {

constexpr std::size_t kCoreRegisters = 4;
constexpr std::size_t kSingleRegisters = 16; // s0-s15, which are d0-d7
constexpr std::size_t kStackWords = 32;
struct Stack {
    std::uint32_t core[kCoreRegisters];
    std::uint32_t single[kSingleRegisters];
    std::uint32_t word[kStackWords];
};

// The arguments laid out as the convention lays them out, one by one.
class Convention {
public:
    void Int32(std::uint32_t value)
    {
        if (core_.size() < kCoreRegisters)
            core_.push_back(value);
        else
            stack_.push_back(value);
    }

    void Int64(std::uint64_t value)
    {
        const auto low = static_cast<std::uint32_t>(value);
        const auto high = static_cast<std::uint32_t>(value >> 32);
        if (core_.size() % 2 != 0 && core_.size() < kCoreRegisters)
            core_.push_back(0); // an even/odd pair: the odd register before it stays unused
        if (core_.size() + 2 <= kCoreRegisters) {
            core_.push_back(low);
            core_.push_back(high);
            return;
        }
        core_.resize(kCoreRegisters); // never split: the rest of the integers go on the stack
        if (stack_.size() % 2 != 0)
            stack_.push_back(0); // 8-byte aligned
        stack_.push_back(low);
        stack_.push_back(high);
    }

    void Single(float value)
    {
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
        if (!vector_on_stack_) {
            for (std::size_t i = 0; i < kSingleRegisters; ++i) {
                if ((single_used_ & (1u << i)) == 0) {
                    single_used_ |= 1u << i;
                    single_[i] = bits;
                    return;
                }
            }
        }
        vector_on_stack_ = true;
        stack_.push_back(bits);
    }

    void Double(double value)
    {
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
        if (!vector_on_stack_) {
            for (std::size_t i = 0; i < kSingleRegisters; i += 2) {
                if ((single_used_ & (3u << i)) == 0) {
                    single_used_ |= 3u << i;
                    single_[i] = static_cast<std::uint32_t>(bits);
                    single_[i + 1] = static_cast<std::uint32_t>(bits >> 32);
                    return;
                }
            }
        }
        vector_on_stack_ = true;
        if (stack_.size() % 2 != 0)
            stack_.push_back(0);
        stack_.push_back(static_cast<std::uint32_t>(bits));
        stack_.push_back(static_cast<std::uint32_t>(bits >> 32));
    }

    Stack Build() const
    {
        if (stack_.size() > kStackWords)
            throw HostError("too many arguments for the host to pass");
        Stack s{};
        for (std::size_t i = 0; i < core_.size(); ++i)
            s.core[i] = core_[i];
        for (std::size_t i = 0; i < kSingleRegisters; ++i)
            s.single[i] = single_[i];
        for (std::size_t i = 0; i < stack_.size(); ++i)
            s.word[i] = stack_[i];
        return s;
    }

private:
    std::vector<std::uint32_t> core_;
    std::uint32_t single_[kSingleRegisters] = {};
    std::uint32_t single_used_ = 0; // bit i: s<i> holds an argument
    bool vector_on_stack_ = false;  // once a floating-point argument goes on the stack, all do
    std::vector<std::uint32_t> stack_;
};

// d<i> is s<2i> (low half) and s<2i+1>.
double DoubleRegister(const Stack& s, std::size_t i)
{
    return std::bit_cast<double>(static_cast<std::uint64_t>(s.single[2 * i + 1]) << 32 | s.single[2 * i]);
}

template <typename R, std::size_t... C, std::size_t... D, std::size_t... W>
R CallSpread(std::uintptr_t routine, const Stack& s, std::index_sequence<C...>,
             std::index_sequence<D...>, std::index_sequence<W...>)
{
    // The four core registers, the eight double registers, then only stack words.
    using Fn = R (*)(Word32<C>..., Real<D>..., Word32<W>...);
    return reinterpret_cast<Fn>(routine)(s.core[C]..., DoubleRegister(s, D)..., s.word[W]...);
}

} // namespace

ResultBits CallRoutine(std::uintptr_t routine, const std::vector<Argument>& arguments, ValueKind kind)
{
    const Stack s = LaidOut<Convention>(arguments);
    return CallAs(kind, [&]<typename R>() {
        return CallSpread<R>(routine, s, std::make_index_sequence<kCoreRegisters>(),
                             std::make_index_sequence<kSingleRegisters / 2>(),
                             std::make_index_sequence<kStackWords>());
    });
}

} // namespace plugin_host
