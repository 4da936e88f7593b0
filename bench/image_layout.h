// A module file's layout as its loader sees it: the sections, and the addresses that load-time
// fix-ups write (PE base relocations; ELF dynamic relocations, packed RELR ones unpacked), in
// the file's own addresses (PE RVAs, ELF p_vaddr). For the harness's counts of where a part's
// bytes go and which pages its loader writes; any file is read safely, a damaged one as far
// as it holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct ImageSection {
    std::string name;
    std::uint64_t address = 0;
    std::uint64_t memory_size = 0;
    std::uint64_t file_size = 0; // bytes the section takes in the file (0 for .bss)
    bool code = false;
    bool writable = false;
};

struct ImageLayout {
    std::string format;  // "PE32", "PE32+", "ELF32", "ELF64"
    std::string machine; // "i386", "x86-64", "ARM", "AArch64", or the number
    std::uint64_t file_size = 0;
    std::vector<ImageSection> sections;
    std::vector<std::uint64_t> fixups; // one address per fix-up, as many as the loader applies
    std::uint64_t preferred_base = 0;  // PE only
    std::uint64_t image_size = 0;      // PE only: SizeOfImage
    bool dynamic_base = false;         // PE only: IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE
    std::string error;                 // why the file could not be read whole, or nothing
};

ImageLayout ReadImageLayout(const std::vector<unsigned char>& file);

// The section holding an address, or null.
const ImageSection* SectionAt(const ImageLayout& image, std::uint64_t address);

} // namespace bench
