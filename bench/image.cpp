/*
 * Turns the bytes of a PE or ELF file into a list of sections and the addresses that load-time
 * fix-ups write. ReadImage picks a parser by the file's first bytes, and ReadPe or ReadElf fills
 * the Image through a Reader. A read past the end does not stop the parse; it leaves a mark that
 * ReadImage turns into an error once the parser returns. SectionAt then finds the section of an
 * address in the finished result.
 */
#include "image.h"

#include <cstring>

namespace bench {
namespace {

// Little-endian reads within the file; out-of-range reads give 0 and mark the reader.
struct Reader {
    // Borrowed, not copied: the string must outlive the reader.
    const std::string& bytes;
    // Nothing resets this, so one check at the end covers every Get before it.
    bool bad = false;

    std::uint64_t Get(std::uint64_t offset, unsigned width)
    {
        // The offset is tested first so that the subtraction cannot wrap; offset + width could
        // overflow for a huge 64-bit offset.
        if (offset > bytes.size() || width > bytes.size() - offset) {
            bad = true;
            return 0;
        }
        std::uint64_t value = 0;
        // The cast to unsigned char keeps bytes from 0x80 up from sign-extending over the higher
        // ones. Bytes 4C 01 give 0x4C | 0x01 << 8 = 0x14C.
        for (unsigned i = 0; i < width; ++i)
            value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
        return value;
    }
    std::uint32_t U16(std::uint64_t offset) { return static_cast<std::uint32_t>(Get(offset, 2)); }
    std::uint32_t U32(std::uint64_t offset) { return static_cast<std::uint32_t>(Get(offset, 4)); }
    std::uint64_t U64(std::uint64_t offset) { return Get(offset, 8); }
    // Stops at a NUL, the limit or the end of the file. Unlike Get it does not set bad: an offset
    // past the end just gives an empty string.
    std::string Text(std::uint64_t offset, std::size_t limit)
    {
        std::string text;
        while (offset < bytes.size() && text.size() < limit && bytes[offset] != '\0')
            text += bytes[offset++];
        return text;
    }
};

// The two formats number the same processor differently (i386 is 0x14C in PE, 3 in ELF). An
// unlisted value comes back as its decimal number.
std::string MachineName(unsigned value, bool pe)
{
    if (pe) {
        switch (value) {
        case 0x14C: return "i386";
        case 0x8664: return "x86-64";
        case 0xAA64: return "AArch64";
        case 0x1C4: return "ARM";
        }
    } else {
        switch (value) {
        case 3: return "i386";
        case 62: return "x86-64";
        case 40: return "ARM";
        case 183: return "AArch64";
        }
    }
    return std::to_string(value);
}

void ReadPe(Reader& in, Image& image)
{
    // ReadImage's 64-byte minimum keeps this read in range, as 0x3C + 4 = 64.
    const std::uint64_t pe = in.U32(0x3C);
    if (in.U32(pe) != 0x00004550) {
        image.error = "no PE signature";
        return;
    }
    const std::uint64_t coff = pe + 4;
    image.machine = MachineName(in.U16(coff), true);
    const unsigned sectionCount = in.U16(coff + 2);
    const std::uint64_t symbols = in.U32(coff + 8);
    const std::uint64_t symbolCount = in.U32(coff + 12);
    const unsigned optionalSize = in.U16(coff + 16);
    const std::uint64_t optional = coff + 20;
    const unsigned magic = in.U16(optional);
    const bool plus = magic == 0x20B;
    if (magic != 0x10B && !plus) {
        image.error = "unknown optional header";
        return;
    }
    image.format = plus ? "PE32+" : "PE32";
    // PE32+ widens the base to 8 bytes by taking over the 4-byte field before it, so the offsets
    // 56 and 70 below hold for both formats.
    image.preferredBase = plus ? in.U64(optional + 24) : in.U32(optional + 28);
    image.imageSize = in.U32(optional + 56);
    image.dynamicBase = (in.U16(optional + 70) & 0x0040) != 0;
    // Four stack and heap sizes before this point are 8 bytes wide in PE32+ instead of 4, hence
    // the 16 bytes of difference.
    const std::uint64_t directories = optional + (plus ? 112 : 96);
    const unsigned directoryCount = in.U32(optional + (plus ? 108 : 92));
    // Directory 5 is the base relocation table; it exists only if the count exceeds 5. Each entry
    // is a 4-byte RVA and a 4-byte size.
    const std::uint64_t relocRva = directoryCount > 5 ? in.U32(directories + 5 * 8) : 0;
    const std::uint64_t relocSize = directoryCount > 5 ? in.U32(directories + 5 * 8 + 4) : 0;

    struct Raw {
        std::uint64_t rva, virtualSize, fileOffset, fileSize;
    };
    std::vector<Raw> raws;
    const std::uint64_t table = optional + optionalSize;
    for (unsigned i = 0; i < sectionCount; ++i) {
        const std::uint64_t at = table + 40ull * i;
        std::string name = in.Text(at, 8);
        // The digits are an offset into the string table, which follows the 18-byte symbols: "/4"
        // with 10 symbols reads at symbols + 180 + 4.
        if (name.size() > 1 && name[0] == '/') // a long name, kept in the COFF string table
            name = in.Text(symbols + symbolCount * 18 + std::strtoull(name.c_str() + 1, nullptr, 10), 64);
        Section s;
        s.name = name;
        s.address = in.U32(at + 12);
        s.memorySize = in.U32(at + 8);
        s.fileSize = in.U32(at + 16);
        const std::uint32_t flags = in.U32(at + 36);
        s.code = (flags & 0x20000020u) != 0;
        s.writable = (flags & 0x80000000u) != 0;
        image.sections.push_back(s);
        raws.push_back({s.address, s.memorySize, in.U32(at + 20), s.fileSize});
    }
    // Maps an RVA to its place in the file, or to all ones if no section's file bytes hold it.
    // With a section at RVA 0x5000 stored at 0x3200, 0x5010 gives 0x3210.
    auto fileOffset = [&](std::uint64_t rva) -> std::uint64_t {
        for (const Raw& r : raws)
            if (rva >= r.rva && rva < r.rva + r.fileSize)
                return r.fileOffset + (rva - r.rva);
        return ~std::uint64_t{0};
    };

    // Base relocations: blocks of a page's RVA, the block's size, and 16-bit entries (type in
    // the top four bits; type 0 pads a block and writes nothing).
    const std::uint64_t start = fileOffset(relocRva);
    // A file without relocations is valid: fixups stays empty and no error is set.
    if (relocSize == 0 || start == ~std::uint64_t{0})
        return;
    std::uint64_t at = start;
    while (at + 8 <= start + relocSize && !in.bad) {
        const std::uint64_t page = in.U32(at);
        const std::uint64_t size = in.U32(at + 4);
        // A block counts its own 8-byte header; a size of 0 would leave the position unchanged and
        // loop forever.
        if (size < 8)
            break;
        for (std::uint64_t e = at + 8; e + 2 <= at + size; e += 2) {
            const unsigned entry = in.U16(e);
            // Entry 0xA123 in the block of page 0x3000 has type 10 and gives address 0x3123.
            if ((entry >> 12) != 0)
                image.fixups.push_back(page + (entry & 0xFFF));
        }
        at += size;
    }
}

void ReadElf(Reader& in, Image& image)
{
    const bool wide = static_cast<unsigned char>(in.bytes[4]) == 2;
    image.format = wide ? "ELF64" : "ELF32";
    image.machine = MachineName(in.U16(18), false);
    const std::uint64_t sectionTable = wide ? in.U64(0x28) : in.U32(0x20);
    const unsigned entrySize = in.U16(wide ? 0x3A : 0x2E);
    const unsigned count = in.U16(wide ? 0x3C : 0x30);
    const unsigned namesIndex = in.U16(wide ? 0x3E : 0x32);
    if (sectionTable == 0 || count == 0) {
        image.error = "no section headers";
        return;
    }
    struct Header {
        std::uint32_t name, type;
        std::uint64_t flags, address, offset, size, entrySize;
    };
    std::vector<Header> headers;
    for (unsigned i = 0; i < count; ++i) {
        const std::uint64_t at = sectionTable + static_cast<std::uint64_t>(entrySize) * i;
        Header h;
        h.name = in.U32(at);
        h.type = in.U32(at + 4);
        if (wide) {
            h.flags = in.U64(at + 8);
            h.address = in.U64(at + 16);
            h.offset = in.U64(at + 24);
            h.size = in.U64(at + 32);
            h.entrySize = in.U64(at + 56);
        } else {
            h.flags = in.U32(at + 8);
            h.address = in.U32(at + 12);
            h.offset = in.U32(at + 16);
            h.size = in.U32(at + 20);
            h.entrySize = in.U32(at + 36);
        }
        // The null header is kept too, so that namesIndex still matches the position in this list.
        headers.push_back(h);
    }
    const std::uint64_t names = namesIndex < headers.size() ? headers[namesIndex].offset : 0;
    constexpr std::uint32_t kRela = 4, kNoBits = 8, kRel = 9, kRelr = 19;
    constexpr std::uint64_t kAlloc = 2, kWrite = 1, kExec = 4, kTls = 0x400;
    for (const Header& h : headers) {
        if (h.type == 0)
            continue;
        Section s;
        s.name = in.Text(names + h.name, 64);
        s.address = h.address;
        // A TLS template of zeros takes no addresses of its own: the next section has them.
        s.memorySize = (h.flags & kAlloc) != 0 && !(h.type == kNoBits && (h.flags & kTls) != 0) ? h.size : 0;
        s.fileSize = h.type == kNoBits ? 0 : h.size;
        s.code = (h.flags & kExec) != 0;
        s.writable = (h.flags & kWrite) != 0;
        image.sections.push_back(s);
        // Sections that are not loaded count towards the file's bytes, but their relocations are
        // not applied at load time.
        if ((h.flags & kAlloc) == 0)
            continue;
        const unsigned word = wide ? 8 : 4;
        if (h.type == kRel || h.type == kRela) {
            // Without a stated entry size, REL takes two words and RELA three: 8 and 12 bytes in
            // ELF32, 16 and 24 in ELF64.
            const std::uint64_t step = h.entrySize != 0 ? h.entrySize : (h.type == kRela ? 3 : 2) * word;
            for (std::uint64_t at = h.offset; at + step <= h.offset + h.size && !in.bad; at += step) {
                const std::uint64_t offset = in.Get(at, word);
                const std::uint64_t info = in.Get(at + word, word);
                const std::uint64_t type = wide ? (info & 0xFFFFFFFFu) : (info & 0xFFu);
                if (type != 0)
                    image.fixups.push_back(offset);
            }
        } else if (h.type == kRelr) {
            // An even entry is an address written; an odd one a bitmap of the following words.
            std::uint64_t next = 0;
            for (std::uint64_t at = h.offset; at + word <= h.offset + h.size && !in.bad; at += word) {
                const std::uint64_t entry = in.Get(at, word);
                if ((entry & 1) == 0) {
                    image.fixups.push_back(entry);
                    next = entry + word;
                } else {
                    // Bit 0 only marks a bitmap, so bit 1 stands for the word at next. In ELF64,
                    // entry 0x1000 sets next to 0x1008; a following 0xB (bits 1 and 3) then adds
                    // 0x1008 and 0x1018.
                    for (unsigned bit = 1; bit < 8 * word; ++bit)
                        if ((entry >> bit) & 1)
                            image.fixups.push_back(next + (bit - 1) * word);
                    // Moves on by all 63 words (31 in ELF32) whichever bits were set, since
                    // another bitmap may continue from there: 0x1008 becomes 0x1200.
                    next += (8 * word - 1) * word;
                }
            }
        }
    }
}

} // namespace

Image ReadImage(const std::string& bytes)
{
    Image image;
    image.fileSize = bytes.size();
    Reader in{bytes};
    if (bytes.size() >= 64 && bytes.compare(0, 2, "MZ") == 0)
        ReadPe(in, image);
    else if (bytes.size() >= 64 && bytes.compare(0, 4, "\x7F" "ELF") == 0)
        ReadElf(in, image);
    else
        image.error = "neither PE nor ELF";
    // A parser's own message takes precedence. Whatever was read before stays in the image, so
    // callers must check error first.
    if (in.bad && image.error.empty())
        image.error = "truncated file";
    return image;
}

// The pointer leads into image.sections and is valid only while that vector lives unchanged. The
// first match in file order wins.
const Section* SectionAt(const Image& image, std::uint64_t address)
{
    // A memorySize of 0 matches nothing, which keeps unloaded ELF sections from claiming low
    // addresses.
    for (const Section& s : image.sections)
        if (s.memorySize != 0 && address >= s.address && address < s.address + s.memorySize)
            return &s;
    return nullptr;
}

} // namespace bench
