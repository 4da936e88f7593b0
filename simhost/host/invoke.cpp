/*
 * Collects arguments one at a time, then calls a routine address through a function type whose
 * parameter list is fixed per platform, whatever the routine itself takes. One of four platform
 * branches is compiled; each supplies the argument methods, Build and a file-local Invoke, and the
 * Call methods at the end work on top of whichever was chosen. Arguments must be added in the
 * routine's parameter order, since each takes the next place its kind allows. Build copies them
 * into a zero-filled Stack, or throws HostError before the routine is entered if they do not fit.
 * Calling leaves the frame unchanged, so it can be called again.
 */
#include "invoke.h"

#include <bit>
#include <type_traits>
#include <utility>

namespace plugin_host {

namespace {

// Parameter types of the host's call signatures, one per index of a pack.
template <std::size_t> using Word32 = std::uint32_t;
template <std::size_t> using Word64 = std::uint64_t;
template <std::size_t> using Real = double;

} // namespace

#if defined(__i386__)

void ArgumentFrame::Int32(std::uint32_t value)
{
    words_.push_back(value);
}

void ArgumentFrame::Int64(std::uint64_t value)
{
    // Low word first, the little-endian order in memory: 0x1122334455667788 becomes 0x55667788,
    // then 0x11223344.
    words_.push_back(static_cast<std::uint32_t>(value));
    words_.push_back(static_cast<std::uint32_t>(value >> 32));
}

void ArgumentFrame::Single(float value)
{
    // Keeps the bit pattern: 1.0f is stored as 0x3F800000, where a numeric conversion would store
    // 1.
    words_.push_back(std::bit_cast<std::uint32_t>(value));
}

void ArgumentFrame::Double(double value)
{
    Int64(std::bit_cast<std::uint64_t>(value));
}

ArgumentFrame::Stack ArgumentFrame::Build() const
{
    // The limit counts words, not arguments: 48 Int32 values fit, but only 24 Int64 or Double
    // values.
    if (words_.size() > kStackWords)
        throw HostError("too many arguments for the host to pass");
    Stack s{};
    for (std::size_t i = 0; i < words_.size(); ++i)
        s.word[i] = words_[i];
    return s;
}

// R must match the routine's real result kind: i386 returns floating-point values on the x87 stack
// and integers in EAX or EDX:EAX, so a wrong R reads the wrong place.
template <typename R>
static R Invoke(std::uintptr_t routine, const ArgumentFrame::Stack& s)
{
    return reinterpret_cast<R (*)(ArgumentFrame::Stack)>(routine)(s);
}

#elif defined(__x86_64__) && defined(_WIN32)

// Each argument takes one slot whatever its kind, so the size before the push is its position.
// Int32, Double, Int64, Single sets bits 1 and 3, a mask of 10. From the fifth argument on the
// mask is left alone: a stack word is the same for both kinds, and the mask must stay below 16 to
// index the table in Dispatch.
void ArgumentFrame::Slot(std::uint64_t bits, bool vector)
{
    if (vector && slots_.size() < kRegisterSlots)
        vector_mask_ |= 1u << slots_.size();
    slots_.push_back(bits);
}

void ArgumentFrame::Int32(std::uint32_t value)
{
    Slot(value, false);
}

void ArgumentFrame::Int64(std::uint64_t value)
{
    Slot(value, false);
}

void ArgumentFrame::Single(float value)
{
    Slot(std::bit_cast<std::uint32_t>(value), true);
}

void ArgumentFrame::Double(double value)
{
    Slot(std::bit_cast<std::uint64_t>(value), true);
}

ArgumentFrame::Stack ArgumentFrame::Build() const
{
    if (slots_.size() > kRegisterSlots + kStackWords)
        throw HostError("too many arguments for the host to pass");
    Stack s{};
    s.vector_mask = vector_mask_;
    // Arguments 0 to 3 fill the register slots and argument 4 lands in word[0], so at most 20 fit.
    for (std::size_t i = 0; i < slots_.size(); ++i)
        (i < kRegisterSlots ? s.slot[i] : s.word[i - kRegisterSlots]) = slots_[i];
    return s;
}

namespace {

// Register slot I of the signature for the vector mask M: a double where the mask says vector.
template <unsigned M, std::size_t I>
using SlotType = std::conditional_t<((M >> I) & 1u) != 0, double, std::uint64_t>;

// The double is only a carrier for 64 raw bits. A single's pattern sits in the low half, where a
// callee expecting a float reads it; a numeric cast here would change the bits.
template <unsigned M, std::size_t I>
SlotType<M, I> SlotValue(const ArgumentFrame::Stack& s)
{
    if constexpr (((M >> I) & 1u) != 0)
        return std::bit_cast<double>(s.slot[I]);
    else
        return s.slot[I];
}

// Mask 5 gives the parameters double, uint64, double, uint64, followed by the stack words.
template <typename R, unsigned M, std::size_t... I, std::size_t... W>
R CallMasked(std::uintptr_t routine, const ArgumentFrame::Stack& s, std::index_sequence<I...>,
             std::index_sequence<W...>)
{
    using Fn = R (*)(SlotType<M, I>..., Word64<W>...);
    return reinterpret_cast<Fn>(routine)(SlotValue<M, I>(s)..., s.word[W]...);
}

template <typename R, unsigned M>
R CallWithMask(std::uintptr_t routine, const ArgumentFrame::Stack& s)
{
    return CallMasked<R, M>(routine, s, std::make_index_sequence<ArgumentFrame::kRegisterSlots>(),
                            std::make_index_sequence<ArgumentFrame::kStackWords>());
}

// The mask is known only at run time but a signature must exist at compile time, so one caller is
// instantiated per mask and picked by index. M must run upward from 0, so that entry i is the
// caller for mask i.
template <typename R, unsigned... M>
R Dispatch(std::uintptr_t routine, const ArgumentFrame::Stack& s, std::integer_sequence<unsigned, M...>)
{
    using Entry = R (*)(std::uintptr_t, const ArgumentFrame::Stack&);
    static constexpr Entry kSignatures[] = {&CallWithMask<R, M>...};
    static_assert(std::size(kSignatures) == 1u << ArgumentFrame::kRegisterSlots);
    return kSignatures[s.vector_mask](routine, s);
}

} // namespace

template <typename R>
static R Invoke(std::uintptr_t routine, const ArgumentFrame::Stack& s)
{
    return Dispatch<R>(routine, s, std::make_integer_sequence<unsigned, 1u << ArgumentFrame::kRegisterSlots>());
}

#elif defined(__arm__)

void ArgumentFrame::Int32(std::uint32_t value)
{
    if (core_.size() < kCoreRegisters)
        core_.push_back(value);
    else
        stack_.push_back(value);
}

// After one Int32, r1 is padded and the value takes r2 and r3. After three, r3 is padded and the
// value goes to the stack. Padding counts towards the size of core_, so a later Int32 cannot slip
// back into a skipped register.
void ArgumentFrame::Int64(std::uint64_t value)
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

// Searches from s0 for the lowest free register, which is how holes get filled: Single, Double,
// Single land in s0, s2/s3 and s1.
void ArgumentFrame::Single(float value)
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
    // Set even if a register is still free: when a Double finds no free pair while s15 is unused,
    // a later Single must still follow it onto the stack.
    vector_on_stack_ = true;
    stack_.push_back(bits);
}

void ArgumentFrame::Double(double value)
{
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
    if (!vector_on_stack_) {
        for (std::size_t i = 0; i < kSingleRegisters; i += 2) {
            // Both halves must be free; i moves in steps of two, so the pair is always a whole
            // double register.
            if ((single_used_ & (3u << i)) == 0) {
                single_used_ |= 3u << i;
                single_[i] = static_cast<std::uint32_t>(bits);
                single_[i + 1] = static_cast<std::uint32_t>(bits >> 32);
                return;
            }
        }
    }
    vector_on_stack_ = true;
    // With one word already stacked, word 1 becomes padding and the value takes words 2 and 3.
    if (stack_.size() % 2 != 0)
        stack_.push_back(0);
    stack_.push_back(static_cast<std::uint32_t>(bits));
    stack_.push_back(static_cast<std::uint32_t>(bits >> 32));
}

ArgumentFrame::Stack ArgumentFrame::Build() const
{
    // Only the stack part can overflow: core_ is held to the core registers as arguments are
    // added, and single_ has a fixed size.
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

namespace {

// d<i> is s<2i> (low half) and s<2i+1>.
double DoubleRegister(const ArgumentFrame::Stack& s, std::size_t i)
{
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined. Two singles
    // sharing a pair travel together as the halves of one double.
    return std::bit_cast<double>(static_cast<std::uint64_t>(s.single[2 * i + 1]) << 32 | s.single[2 * i]);
}

// All registers are passed even if the routine uses none, because otherwise the first stack words
// would be assigned to the free registers.
template <typename R, std::size_t... C, std::size_t... D, std::size_t... W>
R CallSpread(std::uintptr_t routine, const ArgumentFrame::Stack& s, std::index_sequence<C...>,
             std::index_sequence<D...>, std::index_sequence<W...>)
{
    // The four core registers, the eight double registers, then only stack words.
    using Fn = R (*)(Word32<C>..., Real<D>..., Word32<W>...);
    return reinterpret_cast<Fn>(routine)(s.core[C]..., DoubleRegister(s, D)..., s.word[W]...);
}

} // namespace

template <typename R>
static R Invoke(std::uintptr_t routine, const ArgumentFrame::Stack& s)
{
    return CallSpread<R>(routine, s, std::make_index_sequence<ArgumentFrame::kCoreRegisters>(),
                         std::make_index_sequence<ArgumentFrame::kSingleRegisters / 2>(),
                         std::make_index_sequence<ArgumentFrame::kStackWords>());
}

#else // x86-64 System V, AArch64

void ArgumentFrame::Int32(std::uint32_t value)
{
    // Zero-extends, so the upper half of the register or slot is clear; -1 travels as
    // 0x00000000FFFFFFFF.
    Int64(value);
}

// The two classes fill their registers independently but share stack_, so overflowing integers and
// floating-point values keep their relative order there.
void ArgumentFrame::Int64(std::uint64_t value)
{
    if (integer_.size() < kIntegerRegisters)
        integer_.push_back(value);
    else
        stack_.push_back(value);
}

void ArgumentFrame::Single(float value)
{
    // Two steps: the 32-bit pattern is taken first, then widened, which leaves it in the low half.
    // Converting the float to double would give the callee different bits.
    const std::uint64_t bits = std::bit_cast<std::uint32_t>(value);
    if (vector_.size() < kVectorRegisters)
        vector_.push_back(std::bit_cast<double>(bits));
    else
        stack_.push_back(bits);
}

void ArgumentFrame::Double(double value)
{
    if (vector_.size() < kVectorRegisters)
        vector_.push_back(value);
    else
        stack_.push_back(std::bit_cast<std::uint64_t>(value));
}

ArgumentFrame::Stack ArgumentFrame::Build() const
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

namespace {

// On x86-64 this makes 6 + 8 + 16 = 30 parameters. A routine taking fewer reads just its own
// registers and words.
template <typename R, std::size_t... I, std::size_t... V, std::size_t... W>
R CallSpread(std::uintptr_t routine, const ArgumentFrame::Stack& s, std::index_sequence<I...>,
             std::index_sequence<V...>, std::index_sequence<W...>)
{
    // Every integer register, every vector register, then only stack words.
    using Fn = R (*)(Word64<I>..., Real<V>..., Word64<W>...);
    return reinterpret_cast<Fn>(routine)(s.integer[I]..., s.vector[V]..., s.word[W]...);
}

} // namespace

template <typename R>
static R Invoke(std::uintptr_t routine, const ArgumentFrame::Stack& s)
{
    return CallSpread<R>(routine, s, std::make_index_sequence<ArgumentFrame::kIntegerRegisters>(),
                         std::make_index_sequence<ArgumentFrame::kVectorRegisters>(),
                         std::make_index_sequence<ArgumentFrame::kStackWords>());
}

#endif

// Like the other Call methods, builds a fresh Stack on each call, so arguments added between two
// calls are seen by the second.
void ArgumentFrame::CallVoid(std::uintptr_t routine) const
{
    Invoke<void>(routine, Build());
}

std::uint8_t ArgumentFrame::CallByte(std::uintptr_t routine) const
{
    // The host reads the low byte of the result register itself: the caller of a function
    // declared to give a byte may rely on the callee having cleared the rest (AAPCS does),
    // and a module's routine need not have.
    return static_cast<std::uint8_t>(Invoke<std::uint32_t>(routine, Build()) & 0xFFu);
}

std::uint32_t ArgumentFrame::CallInt32(std::uintptr_t routine) const
{
    return Invoke<std::uint32_t>(routine, Build());
}

std::uint64_t ArgumentFrame::CallInt64(std::uintptr_t routine) const
{
    return Invoke<std::uint64_t>(routine, Build());
}

// Declared as float so that the result is taken as a single; asking for a double would misread its
// bits on targets that return it in a vector register.
float ArgumentFrame::CallSingle(std::uintptr_t routine) const
{
    return Invoke<float>(routine, Build());
}

double ArgumentFrame::CallDouble(std::uintptr_t routine) const
{
    return Invoke<double>(routine, Build());
}

// The result width follows the platform's pointer size, so callers need not choose between
// CallInt32 and CallInt64.
std::uintptr_t ArgumentFrame::CallPointer(std::uintptr_t routine) const
{
    return Invoke<std::uintptr_t>(routine, Build());
}

} // namespace plugin_host
