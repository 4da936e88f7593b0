// The layout reader: the file's headers, its section table and its relocation tables, every
// read checked against the file. A read outside it gives 0 and marks the file as cut short, so
// that a damaged file yields what it holds and an error, never a read past its end.
#include "image_layout.h"

#include <cstdlib>
#include <cstring>

#include "load/bytes.h"
#include "load/machines.h"

namespace bench {
namespace {

using plugin_host::Bytes;
using plugin_host::ElfMachine;
using plugin_host::Machine;
using plugin_host::PeMachine;

struct LayoutReader {
    Bytes bytes;
    bool bad = false;

    std::uint64_t Get(std::uint64_t offset, unsigned width)
    {
        if (!bytes.Holds(offset, width)) {
            bad = true;
            return 0;
        }
        return width == 2 ? bytes.U16(offset) : width == 4 ? bytes.U32(offset) : bytes.U64(offset);
    }
    std::uint32_t U16(std::uint64_t offset) { return static_cast<std::uint32_t>(Get(offset, 2)); }
    std::uint32_t U32(std::uint64_t offset) { return static_cast<std::uint32_t>(Get(offset, 4)); }
    std::uint64_t U64(std::uint64_t offset) { return Get(offset, 8); }
    std::uint64_t Word(std::uint64_t offset, bool wide) { return wide ? U64(offset) : U32(offset); }
    // The text at offset up to its 0, the end of the file or limit characters.
    std::string Text(std::uint64_t offset, std::size_t limit)
    {
        std::string text;
        while (bytes.Holds(offset, 1) && text.size() < limit && *bytes.At(offset) != 0)
            text += static_cast<char>(*bytes.At(offset++));
        return text;
    }
};

std::string MachineName(const Machine* row, unsigned number)
{
    return row != nullptr ? row->name : std::to_string(number);
}

// ---- PE

// A section as the file holds it and as the image maps it.
struct PeSection {
    std::uint64_t rva, memory_size, file_offset, file_size;
};

// The section table, its long names from the COFF string table; where each section lies in the
// file, for the relocation table.
std::vector<PeSection> ReadPeSections(LayoutReader& in, std::uint64_t coff, std::uint64_t table, ImageLayout& image)
{
    const unsigned count = in.U16(coff + 2);
    const std::uint64_t strings = in.U32(coff + 8) + std::uint64_t{in.U32(coff + 12)} * 18;
    std::vector<PeSection> raws;
    for (unsigned i = 0; i < count && !in.bad; ++i) {
        const std::uint64_t at = table + 40ull * i;
        ImageSection s;
        s.name = in.Text(at, 8);
        if (s.name.size() > 1 && s.name[0] == '/') // a long name, kept in the COFF string table
            s.name = in.Text(strings + std::strtoull(s.name.c_str() + 1, nullptr, 10), 64);
        s.address = in.U32(at + 12);
        s.memory_size = in.U32(at + 8);
        s.file_size = in.U32(at + 16);
        const std::uint32_t flags = in.U32(at + 36);
        s.code = (flags & 0x20000020u) != 0;
        s.writable = (flags & 0x80000000u) != 0;
        image.sections.push_back(s);
        raws.push_back({s.address, s.memory_size, in.U32(at + 20), s.file_size});
    }
    return raws;
}

// Base relocations: blocks of a page's RVA, the block's size, and 16-bit entries (type in the
// top four bits; type 0 pads a block and writes nothing).
void ReadPeRelocations(LayoutReader& in, const std::vector<PeSection>& sections, std::uint64_t rva, std::uint64_t size,
                       ImageLayout& image)
{
    const PeSection* holder = nullptr;
    for (const PeSection& s : sections)
        if (holder == nullptr && rva >= s.rva && rva < s.rva + s.file_size)
            holder = &s;
    if (size == 0 || holder == nullptr)
        return;
    const std::uint64_t start = holder->file_offset + (rva - holder->rva);
    for (std::uint64_t at = start; at + 8 <= start + size && !in.bad;) {
        const std::uint64_t page = in.U32(at);
        const std::uint64_t block = in.U32(at + 4);
        if (block < 8)
            break;
        for (std::uint64_t e = at + 8; e + 2 <= at + block && !in.bad; e += 2) {
            const unsigned entry = in.U16(e);
            if ((entry >> 12) != 0)
                image.fixups.push_back(page + (entry & 0xFFF));
        }
        at += block;
    }
}

void ReadPe(LayoutReader& in, ImageLayout& image)
{
    const std::uint64_t pe = in.U32(0x3C);
    if (in.U32(pe) != 0x00004550) {
        image.error = "no PE signature";
        return;
    }
    const std::uint64_t coff = pe + 4;
    image.machine = MachineName(PeMachine(static_cast<std::uint16_t>(in.U16(coff))), in.U16(coff));
    const std::uint64_t optional = coff + 20;
    const unsigned magic = in.U16(optional);
    const bool plus = magic == 0x20B;
    if (magic != 0x10B && !plus) {
        image.error = "unknown optional header";
        return;
    }
    image.format = plus ? "PE32+" : "PE32";
    image.preferred_base = plus ? in.U64(optional + 24) : in.U32(optional + 28);
    image.image_size = in.U32(optional + 56);
    image.dynamic_base = (in.U16(optional + 70) & 0x0040) != 0;
    const std::uint64_t directories = optional + (plus ? 112 : 96);
    const bool relocated = in.U32(optional + (plus ? 108 : 92)) > 5; // the table has its sixth entry
    const std::uint64_t reloc_rva = relocated ? in.U32(directories + 5 * 8) : 0;
    const std::uint64_t reloc_size = relocated ? in.U32(directories + 5 * 8 + 4) : 0;
    const std::vector<PeSection> sections = ReadPeSections(in, coff, optional + in.U16(coff + 16), image);
    ReadPeRelocations(in, sections, reloc_rva, reloc_size, image);
}

// ---- ELF

struct ElfSection {
    std::uint32_t name, type;
    std::uint64_t flags, address, offset, size, entry_size;
};

constexpr std::uint32_t kRela = 4, kNoBits = 8, kRel = 9, kRelr = 19;
constexpr std::uint64_t kAlloc = 2, kWrite = 1, kExec = 4, kTls = 0x400;

std::vector<ElfSection> ReadElfSectionTable(LayoutReader& in, bool wide, ImageLayout& image)
{
    const std::uint64_t table = wide ? in.U64(0x28) : in.U32(0x20);
    const unsigned entry_size = in.U16(wide ? 0x3A : 0x2E);
    const unsigned count = in.U16(wide ? 0x3C : 0x30);
    std::vector<ElfSection> headers;
    if (table == 0 || count == 0) {
        image.error = "no section headers";
        return headers;
    }
    for (unsigned i = 0; i < count && !in.bad; ++i) {
        const std::uint64_t at = table + std::uint64_t{entry_size} * i;
        const unsigned w = wide ? 8 : 4; // the width of an address or size field
        ElfSection h;
        h.name = in.U32(at);
        h.type = in.U32(at + 4);
        h.flags = in.Word(at + 8, wide);
        h.address = in.Word(at + 8 + w, wide);
        h.offset = in.Word(at + 8 + 2 * w, wide);
        h.size = in.Word(at + 8 + 3 * w, wide);
        h.entry_size = in.Word(at + (wide ? 56 : 36), wide);
        headers.push_back(h);
    }
    return headers;
}

// The addresses a REL or RELA table writes: every entry with a relocation type.
void ReadElfRelocations(LayoutReader& in, const ElfSection& h, bool wide, ImageLayout& image)
{
    const unsigned word = wide ? 8 : 4;
    const std::uint64_t step = h.entry_size != 0 ? h.entry_size : (h.type == kRela ? 3 : 2) * word;
    for (std::uint64_t at = h.offset; at + step <= h.offset + h.size && !in.bad; at += step) {
        const std::uint64_t offset = in.Word(at, wide);
        const std::uint64_t info = in.Word(at + word, wide);
        if ((wide ? (info & 0xFFFFFFFFu) : (info & 0xFFu)) != 0)
            image.fixups.push_back(offset);
    }
}

// A RELR table: an even entry is an address written; an odd one a bitmap of the words after it.
void ReadElfRelr(LayoutReader& in, const ElfSection& h, bool wide, ImageLayout& image)
{
    const unsigned word = wide ? 8 : 4;
    std::uint64_t next = 0;
    for (std::uint64_t at = h.offset; at + word <= h.offset + h.size && !in.bad; at += word) {
        const std::uint64_t entry = in.Word(at, wide);
        if ((entry & 1) == 0) {
            image.fixups.push_back(entry);
            next = entry + word;
            continue;
        }
        for (unsigned bit = 1; bit < 8 * word; ++bit)
            if ((entry >> bit) & 1)
                image.fixups.push_back(next + (bit - 1) * word);
        next += (8 * word - 1) * word;
    }
}

void ReadElf(LayoutReader& in, ImageLayout& image)
{
    const bool wide = *in.bytes.At(4) == 2;
    image.format = wide ? "ELF64" : "ELF32";
    image.machine = MachineName(ElfMachine(static_cast<std::uint16_t>(in.U16(18))), in.U16(18));
    const std::vector<ElfSection> headers = ReadElfSectionTable(in, wide, image);
    const unsigned names_index = in.U16(wide ? 0x3E : 0x32);
    const std::uint64_t names = names_index < headers.size() ? headers[names_index].offset : 0;
    for (const ElfSection& h : headers) {
        if (h.type == 0)
            continue;
        ImageSection s;
        s.name = in.Text(names + h.name, 64);
        s.address = h.address;
        // A TLS template of zeros takes no addresses of its own: the next section has them.
        s.memory_size = (h.flags & kAlloc) != 0 && !(h.type == kNoBits && (h.flags & kTls) != 0) ? h.size : 0;
        s.file_size = h.type == kNoBits ? 0 : h.size;
        s.code = (h.flags & kExec) != 0;
        s.writable = (h.flags & kWrite) != 0;
        image.sections.push_back(s);
        if ((h.flags & kAlloc) != 0 && (h.type == kRel || h.type == kRela))
            ReadElfRelocations(in, h, wide, image);
        else if ((h.flags & kAlloc) != 0 && h.type == kRelr)
            ReadElfRelr(in, h, wide, image);
    }
}

} // namespace

ImageLayout ReadImageLayout(const std::vector<unsigned char>& file)
{
    ImageLayout image;
    image.file_size = file.size();
    LayoutReader in{Bytes(file)};
    if (file.size() >= 64 && file[0] == 'M' && file[1] == 'Z')
        ReadPe(in, image);
    else if (file.size() >= 64 && std::memcmp(file.data(), "\x7F" "ELF", 4) == 0)
        ReadElf(in, image);
    else
        image.error = "neither PE nor ELF";
    if (in.bad && image.error.empty())
        image.error = "truncated file";
    return image;
}

const ImageSection* SectionAt(const ImageLayout& image, std::uint64_t address)
{
    for (const ImageSection& s : image.sections)
        if (s.memory_size != 0 && address >= s.address && address < s.address + s.memory_size)
            return &s;
    return nullptr;
}

} // namespace bench
