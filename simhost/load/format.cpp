// The checks a module file passes before any of it is loaded: its header, and every table and
// segment the system's loader would read, against the file's size; its machine and bitness
// against this host's.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bytes.h"
#include "model/hex.h"
#include "load.h"
#include "machines.h"
#include "platform.h"

namespace plugin_host {

namespace {

constexpr int kBits = sizeof(void*) * 8;
static_assert(kHostMachine.bits == kBits);

// In a refusal: what this host loads.
const std::string kLoads = std::string("; this host loads ") + kHostMachine.name + " modules";

std::string ElfProblem(const Bytes& b)
{
    if (LoaderFor(ModuleFormat::Elf) == nullptr)
        return "a Linux shared library (ELF); this host loads Windows DLLs: use the native plugin-host";
    const unsigned char* h = b.At(0);
    const int bits = h[4] == 1 ? 32 : h[4] == 2 ? 64 : 0;
    if (bits == 0 || h[5] != 1)
        return "an ELF file of a class or byte order this host does not read";
    if (bits != kBits)
        return "a " + std::to_string(bits) + "-bit module; this host is " + std::to_string(kBits) + "-bit";
    const std::uint64_t header = bits == 64 ? 64 : 52;
    if (!b.Holds(0, header))
        return "a truncated ELF file (its header is cut short)";
    if (b.U16(16) != 3)
        return "an ELF file that is not a shared library";
    const std::uint16_t machine = b.U16(18);
    if (machine != kHostMachine.elf)
        return "a module for another processor (ELF machine " + std::to_string(machine) + ")" + kLoads;

    const std::uint64_t phoff = bits == 64 ? b.U64(32) : b.U32(28);
    const std::uint64_t shoff = bits == 64 ? b.U64(40) : b.U32(32);
    const std::uint16_t phentsize = b.U16(bits == 64 ? 54 : 42);
    const std::uint16_t phnum = b.U16(bits == 64 ? 56 : 44);
    const std::uint16_t shentsize = b.U16(bits == 64 ? 58 : 46);
    const std::uint16_t shnum = b.U16(bits == 64 ? 60 : 48);
    const std::uint64_t ph_size = bits == 64 ? 56 : 32;
    if (phnum == 0 || phentsize < ph_size || !b.HoldsTable(phoff, phnum, phentsize))
        return "a truncated or damaged ELF file (its program headers lie outside it)";
    if (shoff != 0 && (shentsize < (bits == 64 ? 64u : 40u) || !b.HoldsTable(shoff, shnum, shentsize)))
        return "a truncated or damaged ELF file (its section headers lie outside it)";
    // Every segment the loader maps or reads must lie inside the file, or the mapping faults
    // when the loader touches a page past its end.
    bool loads = false;
    for (std::uint16_t i = 0; i < phnum; ++i) {
        const std::uint64_t e = phoff + std::uint64_t{i} * phentsize;
        const std::uint32_t type = b.U32(e);
        const std::uint64_t offset = bits == 64 ? b.U64(e + 8) : b.U32(e + 4);
        const std::uint64_t filesz = bits == 64 ? b.U64(e + 32) : b.U32(e + 16);
        if (type == 0)
            continue; // PT_NULL
        loads = loads || type == 1;
        if (!b.Holds(offset, filesz))
            return "a truncated or damaged ELF file (segment " + std::to_string(i) + " lies outside it)";
    }
    if (!loads)
        return "an ELF file with nothing to load";
    return {};
}

std::string PeProblem(const Bytes& b)
{
    if (!b.Holds(0, 64))
        return "not a module (an MZ file too short for its header)";
    const std::uint64_t pe = b.U32(0x3C);
    if (!b.Holds(pe, 24) || std::memcmp(b.At(pe), "PE\0\0", 4) != 0)
        return "not a module (an MZ file without a PE header)";
    if (LoaderFor(ModuleFormat::Pe) == nullptr && b.U16(pe + 4) == 0xAA64) // Wine runs no ARM64 code here
        return "a Windows arm64 DLL; this host loads Linux shared libraries: run the aarch64 plugin-host under qemu";
    if (LoaderFor(ModuleFormat::Pe) == nullptr)
        return "a Windows DLL; this host loads Linux shared libraries: run plugin-host.exe under Wine";
    const std::uint16_t machine = b.U16(pe + 4);
    const std::uint16_t sections = b.U16(pe + 6);
    const std::uint16_t optional_size = b.U16(pe + 20);
    const std::uint16_t characteristics = b.U16(pe + 22);
    const Machine* row = PeMachine(machine);
    const int bits = row != nullptr ? row->bits : 0;
    if (bits != 0 && bits != kBits)
        return "a " + std::to_string(bits) + "-bit module; this host is " + std::to_string(kBits) + "-bit";
    if (machine != kHostMachine.pe)
        return "a module for another processor (PE machine " + Hex(machine, 4) + ")" + kLoads;
    if ((characteristics & 0x2000) == 0)
        return "a program, not a module (DLL)";
    const std::uint64_t optional = pe + 24;
    const std::uint16_t magic = bits == 64 ? 0x20B : 0x10B;
    if (optional_size < 2 || !b.Holds(optional, optional_size) || b.U16(optional) != magic)
        return "a truncated or damaged DLL (its optional header lies outside it or does not fit its machine)";
    const std::uint64_t table = optional + optional_size;
    if (sections == 0 || !b.HoldsTable(table, sections, 40))
        return "a truncated or damaged DLL (its section table lies outside it)";
    for (std::uint16_t i = 0; i < sections; ++i) {
        const std::uint64_t e = table + std::uint64_t{i} * 40;
        const std::uint32_t raw_size = b.U32(e + 16);
        const std::uint32_t raw_offset = b.U32(e + 20);
        if (raw_size != 0 && !b.Holds(raw_offset, raw_size))
            return "a truncated or damaged DLL (section " + std::to_string(i) + " lies outside it)";
    }
    // The COFF symbol table and the string table after it, which a linker may leave in.
    const std::uint32_t symbols = b.U32(pe + 12);
    const std::uint32_t symbol_count = b.U32(pe + 16);
    if (symbols != 0) {
        const std::uint64_t strings = symbols + std::uint64_t{symbol_count} * 18;
        if (!b.HoldsTable(symbols, symbol_count, 18) || !b.Holds(strings, 4) || !b.Holds(strings, b.U32(strings)))
            return "a truncated or damaged DLL (its symbol table lies outside it)";
    }
    return {};
}

} // namespace

// Says why the file's bytes cannot be a module for this host, or nothing.
std::string HeaderProblem(const std::vector<unsigned char>& data)
{
    const Bytes b(data);
    std::string problem;
    ModuleFormat format = ModuleFormat::Pe;
    if (b.Holds(0, 20) && std::memcmp(b.At(0), "\x7F" "ELF", 4) == 0) {
        problem = ElfProblem(b);
        format = ModuleFormat::Elf;
    } else if (b.Holds(0, 2) && b.At(0)[0] == 'M' && b.At(0)[1] == 'Z') {
        problem = PeProblem(b);
    } else {
        return "not a module (neither a Windows DLL nor an ELF shared library)";
    }
    // A loader that maps the file itself reads more of it than the system's loader would.
    const Loader* loader = LoaderFor(format);
    if (problem.empty() && loader->problem != nullptr)
        problem = loader->problem(data);
    return problem;
}

} // namespace plugin_host
