#include "pe_arm64_image.h"

#include <algorithm>
#include <cstring>

#include "bytes.h"

namespace plugin_host::pe {

namespace {

constexpr std::uint16_t kMachineArm64 = 0xAA64;
constexpr std::uint16_t kMagicPe32Plus = 0x20B;
constexpr std::uint16_t kFileDll = 0x2000, kFileRelocsStripped = 0x0001;
constexpr std::uint32_t kSectionExecute = 0x20000000, kSectionRead = 0x40000000, kSectionWrite = 0x80000000;
constexpr std::uint32_t kPage = 4096;
constexpr std::uint64_t kLargestImage = 64u << 20; // far above any module; keeps a damaged size from a huge map
constexpr std::size_t kLongestName = 512;
constexpr std::uint32_t kMostEntries = 1u << 16; // imports of one DLL, exports, DLLs imported from

enum Directory : unsigned { kExport = 0, kImport = 1, kException = 3, kBaseReloc = 5, kTls = 9, kDelayImport = 13, kClr = 14 };

std::string Damaged(const std::string& what)
{
    return "a truncated or damaged DLL (" + what + ")";
}

struct DataDirectory {
    std::uint32_t address = 0, size = 0;
};

class PeReader {
public:
    PeReader(const std::vector<unsigned char>& file, Image& image) : file_(file), image_(image), view_(image.bytes) {}

    std::string Read()
    {
        for (auto step : {&PeReader::Headers, &PeReader::Sections, &PeReader::Unsupported, &PeReader::Relocations,
                          &PeReader::Imports, &PeReader::Exports, &PeReader::Unwind, &PeReader::EntryPoint})
            if (std::string problem = (this->*step)(); !problem.empty())
                return problem;
        return {};
    }

private:
    std::string Headers()
    {
        if (!file_.Holds(0, 64) || file_.U16(0) != 0x5A4D)
            return "not a module (no MZ header)";
        pe_ = file_.U32(0x3C);
        if (!file_.Holds(pe_, 24) || file_.U32(pe_) != 0x00004550)
            return "not a module (an MZ file without a PE header)";
        if (file_.U16(pe_ + 4) != kMachineArm64)
            return "not a DLL for ARM64 (PE machine " + std::to_string(file_.U16(pe_ + 4)) + ")";
        if ((file_.U16(pe_ + 22) & kFileDll) == 0)
            return "a program, not a module (DLL)";
        if ((file_.U16(pe_ + 22) & kFileRelocsStripped) != 0)
            return "a DLL without its relocations, which this host cannot move (and it always moves a DLL)";
        sections_ = file_.U16(pe_ + 6);
        const std::uint64_t optional = pe_ + 24, optional_size = file_.U16(pe_ + 20);
        if (optional_size < 112 || !file_.Holds(optional, optional_size) || file_.U16(optional) != kMagicPe32Plus)
            return Damaged("its optional header is not a whole PE32+ header");
        image_.entry = file_.U32(optional + 16);
        image_.preferred_base = file_.U64(optional + 24);
        image_.section_alignment = file_.U32(optional + 32);
        size_ = file_.U32(optional + 56);
        headers_ = file_.U32(optional + 60);
        const std::uint32_t directories = std::min<std::uint32_t>(file_.U32(optional + 108), 16);
        if (112 + std::uint64_t{directories} * 8 > optional_size)
            return Damaged("its data directories lie outside the optional header");
        for (std::uint32_t i = 0; i < directories; ++i)
            directory_[i] = {file_.U32(optional + 112 + i * 8), file_.U32(optional + 116 + i * 8)};
        table_ = optional + optional_size;
        if (size_ == 0 || size_ > kLargestImage)
            return "an image of " + std::to_string(size_) + " bytes, not one this host maps";
        if (image_.section_alignment < kPage || (image_.section_alignment & (image_.section_alignment - 1)) != 0)
            return "sections aligned to " + std::to_string(image_.section_alignment) + " bytes, not to whole pages";
        if (headers_ > size_ || !file_.Holds(0, headers_) || headers_ < table_ + std::uint64_t{sections_} * 40)
            return Damaged("its headers lie outside the file or the image");
        return {};
    }

    // The section table is checked against the file and the image before anything is
    // allocated, and no more is allocated than the file's bytes in the image: what a damaged
    // header claims costs nothing.
    std::string Sections()
    {
        if (sections_ == 0)
            return Damaged("it has no sections");
        std::uint64_t next = headers_;
        image_.sections.reserve(sections_);
        raw_.reserve(sections_);
        for (std::uint16_t i = 0; i < sections_; ++i) {
            const std::uint64_t e = table_ + std::uint64_t{i} * 40;
            Section s;
            s.name.assign(reinterpret_cast<const char*>(file_.At(e)), 8);
            s.name.resize(std::strlen(s.name.c_str()));
            const std::uint32_t virtual_size = file_.U32(e + 8), raw_size = file_.U32(e + 16), raw = file_.U32(e + 20);
            const std::uint32_t flags = file_.U32(e + 36);
            s.address = file_.U32(e + 12);
            s.size = virtual_size != 0 ? virtual_size : raw_size;
            s.read = (flags & kSectionRead) != 0;
            s.write = (flags & kSectionWrite) != 0;
            s.execute = (flags & kSectionExecute) != 0;
            const auto which = [i] { return "section " + std::to_string(i); };
            if (s.address % image_.section_alignment != 0 || s.address < next)
                return Damaged(which() + " is out of order, overlaps another or is not aligned");
            if (s.size > size_ || s.address > size_ - s.size)
                return Damaged(which() + " lies outside the image");
            const std::uint32_t copied = std::min(raw_size, s.size);
            if (copied != 0 && !file_.Holds(raw, copied))
                return Damaged(which() + " lies outside the file");
            next = std::uint64_t{s.address} + s.size;
            image_.sections.push_back(s);
            raw_.push_back({raw, copied});
        }
        // The image reaches to the page after its last section; what lies past the file's last
        // byte in it is zeros, which the mapping gives.
        image_.size = static_cast<std::uint32_t>(std::min<std::uint64_t>((next + kPage - 1) / kPage * kPage, size_));
        std::uint64_t filled = headers_;
        for (std::size_t i = 0; i < image_.sections.size(); ++i)
            if (raw_[i].second != 0)
                filled = std::max<std::uint64_t>(filled, std::uint64_t{image_.sections[i].address} + raw_[i].second);
        image_.bytes.assign(filled, 0);
        std::memcpy(image_.bytes.data(), file_.At(0), headers_);
        for (std::size_t i = 0; i < image_.sections.size(); ++i)
            if (raw_[i].second != 0)
                std::memcpy(image_.bytes.data() + image_.sections[i].address, file_.At(raw_[i].first), raw_[i].second);
        return {};
    }

    std::string Unsupported()
    {
        if (directory_[kTls].address != 0)
            return "a DLL with a TLS directory (thread-local data), which this host does not set up";
        if (directory_[kDelayImport].address != 0)
            return "a DLL with delay-loaded imports, which this host does not bind";
        if (directory_[kClr].address != 0)
            return "a .NET assembly, not a plugin module";
        return {};
    }

    // The directory's bytes inside the image; an absent one is empty.
    bool Inside(Directory d, const char* what, std::string& problem) const
    {
        if (view_.Holds(directory_[d].address, directory_[d].size))
            return true;
        problem = Damaged(std::string("its ") + what + " lies outside the image");
        return false;
    }

    std::string Relocations()
    {
        std::string problem;
        if (!Inside(kBaseReloc, "relocation table", problem))
            return problem;
        const std::uint64_t begin = directory_[kBaseReloc].address, end = begin + directory_[kBaseReloc].size;
        for (std::uint64_t block = begin; block < end;) {
            if (end - block < 8)
                return Damaged("a relocation block is cut short");
            const std::uint32_t page = view_.U32(block), length = view_.U32(block + 4);
            if (length < 8 || length % 2 != 0 || length > end - block)
                return Damaged("a relocation block has a size that does not fit");
            for (std::uint64_t at = block + 8; at < block + length; at += 2) {
                const std::uint16_t entry = view_.U16(at);
                const unsigned kind = entry >> 12;
                const std::uint64_t address = std::uint64_t{page} + (entry & 0xFFF);
                if (kind == 0)
                    continue; // padding
                if (kind != 10)
                    return "a DLL with a base relocation of kind " + std::to_string(kind) +
                           ", which this host does not apply (it applies 64-bit ones, kind 10)";
                if (!view_.Holds(address, 8))
                    return Damaged("a relocation lies outside the image");
                image_.relocations.push_back(static_cast<std::uint32_t>(address));
            }
            block += length;
        }
        return {};
    }

    std::string Imports()
    {
        std::string problem;
        if (!Inside(kImport, "import table", problem) || directory_[kImport].address == 0)
            return problem;
        for (std::uint64_t d = directory_[kImport].address;; d += 20) {
            if (!view_.Holds(d, 20) || d - directory_[kImport].address >= 20ull * kMostEntries)
                return Damaged("its import table has no end inside the image");
            const std::uint32_t lookup = view_.U32(d), name = view_.U32(d + 12), slots = view_.U32(d + 16);
            if (name == 0 && slots == 0)
                return {};
            std::string dll;
            if (!view_.Text(name, kLongestName, dll))
                return Damaged("the name of an imported DLL lies outside the image");
            if (std::string why = ImportsOf(dll, lookup != 0 ? lookup : slots, slots); !why.empty())
                return why;
        }
    }

    std::string ImportsOf(const std::string& dll, std::uint64_t lookup, std::uint64_t slots)
    {
        for (std::uint64_t i = 0;; ++i) {
            if (i >= kMostEntries || !view_.Holds(lookup + i * 8, 8) || !view_.Holds(slots + i * 8, 8))
                return Damaged("the imports from " + dll + " have no end inside the image");
            const std::uint64_t entry = view_.U64(lookup + i * 8);
            if (entry == 0)
                return {};
            if ((entry >> 63) != 0)
                return "a DLL that imports by number (ordinal " + std::to_string(entry & 0xFFFF) + " of " + dll +
                       "), which this host does not bind";
            Import import{dll, {}, static_cast<std::uint32_t>(slots + i * 8)};
            if (!view_.Text((entry & 0x7FFFFFFF) + 2, kLongestName, import.name))
                return Damaged("the name of an import from " + dll + " lies outside the image");
            image_.imports.push_back(import);
        }
    }

    std::string Exports()
    {
        std::string problem;
        if (!Inside(kExport, "export table", problem) || directory_[kExport].address == 0)
            return problem;
        const std::uint64_t d = directory_[kExport].address;
        if (!view_.Holds(d, 40))
            return Damaged("its export directory is cut short");
        const std::uint32_t functions = view_.U32(d + 20), names = view_.U32(d + 24);
        const std::uint64_t addresses = view_.U32(d + 28), name_table = view_.U32(d + 32), ordinals = view_.U32(d + 36);
        if (functions > kMostEntries || names > kMostEntries || !view_.Holds(addresses, functions * 4ull) ||
            !view_.Holds(name_table, names * 4ull) || !view_.Holds(ordinals, names * 2ull))
            return Damaged("its export tables lie outside the image");
        for (std::uint32_t i = 0; i < names; ++i) {
            std::string name;
            if (!view_.Text(view_.U32(name_table + i * 4ull), kLongestName, name))
                return Damaged("the name of an export lies outside the image");
            const std::uint16_t index = view_.U16(ordinals + i * 2ull);
            if (index >= functions)
                return Damaged("the export " + name + " names no function");
            const std::uint32_t address = view_.U32(addresses + index * 4ull);
            if (address >= d && address - d < directory_[kExport].size)
                return "a DLL that forwards its export " + name + " to another DLL, which this host does not follow";
            if (!view_.Holds(address, 1))
                return Damaged("the export " + name + " lies outside the image");
            image_.exports[name] = address;
        }
        return {};
    }

    std::string Unwind()
    {
        std::string problem;
        if (!Inside(kException, "exception directory", problem))
            return problem;
        const std::uint64_t begin = directory_[kException].address, size = directory_[kException].size;
        if (size % 8 != 0)
            return Damaged("its exception directory is not a whole number of entries");
        for (std::uint64_t e = begin; e < begin + size; e += 8) {
            UnwindEntry u;
            u.begin = view_.U32(e);
            const std::uint32_t data = view_.U32(e + 4);
            std::uint64_t length = 0;
            if ((data & 3) == 0) {
                if (!UnwindRecord(data, length, u.handler))
                    return Damaged("the unwind record of the function at " + std::to_string(u.begin) + " lies outside the image");
            } else if ((data & 3) == 3) {
                return Damaged("an unwind entry of an unknown kind");
            } else {
                length = ((data >> 2) & 0x7FF) * 4ull; // packed: the length in the entry itself
            }
            if (!view_.Holds(u.begin, length) || (!image_.unwind.empty() && u.begin < image_.unwind.back().end))
                return Damaged("its unwind entries are out of order or lie outside the image");
            u.end = static_cast<std::uint32_t>(u.begin + length);
            image_.unwind.push_back(u);
        }
        return {};
    }

    // An unwind record: the function's length, and the handler after the codes when it has one.
    bool UnwindRecord(std::uint64_t at, std::uint64_t& length, std::uint32_t& handler) const
    {
        if (!view_.Holds(at, 4))
            return false;
        const std::uint32_t head = view_.U32(at);
        length = (head & 0x3FFFF) * 4ull;
        std::uint64_t epilogs = (head >> 22) & 0x1F, code_words = (head >> 27) & 0x1F, codes = at + 4;
        if (epilogs == 0 && code_words == 0) {
            if (!view_.Holds(at + 4, 4))
                return false;
            epilogs = view_.U32(at + 4) & 0xFFFF;
            code_words = (view_.U32(at + 4) >> 16) & 0xFF;
            codes += 4;
        }
        const bool single_epilog = ((head >> 21) & 1) != 0;
        const std::uint64_t handler_at = codes + (single_epilog ? 0 : epilogs * 4) + code_words * 4;
        if (((head >> 20) & 1) == 0)
            return true;
        if (!view_.Holds(handler_at, 4))
            return false;
        handler = view_.U32(handler_at);
        return view_.Holds(handler, 4);
    }

    std::string EntryPoint()
    {
        if (image_.entry == 0)
            return {};
        for (const Section& s : image_.sections)
            if (s.execute && image_.entry >= s.address && image_.entry - s.address < s.size)
                return {};
        return Damaged("its entry point lies outside its code");
    }

    Bytes file_;
    Image& image_;
    Bytes view_;
    std::uint64_t pe_ = 0, table_ = 0;
    std::uint16_t sections_ = 0;
    std::uint32_t size_ = 0, headers_ = 0;
    DataDirectory directory_[16];
    std::vector<std::pair<std::uint32_t, std::uint32_t>> raw_; // each section's bytes in the file: offset, length
};

} // namespace

std::string ReadImage(const std::vector<unsigned char>& file, Image& image)
{
    image = Image{};
    PeReader reader(file, image);
    std::string problem = reader.Read();
    if (!problem.empty())
        image = Image{};
    return problem;
}

} // namespace plugin_host::pe
