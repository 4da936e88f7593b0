// Calling a routine of the module with arguments laid out as the platform's C calling
// convention lays them out, and reading its result through the declared result type.
//
// i386 (cdecl, Windows and Linux): every argument is pushed on the stack in 4-byte slots (8 for
// 64-bit values), the caller removes them. The host passes them as one by-value block of
// words, which the compiler copies to the stack exactly where separate arguments would go;
// unused words past the end are invisible to a callee that takes fewer.
//
// x86-64 (System V) and AArch64 (AAPCS64): integer-class arguments go in six (AArch64: eight)
// registers, floating-point ones in eight vector registers, each class in order, and what is
// left on the stack in 8-byte slots, in order. The host calls with all the registers and a
// block of stack words, filled the same way. A single travels in the low 32 bits of its
// register or slot.
//
// x86-64 (Windows): the first four arguments go in registers by position, each either in an
// integer register or, for a floating-point value, in the vector register of that position;
// the rest in 8-byte stack slots. The host calls through one of sixteen signatures, the one
// whose first four parameters have the kinds of the routine's.
//
// ARM hard-float (AAPCS-VFP): integers and pointers in r0-r3 (a 64-bit value in an even/odd
// pair, or on the stack 8-byte aligned), singles and doubles in s0-s15 / d0-d7 (a single may
// fill a hole that a double left), the rest on the stack in 4-byte slots. The host calls with
// the four core registers, the eight double registers and a block of stack words.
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
#elif defined(__x86_64__) && defined(_WIN32)
    static constexpr std::size_t kRegisterSlots = 4;
    static constexpr std::size_t kStackWords = 16;
    struct Stack {
        std::uint64_t slot[kRegisterSlots]; // the bits of the value, whichever register it goes in
        unsigned vector_mask;               // bit i: slot i goes in a vector register
        std::uint64_t word[kStackWords];
    };
#elif (defined(__x86_64__) && !defined(_WIN32)) || defined(__aarch64__)
#if defined(__aarch64__)
    static constexpr std::size_t kIntegerRegisters = 8;
#else
    static constexpr std::size_t kIntegerRegisters = 6;
#endif
    static constexpr std::size_t kVectorRegisters = 8;
    static constexpr std::size_t kStackWords = 16;
    struct Stack {
        std::uint64_t integer[kIntegerRegisters];
        double vector[kVectorRegisters];
        std::uint64_t word[kStackWords];
    };
#elif defined(__arm__) && defined(__ARM_PCS_VFP)
    static constexpr std::size_t kCoreRegisters = 4;
    static constexpr std::size_t kSingleRegisters = 16; // s0-s15, which are d0-d7
    static constexpr std::size_t kStackWords = 32;
    struct Stack {
        std::uint32_t core[kCoreRegisters];
        std::uint32_t single[kSingleRegisters];
        std::uint32_t word[kStackWords];
    };
#else
#error "the host calls routines on i386, x86-64 (System V and Windows), ARM hard-float and AArch64"
#endif

private:
    Stack Build() const;
#if defined(__i386__)
    std::vector<std::uint32_t> words_;
#elif defined(__x86_64__) && defined(_WIN32)
    void Slot(std::uint64_t bits, bool vector);
    std::vector<std::uint64_t> slots_; // in order; the first four are the register slots
    unsigned vector_mask_ = 0;
#elif defined(__arm__)
    std::vector<std::uint32_t> core_;
    std::uint32_t single_[kSingleRegisters] = {};
    std::uint32_t single_used_ = 0; // bit i: s<i> holds an argument
    bool vector_on_stack_ = false;  // once a floating-point argument goes on the stack, all do
    std::vector<std::uint32_t> stack_;
#else
    std::vector<std::uint64_t> integer_;
    std::vector<double> vector_;
    std::vector<std::uint64_t> stack_;
#endif
};

} // namespace plugin_host
