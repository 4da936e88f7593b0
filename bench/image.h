// A part's file as the loader sees it: its sections, and the addresses that load-time
// fix-ups write (PE base relocations; ELF dynamic relocations, packed RELR ones unpacked).
// Addresses are the file's own: RVAs for PE, p_vaddr-based for ELF.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

inline constexpr std::uint64_t kPageSize = 4096;

struct Section {
    std::string name;
    std::uint64_t address = 0;
    std::uint64_t memorySize = 0;
    std::uint64_t fileSize = 0; // bytes the section takes in the file (0 for .bss)
    bool code = false;
    bool writable = false;
};

struct Image {
    std::string format;  // "PE32", "PE32+", "ELF32", "ELF64"
    std::string machine; // "i386", "x86-64", "ARM", "AArch64", or the number
    std::uint64_t fileSize = 0;
    std::vector<Section> sections;
    std::vector<std::uint64_t> fixups; // one address per fix-up, as many as the loader applies
    std::uint64_t preferredBase = 0;   // PE only
    std::uint64_t imageSize = 0;       // PE only: SizeOfImage
    bool dynamicBase = false;          // PE only: IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE
    std::string error;
};

Image ReadImage(const std::string& bytes);

// The section holding an address, or null.
const Section* SectionAt(const Image& image, std::uint64_t address);

} // namespace bench
