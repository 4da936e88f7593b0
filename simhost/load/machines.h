// The processors a module may be built for, by their numbers in each format's header (ELF
// e_machine, PE Machine): stated once for the header checks and the layout reader. Internal to
// this folder.
#pragma once

#include <cstdint>

namespace plugin_host {

struct Machine {
    std::uint16_t elf;
    std::uint16_t pe;
    int bits;
    const char* name;
};

inline constexpr Machine kMachines[] = {
    {3, 0x14C, 32, "i386"},
    {62, 0x8664, 64, "x86-64"},
    {40, 0x1C4, 32, "ARM"},
    {183, 0xAA64, 64, "AArch64"},
};

// The row of a number in the one format or the other, or null.
constexpr const Machine* ElfMachine(std::uint16_t number)
{
    for (const Machine& m : kMachines)
        if (m.elf == number)
            return &m;
    return nullptr;
}
constexpr const Machine* PeMachine(std::uint16_t number)
{
    for (const Machine& m : kMachines)
        if (m.pe == number)
            return &m;
    return nullptr;
}

// The processor this host runs on, and so the only one whose modules it loads.
#if defined(__x86_64__) || defined(_M_X64)
inline constexpr const Machine& kHostMachine = kMachines[1];
#elif defined(__i386__) || defined(_M_IX86)
inline constexpr const Machine& kHostMachine = kMachines[0];
#elif defined(__aarch64__)
inline constexpr const Machine& kHostMachine = kMachines[3];
#elif defined(__arm__)
inline constexpr const Machine& kHostMachine = kMachines[2];
#else
#error "a host for i386, x86-64, ARM or AArch64"
#endif

} // namespace plugin_host
