// The loader never reads outside the file it was given: crafted headers and libraries cut
// short are refused with one line and exit 1, and no copy is left in the temporary folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include "host/plugin_host.h"
#include "support/environment.h"
#include "support/run_program.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

using Bytes = std::string;

// Little-endian, as PE fields are. Nothing checks the range: `at + 1` must lie inside `b`, which
// is never grown here.
void Put16(Bytes& b, std::size_t at, std::uint16_t v)
{
    b[at] = static_cast<char>(v);
    b[at + 1] = static_cast<char>(v >> 8);
}

void Put32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>(v >> (8 * i));
}


std::uint32_t Get32(const Bytes& b, std::size_t at)
{
    std::uint32_t v = 0;
    // Starts at the highest byte and shifts it up. The cast to unsigned char keeps a byte such as
    // 0xF0 from being sign-extended to 0xFFFFFFF0, which would overwrite the bytes already
    // gathered.
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

// A size at or beyond the end gives the whole file back, unchanged; a "cut short" case is a real
// cut only when the module is longer than the size asked for.
Bytes Cut(const Bytes& b, std::size_t size)
{
    return b.substr(0, std::min(size, b.size()));
}

// A small MZ file with its PE header offset where the row wants it.
Bytes Mz(std::uint32_t e_lfanew, std::size_t size = 4096)
{
    // `size` must be at least 64, since the header offset is written to bytes 0x3C to 0x3F.
    Bytes b(size, '\0');
    b[0] = 'M';
    b[1] = 'Z';
    Put32(b, 0x3C, e_lfanew);
    return b;
}

// The first occurrence of `what` replaced by a text of the same length.
Bytes Replace(Bytes b, const std::string& what, const std::string& with)
{
    const std::size_t at = b.find(what);
    // Equal lengths matter: a longer or shorter text would shift every offset behind it and damage
    // the file in a second way. When the text is absent the bytes come back unchanged, and a case
    // built on it fails because the host finds nothing to refuse.
    if (at != Bytes::npos)
        b.replace(at, what.size(), with);
    return b;
}

struct Case {
    const char* context;
    // Gets the sound module and returns the bytes to write. The lambdas that patch fields take
    // their argument by value, so each works on its own copy and no damage carries over to the
    // next case.
    std::function<Bytes(const Bytes& module)> craft;
    const char* expected; // in the one line on standard error
    // Wine holds on to a DLL whose imports it could not resolve (the file stays, pending its
    // deletion, after the tool has exited); every other refusal leaves nothing.
    bool leaves_nothing = true;
};

// Points the temporary folder of this process, and so of the tool it starts, at a fresh
// folder, so that a copy left behind shows.
class LoaderFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        temp_ = FreshFolder("loader-temp");
        environment_.SetTempFolder(temp_);
        module_ = ReadFile(TINY_MODULE);
        // Guards the cuts at 1000 and 4096 bytes, which have to be shorter than the module to
        // damage it.
        ASSERT_GT(module_.size(), 4096u);
    }

    // Walks subfolders too and lists folders as well as files, so even an empty folder left behind
    // counts.
    std::vector<std::string> LeftInTemp() const
    {
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::recursive_directory_iterator(FsPath(temp_)))
            left.push_back(e.path().string());
        return left;
    }

    void Refused(const std::vector<Case>& cases)
    {
        const std::string dir = FreshFolder("loader-files");
        int n = 0;
        for (const Case& c : cases) {
            // The module's first byte picks the extension: 'M' of the MZ signature means a DLL,
            // anything else a shared library. The counter gives each case a file of its own.
            const std::string file = dir + "/crafted" + std::to_string(++n) + (module_[0] == 'M' ? ".dll" : ".so");
            WriteFile(file, c.craft(module_));
            const ProgramResult r = RunProgram(PLUGIN_HOST_EXE, {file});
            EXPECT_EQ(r.status, 1) << c.context << ": expected exit 1, got " << r.status << "\n" << r.err;
            EXPECT_THAT(r.err, StartsWith("plugin-host: " + file + ": ")) << c.context;
            EXPECT_THAT(r.err, HasSubstr(c.expected)) << c.context;
            // Exactly one newline in the whole of standard error, so a second line after the
            // expected one fails the case as well.
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.context << ": " << r.err;
            // Windows error texts can carry the placeholder %1 for the file's name; it must not
            // reach the user unfilled.
            EXPECT_THAT(r.err, Not(HasSubstr("%1"))) << c.context;
            EXPECT_TRUE(r.out.empty()) << c.context << ": " << r.out;
            const std::vector<std::string> left = LeftInTemp();
            // The temporary folder is not emptied between cases, so whatever one case leaves would
            // be counted against those after it. A case with leaves_nothing false therefore
            // belongs at the end of its list.
            if (c.leaves_nothing) {
                EXPECT_TRUE(left.empty()) << c.context << ": left in the temporary folder: " << ::testing::PrintToString(left);
            }
        }
    }

    std::string temp_;
    Bytes module_;
    ScopedEnvironment environment_;
};

TEST_F(LoaderFiles, CraftedHeadersOfEitherFormat)
{
    // These rows ignore the module and build their bytes from nothing. 0xFFFFFFF0 plus the 24
    // bytes of PE signature and file header would wrap to 8 in 32 bits and seem to fit; 4096 - 10
    // leaves only 10 of those 24 bytes; a file of 40 bytes ends before the offset field at 0x3C.
    Refused({
        {"an empty file",                               [](const Bytes&) { return Bytes(); },                 "not a module"},
        {"e_lfanew near 2^32 in a 4 KiB file",          [](const Bytes&) { return Mz(0xFFFFFFF0u); },         "an MZ file without a PE header"},
        {"e_lfanew 2^32 - 1",                           [](const Bytes&) { return Mz(0xFFFFFFFFu); },         "an MZ file without a PE header"},
        {"e_lfanew leaving less than a PE header",      [](const Bytes&) { return Mz(4096 - 10); },           "an MZ file without a PE header"},
        {"an MZ file of 40 bytes",                      [](const Bytes&) { return "MZ" + Bytes(38, '\0'); }, "too short for its header"},
    });
}

#if defined(_WIN32)
TEST_F(LoaderFiles, DllsCutShortOrDamaged)
{
    const std::uint32_t pe = Get32(module_, 0x3C);
    // The optional header follows the 4-byte PE signature and the 20-byte file header. Its own
    // length, a 16-bit field at pe + 20, then gives the start of the section table.
    const std::size_t optional = pe + 24;
    const std::size_t sections = optional + static_cast<unsigned char>(module_[pe + 20]) +
                                 (static_cast<unsigned char>(module_[pe + 21]) << 8);
    std::vector<Case> cases;
    for (std::size_t size : {1000, 4096, 20000, 40000})
        cases.push_back({"cut short", [size](const Bytes& b) { return Cut(b, size); }, "a truncated or damaged DLL"});
    cases.push_back({"cut by one byte", [](const Bytes& b) { return Cut(b, b.size() - 1); }, "a truncated or damaged DLL"});
    // The section count sits at pe + 6. At 40 bytes an entry, 0xFFFF sections would need a table
    // of 2,621,400 bytes.
    cases.push_back({"0xFFFF sections", [pe](Bytes b) { Put16(b, pe + 6, 0xFFFF); return b; }, "section table lies outside"});
    cases.push_back({"an optional header of 0xFFFF bytes", [pe](Bytes b) { Put16(b, pe + 20, 0xFFFF); return b; },
                     "a truncated or damaged DLL"});
    // The magic number that opens the optional header is 0x20B for 64-bit and 0x10B for 32-bit
    // images; the one written is the opposite of this build's, while the machine field stays as it
    // was.
    cases.push_back({"the optional header of the other bitness",
                     [optional](Bytes b) { Put16(b, optional, sizeof(void*) == 8 ? 0x10B : 0x20B); return b; },
                     "does not fit its machine"});
    // Offset 20 in a section header is where its data starts in the file. `sections` points at the
    // first header, hence "section 0" in the message.
    cases.push_back({"a section's data offset near 2^32",
                     [sections](Bytes b) { Put32(b, sections + 20, 0xFFFFFFF0u); return b; }, "section 0 lies outside"});
    // Replace changes one occurrence of one spelling, so both spellings of the name are tried.
    // This case may leave its copy behind and so stays last.
    cases.push_back({"a DLL it imports is missing",
                     [](const Bytes& b) { return Replace(Replace(b, "KERNEL32.dll", "KERNEL99.dll"), "kernel32.dll", "kernel99.dll"); },
                     "cannot be loaded: a DLL it needs was not found", false});
    Refused(cases);
}
#else
void Put64(Bytes& b, std::size_t at, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        b[at + i] = static_cast<char>(v >> (8 * i));
}
#endif

#if defined(ZRQ_PART_WINDOWS_ARM64)
// Where an address of the image lies in the file, by the section table.
std::size_t FileOffset(const Bytes& b, std::uint32_t address)
{
    const std::uint32_t pe = Get32(b, 0x3C);
    // Get32 reads two 16-bit fields at once here; the mask keeps the low one, the optional
    // header's length, and the section count below is taken the same way.
    const std::size_t table = pe + 24 + (Get32(b, pe + 20) & 0xFFFF);
    for (std::size_t i = 0; i < (Get32(b, pe + 6) & 0xFFFF); ++i) {
        const std::size_t e = table + i * 40;
        const std::uint32_t start = Get32(b, e + 12), size = Get32(b, e + 16);
        // Subtracting after the first comparison avoids `start + size`, which could wrap. With a
        // section at address 0x2000 whose 0x400 bytes lie at file offset 0x600, address 0x2010
        // gives 0x610.
        if (address >= start && address - start < size)
            return Get32(b, e + 20) + (address - start);
    }
    ADD_FAILURE() << "no section holds address " << address;
    return 0;
}

// This host maps the DLL itself: each table it reads on the way is checked first, and what
// it cannot do (another kind of relocation, an import it does not have, by number, thread-
// local data) is refused in one line that names it.
TEST_F(LoaderFiles, Arm64DllsCutShortOrDamaged)
{
    const std::uint32_t pe = Get32(module_, 0x3C);
    // In a 64-bit optional header the data directories begin at byte 112, each an address followed
    // by a size, 4 bytes apiece. Adding 4 to a directory's offset, as some cases below do, reaches
    // the size.
    const std::size_t optional = pe + 24, directories = optional + 112;
    const std::size_t sections = optional + (Get32(module_, pe + 20) & 0xFFFF);
    const auto directory = [&](const Bytes& b, int i) { return Get32(b, directories + 8 * i); };
    const std::size_t relocations = FileOffset(module_, directory(module_, 5));
    const std::size_t imports = FileOffset(module_, directory(module_, 1));
    // The first field of the first import descriptor is the address of its lookup table, so
    // finding the table's place in the file takes two translations.
    const std::size_t lookup = FileOffset(module_, Get32(module_, imports));
    std::uint32_t rdata = 0;
    // Only a section named .rdata with a nonzero address ends this loop, so the module must have
    // one. Its address serves below as one that is inside the image but is not code.
    for (std::size_t e = sections; rdata == 0; e += 40)
        if (module_.compare(e, 6, ".rdata") == 0)
            rdata = Get32(module_, e + 12);
    std::vector<Case> cases;
    for (std::size_t size : {1000, 4096, 8192})
        cases.push_back({"cut short", [size](const Bytes& b) { return Cut(b, size); }, "a truncated or damaged DLL"});
    cases.push_back({"cut by one byte", [](const Bytes& b) { return Cut(b, b.size() - 1); }, "a truncated or damaged DLL"});
    cases.push_back({"0xFFFF sections", [pe](Bytes b) { Put16(b, pe + 6, 0xFFFF); return b; }, "section table lies outside"});
    cases.push_back({"a section's data offset near 2^32",
                     [sections](Bytes b) { Put32(b, sections + 20, 0xFFFFFFF0u); return b; }, "section 0 lies outside"});
    cases.push_back({"an image of 4 GiB", [optional](Bytes b) { Put32(b, optional + 56, 0xFFFFFFFFu); return b; },
                     "not one this host maps"});
    cases.push_back({"a section beyond the image's end", [optional](Bytes b) { Put32(b, optional + 56, 0x2000); return b; },
                     "lies outside the image"});
    cases.push_back({"the entry point in data", [=](Bytes b) { Put32(b, optional + 16, rdata); return b; },
                     "its entry point lies outside its code"});
    cases.push_back({"a TLS directory", [=](Bytes b) { Put32(b, directories + 8 * 9, rdata); Put32(b, directories + 8 * 9 + 4, 40); return b; },
                     "a DLL with a TLS directory"});
    cases.push_back({"the export table near 2^32", [=](Bytes b) { Put32(b, directories, 0xFFFFFF00u); return b; },
                     "its export table lies outside the image"});
    cases.push_back({"a relocation block of 2^32 - 16 bytes", [=](Bytes b) { Put32(b, relocations + 4, 0xFFFFFFF0u); return b; },
                     "a relocation block has a size that does not fit"});
    // A relocation entry is 16 bits, the kind in the top 4 and the page offset in the low 12. Only
    // the kind changes, to 3; the first entry follows the block's 8-byte header.
    cases.push_back({"a 32-bit relocation",
                     [=](Bytes b) { Put16(b, relocations + 8, static_cast<std::uint16_t>((3 << 12) | (Get32(b, relocations + 8) & 0xFFF))); return b; },
                     "a base relocation of kind 3, which this host does not apply"});
    cases.push_back({"an unwind directory of 7 bytes", [=](Bytes b) { Put32(b, directories + 8 * 3 + 4, 7); return b; },
                     "not a whole number of entries"});
    // The top bit of a 64-bit lookup entry marks an import by ordinal, and the low bits hold the
    // number, here 5.
    cases.push_back({"an import by number", [=](Bytes b) { Put64(b, lookup, (std::uint64_t{1} << 63) | 5); return b; },
                     "imports by number (ordinal 5 of KERNEL32.dll)"});
    cases.push_back({"a DLL the host does not have", [](const Bytes& b) { return Replace(b, "KERNEL32.dll", "KERNEL99.dll"); },
                     "it imports GlobalAlloc from KERNEL99.dll, which this host does not provide"});
    cases.push_back({"a function the host does not have",
                     [](const Bytes& b) { return Replace(b, "OutputDebugStringA", "OutputDebugStringW"); },
                     "it imports OutputDebugStringW from KERNEL32.dll, which this host does not provide"});
    Refused(cases);
}
#elif !defined(_WIN32)

TEST_F(LoaderFiles, LibrariesCutShortOrDamaged)
{
    // The literal is split because a hex escape takes every hex digit that follows: in one piece,
    // the E would become part of the escape.
    ASSERT_EQ(module_.substr(0, 4), "\x7F" "ELF");
    const bool wide = module_[4] == 2;
    // Field offsets differ between the two ELF classes because addresses and file offsets take 8
    // bytes in the 64-bit header and 4 in the 32-bit one; byte 4 of the file, read above, tells
    // which it is.
    const std::size_t phoff_at = wide ? 32 : 28, shoff_at = wide ? 40 : 32;
    const std::size_t phentsize_at = wide ? 54 : 42, shnum_at = wide ? 60 : 48;
    const std::uint64_t phoff = Get32(module_, phoff_at); // the low half: a real file's tables are near its start
    auto put = [wide](Bytes& b, std::size_t at, std::uint64_t v) {
        wide ? Put64(b, at, v) : Put32(b, at, static_cast<std::uint32_t>(v));
    };
    std::vector<Case> cases;
    for (std::size_t size : {1000, 4096, 8192, 20000, 40000, 50000})
        if (size < module_.size())
            cases.push_back({"cut short", [size](const Bytes& b) { return Cut(b, size); }, "a truncated or damaged ELF file"});
    cases.push_back({"cut by one byte", [](const Bytes& b) { return Cut(b, b.size() - 1); }, "a truncated or damaged ELF file"});
    // With the section table's offset zeroed, that table can no longer give the cut away; the
    // refusal has to come from another range check, hence the different words expected.
    cases.push_back({"no section headers, cut short", [=](Bytes b) { put(b, shoff_at, 0); return Cut(b, 5000); },
                     "lies outside it"});
    cases.push_back({"the ELF header cut short", [](const Bytes& b) { return Cut(b, 40); }, "its header is cut short"});
    // The value is 2^64 - 8, or 2^32 - 8 once `put` narrows it for a 32-bit file, so adding the
    // table's length wraps round to a small number that would look in range.
    cases.push_back({"program headers near 2^64", [=](Bytes b) { put(b, phoff_at, ~std::uint64_t{0} - 7); return b; },
                     "program headers lie outside it"});
    // Entries of 0 bytes make the table's computed length 0, which would fit in any file, so the
    // entry size has to be checked as well as the range.
    cases.push_back({"program header entries of 0 bytes", [=](Bytes b) { Put16(b, phentsize_at, 0); return b; },
                     "program headers lie outside it"});
    cases.push_back({"0xFFFF section headers", [=](Bytes b) { Put16(b, shnum_at, 0xFFFF); return b; },
                     "section headers lie outside it"});
    cases.push_back({"a segment whose end wraps",
                     [=](Bytes b) {
                         const std::size_t entry = phoff + (wide ? 56 : 32); // the second segment
                         // File offset 2^64 - 16 with a length of 32 ends at 16 after wrapping, so
                         // a plain comparison of the end with the file's size would accept it. The
                         // 32-bit layout wraps the same way at 2^32.
                         put(b, entry + (wide ? 8 : 4), ~std::uint64_t{0} - 15);
                         put(b, entry + (wide ? 32 : 16), 32);
                         return b;
                     },
                     "segment 1 lies outside it"});
    cases.push_back({"a library it needs is missing", [](const Bytes& b) { return Replace(b, "libc.so.6", "libq.so.6"); },
                     "cannot be loaded: libq.so.6"});
    Refused(cases);
}
#endif

TEST_F(LoaderFiles, ASoundModuleLoadsAndLeavesNoCopy)
{
    // The counterpart of the refusals: a successful run, too, must have removed its copy by the
    // time the tool exits.
    const ProgramResult r = RunProgram(PLUGIN_HOST_EXE, {"--json", TINY_MODULE});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> left = LeftInTemp();
    EXPECT_TRUE(left.empty()) << "left in the temporary folder: " << (left.empty() ? "" : left[0]);
}

#if !defined(_WIN32)
// The temporary folder named, with why it cannot take the copy; an empty TMPDIR is unset, as
// other tools take it. (A full, read-only, noexec or out-of-inodes file system is told by the
// same line, each with its own reason.)
TEST_F(LoaderFiles, ATemporaryFolderThatCannotTakeTheCopyIsNamed)
{
    const std::string missing = temp_ + "/missing";
    const std::string file = temp_ + "/a-file";
    WriteFile(file, "x");
    const std::pair<std::string, std::string> rows[] = {
        {missing, "the temporary folder " + missing + " (TMPDIR) does not exist\n"},
        {file, "the temporary folder " + file + " (TMPDIR) is not a folder\n"},
    };
    for (const auto& [folder, line] : rows) {
        environment_.SetTempFolder(folder);
        const ProgramResult r = RunProgram(PLUGIN_HOST_EXE, {TINY_MODULE});
        EXPECT_EQ(r.status, 1) << folder << ": " << r.err;
        // Compares the whole of standard error, so the line must name the module first and then
        // the folder, with nothing before or after.
        EXPECT_EQ(r.err, "plugin-host: " + std::string(TINY_MODULE) + ": " + line);
    }
    environment_.SetTempFolder("");
    const ProgramResult empty = RunProgram(PLUGIN_HOST_EXE, {TINY_MODULE});
    EXPECT_EQ(empty.status, 0) << "TMPDIR empty: " << empty.err;
}

// What is not a file is named as what it is.
TEST_F(LoaderFiles, WhatIsNotAFileIsNamed)
{
    const std::string fifo = temp_ + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::pair<std::string, std::string> rows[] = {
        {fifo, "not a regular file (a FIFO)"},
        {"/dev/zero", "not a regular file (a character device)"},
        {temp_, "not a regular file (a folder)"},
    };
    // Opening a FIFO to read normally waits for a writer, and /dev/zero never ends, so a host that
    // read before looking at the kind of file would hang here instead of failing.
    for (const auto& [path, words] : rows) {
        const ProgramResult r = RunProgram(PLUGIN_HOST_EXE, {path});
        EXPECT_EQ(r.status, 1) << path;
        EXPECT_EQ(r.err, "plugin-host: " + path + ": " + words + "\n");
    }
    unlink(fifo.c_str());
}
#else
// A name Windows takes for a device, in any folder and with any extension, is no file.
TEST_F(LoaderFiles, WindowsDeviceNamesAreNamed)
{
    const std::pair<std::string, std::string> rows[] = {
        {"NUL", "NUL"}, {"con", "CON"}, {"COM1.dll", "COM1"}, {"C:\\x\\Aux.txt", "AUX"}, {"lpt9", "LPT9"},
    };
    // The device is matched whatever the case, folder or extension, and the message gives it in
    // capitals without them: C:\x\Aux.txt is reported as AUX.
    for (const auto& [path, device] : rows) {
        const ProgramResult r = RunProgram(PLUGIN_HOST_EXE, {path});
        EXPECT_EQ(r.status, 1) << path;
        EXPECT_EQ(r.err, "plugin-host: " + path + ": not a regular file (" + device + " is the name of a Windows device)\n");
    }
    EXPECT_THAT(RunProgram(PLUGIN_HOST_EXE, {"COM10.dll"}).err, HasSubstr("no such file")); // no device of that name
}
#endif

// The header check on its own, over bytes no file holds: every prefix of a real module and
// of a crafted one gives an answer without reading past the end (the sanitizer builds see it).
TEST(HostHeaderCheck, EveryPrefixOfAModuleIsRefusedCleanly)
{
    const std::string module = ReadFile(TINY_MODULE);
    // The whole module has to pass first; otherwise a check that refused everything would satisfy
    // the loop below.
    ASSERT_TRUE(plugin_host::HeaderProblem(std::vector<unsigned char>(module.begin(), module.end())).empty());
    // Steps one byte at a time through the first 4096 sizes, starting with the empty file, then
    // 997 at a time to keep the run short; the full size is never reached, as it would be
    // accepted.
    for (std::size_t size = 0; size < module.size(); size += size < 4096 ? 1 : 997) {
        // Each prefix is copied into a vector of exactly its size, so a read past the end leaves
        // the vector's elements instead of landing on the module's next bytes.
        const std::vector<unsigned char> prefix(module.begin(), module.begin() + static_cast<long>(size));
        EXPECT_FALSE(plugin_host::HeaderProblem(prefix).empty()) << "a module cut to " << size << " bytes was accepted";
    }
}

} // namespace
