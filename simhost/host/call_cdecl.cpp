// i386 (cdecl, Windows and Linux): every argument is pushed on the stack in 4-byte slots (8 for
// 64-bit values), the caller removes them. The host passes them as one by-value block of
// words, which the compiler copies to the stack exactly where separate arguments would go;
// unused words past the end are invisible to a callee that takes fewer.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "call_frame.h"

namespace plugin_host {

namespace {

constexpr std::size_t kStackWords = 48;
struct Stack {
    std::uint32_t word[kStackWords];
};

// The arguments laid out as the convention lays them out, one by one.
class Convention {
public:
    void Int32(std::uint32_t value)
    {
        words_.push_back(value);
    }

    void Int64(std::uint64_t value)
    {
        words_.push_back(static_cast<std::uint32_t>(value));
        words_.push_back(static_cast<std::uint32_t>(value >> 32));
    }

    void Single(float value)
    {
        words_.push_back(std::bit_cast<std::uint32_t>(value));
    }

    void Double(double value)
    {
        Int64(std::bit_cast<std::uint64_t>(value));
    }

    Stack Build() const
    {
        if (words_.size() > kStackWords)
            throw HostError("too many arguments for the host to pass");
        Stack s{};
        for (std::size_t i = 0; i < words_.size(); ++i)
            s.word[i] = words_[i];
        return s;
    }

private:
    std::vector<std::uint32_t> words_;
};

} // namespace

ResultBits CallRoutine(std::uintptr_t routine, const std::vector<Argument>& arguments, ValueKind kind)
{
    const Stack s = LaidOut<Convention>(arguments);
    return CallAs(kind, [&]<typename R>() {
        return reinterpret_cast<R (*)(Stack)>(routine)(s);
    });
}

} // namespace plugin_host
