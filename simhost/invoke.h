// Calling a routine of the module with arguments laid out as the platform's C calling
// convention lays them out, and reading its result through the declared result type.
//
// i386 (cdecl): every argument is pushed on the stack in 4-byte slots (8 for 64-bit values),
// the caller removes them. The host passes them as one by-value block of words, which the
// compiler copies to the stack exactly where separate arguments would go; unused words past
// the end are invisible to a callee that takes fewer.
//
// x86-64 (System V): integer-class arguments go in six registers, floating-point ones in eight
// vector registers, each class in order, and what is left on the stack in order. The host
// calls with all fourteen registers and a block of stack words, filled the same way.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "plugin_host.h"

namespace plugin_host {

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

#if defined(__i386__)
    static constexpr std::size_t kStackWords = 48;
    struct Stack {
        std::uint32_t word[kStackWords];
    };
#elif defined(__x86_64__) && !defined(_WIN32)
    static constexpr std::size_t kStackWords = 16;
    struct Stack {
        std::uint64_t integer[6];
        double vector[8];
        std::uint64_t word[kStackWords];
    };
#else
#error "the host calls routines only on i386 and x86-64 System V"
#endif

private:
    Stack Build() const;
    std::vector<std::uint32_t> words_;  // i386
    std::vector<std::uint64_t> integer_; // x86-64
    std::vector<double> vector_;
    std::vector<std::uint64_t> stack_;
};

} // namespace plugin_host
