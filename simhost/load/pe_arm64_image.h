// A Windows arm64 DLL (PE32+, machine 0xAA64) read from its file's bytes into the image the
// system would map: headers and sections at their addresses relative to the image, and the
// tables a loader works from: base relocations, imports, exports, the entry point and the
// unwind entries of the functions. Every offset is checked against the file and every address
// against the image before it is read. Portable: nothing here runs the module (that is
// pe_arm64.cpp, on an aarch64 host), so the checks can be fuzzed on any machine.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace plugin_host::pe {

struct Section {
    std::string name;
    std::uint32_t address = 0; // relative to the image
    std::uint32_t size = 0;    // in memory
    bool read = false, write = false, execute = false;
};

// One function the unwinder knows (an entry of the exception directory).
struct UnwindEntry {
    std::uint32_t begin = 0, end = 0; // the function's code, relative to the image
    std::uint32_t handler = 0;        // its language-specific handler, or 0 for none
};

// An import: the function `name` of `dll`, whose address the loader writes into the image at
// `slot` (its entry of the import address table).
struct Import {
    std::string dll;
    std::string name;
    std::uint32_t slot = 0;
};

struct Image {
    std::uint64_t preferred_base = 0;
    std::uint32_t section_alignment = 0;
    std::uint32_t entry = 0;                // the DLL's entry point, or 0 for none
    std::uint32_t size = 0;                 // the image's length in memory: to the page after its last section
    std::vector<unsigned char> bytes;       // its first bytes, as mapped at its preferred base, up to the
                                            // last byte that comes from the file: the rest is zeros.
                                            // The tables are read inside these bytes.
    std::vector<Section> sections;          // in address order, none overlapping
    std::vector<std::uint32_t> relocations; // the 64-bit words to move with the image
    std::vector<Import> imports;
    std::map<std::string, std::uint32_t> exports; // by name
    std::vector<UnwindEntry> unwind;              // in address order
};

// Reads a PE32+ DLL for ARM64. Gives the reason, in one line, why the file is not one this
// host can load (a table outside the file or the image, a relocation kind or an import by
// ordinal that it does not know, a TLS directory), or an empty text with image filled.
std::string ReadImage(const std::vector<unsigned char>& file, Image& image);

} // namespace plugin_host::pe
