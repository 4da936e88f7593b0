// The Windows arm64 part, as its host maps it: what stands in for C++ exceptions there.
//
// On the other parts a host function that throws a C++ exception is caught in the module and
// becomes a host exception; the in-process tests show it. This part shares no C++ runtime with
// any host, so no C++ exception can reach it: it is compiled to rely on that, and its host
// refuses to make a host function throw into it. What can pass through its frames on Windows
// is an exception the host raises (SEH), and for that two things must hold, shown here: every
// function that has a frame has unwind data, so that the unwinder can walk past it, and no
// function has a language handler, so that nothing of the module runs on the way.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "load/pe_arm64.h"
#include "host/plugin_host.h"

using namespace plugin_host;
using ::testing::HasSubstr;

namespace {

std::vector<unsigned char> ModuleBytes()
{
    std::ifstream in(ZRQ_MODULE, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t Instruction(const pe::Image& image, std::uint32_t at)
{
    std::uint32_t insn;
    std::memcpy(&insn, image.bytes.data() + at, 4);
    return insn;
}

// An instruction that only a function with a frame runs: it moves the stack pointer (an
// addition or subtraction into sp, a load or store with write-back to sp) or calls, which
// overwrites the return address in lr.
const char* FrameWork(std::uint32_t insn)
{
    const unsigned rd = insn & 31, rn = (insn >> 5) & 31;
    const auto bit = [insn](unsigned n) { return (insn >> n) & 1; };
    if ((insn >> 31) == 1 && rd == 31 && ((insn & 0x3F800000) == 0x11000000 || (insn & 0x3FE00000) == 0x0B200000))
        return "an addition or subtraction into sp";
    if (((insn >> 27) & 7) == 5 && bit(25) == 0 && bit(23) == 1 && rn == 31)
        return "a pair load or store with write-back to sp";
    if (((insn >> 27) & 7) == 7 && bit(25) == 0 && bit(24) == 0 && bit(21) == 0 && bit(10) == 1 && rn == 31)
        return "a load or store with write-back to sp";
    if ((insn & 0xFC000000) == 0x94000000 || (insn & 0xFFFFFC1F) == 0xD63F0000)
        return "a call";
    return nullptr;
}

// Windows unwinds a function without an unwind entry as a leaf that left sp and lr alone.
// Every stretch of code that no entry covers must be such code.
TEST(HostArm64Unwind, EveryFunctionWithAFrameHasUnwindData)
{
    pe::Image image;
    ASSERT_EQ(pe::ReadImage(ModuleBytes(), image), "");
    ASSERT_FALSE(image.unwind.empty());
    for (const pe::Section& s : image.sections) {
        if (!s.execute)
            continue;
        auto entry = image.unwind.begin();
        for (std::uint32_t at = s.address; at + 4 <= s.address + s.size; at += 4) {
            while (entry != image.unwind.end() && entry->end <= at)
                ++entry;
            if (entry != image.unwind.end() && entry->begin <= at)
                continue;
            if (const char* what = FrameWork(Instruction(image, at)))
                ADD_FAILURE() << "code at " << Hex(at, 8) << " without unwind data: " << what << " ("
                              << Hex(Instruction(image, at), 8) << ")";
        }
    }
    for (const pe::UnwindEntry& u : image.unwind) {
        bool in_code = false;
        for (const pe::Section& s : image.sections)
            in_code = in_code || (s.execute && u.begin >= s.address && u.end <= s.address + s.size);
        EXPECT_TRUE(in_code) << "an unwind entry for " << Hex(u.begin, 8) << " to " << Hex(u.end, 8) << " outside the code";
    }
}

// An exception the host raises passes the module's frames without running anything of the
// module: no unwind entry names a language handler (which would be a personality routine).
TEST(HostArm64Unwind, NoFunctionHandlesAnExceptionOnItsWay)
{
    pe::Image image;
    ASSERT_EQ(pe::ReadImage(ModuleBytes(), image), "");
    for (const pe::UnwindEntry& u : image.unwind)
        EXPECT_EQ(u.handler, 0u) << "the function at " << Hex(u.begin, 8) << " has a handler at " << Hex(u.handler, 8);
}

// The protection of the page at address, from the process's own map ("r-xp"), or "".
std::string ProtectionAt(std::uintptr_t address)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const std::uintptr_t begin = std::stoull(line.substr(0, line.find('-')), nullptr, 16);
        const std::uintptr_t end = std::stoull(line.substr(line.find('-') + 1), nullptr, 16);
        if (address >= begin && address < end)
            return line.substr(line.find(' ') + 1, 4);
    }
    return "";
}

// The DLL as mapped: never at its preferred base, every relocation moved by the same
// distance, every import bound to the host's own function, each section writable or not as
// its flags say.
TEST(HostArm64Map, MovedBoundAndProtectedAsItsHeadersSay)
{
    std::string why;
    const auto dll = pe::MappedDll::Map(ModuleBytes(), why);
    ASSERT_NE(dll, nullptr) << why;
    const pe::Image& image = dll->image();
    EXPECT_NE(dll->Base(), image.preferred_base);
    const std::uint64_t delta = dll->Base() - image.preferred_base;
    ASSERT_FALSE(image.relocations.empty());
    for (std::uint32_t r : image.relocations) {
        std::uint64_t file_word, mapped_word;
        std::memcpy(&file_word, image.bytes.data() + r, 8);
        std::memcpy(&mapped_word, reinterpret_cast<const void*>(dll->Base() + r), 8);
        EXPECT_EQ(mapped_word, file_word + delta) << "the relocation at " << Hex(r, 8);
    }
    ASSERT_EQ(image.imports.size(), 3u);
    for (const pe::Import& i : image.imports) {
        void* bound;
        std::memcpy(&bound, reinterpret_cast<const void*>(dll->Base() + i.slot), sizeof bound);
        EXPECT_EQ(bound, pe::HostEquivalent(i.dll, i.name)) << i.dll << "!" << i.name;
        EXPECT_NE(bound, nullptr) << i.dll << "!" << i.name;
    }
    // Read and write only: qemu runs no guest code natively, so its map of the process gives
    // code pages the host's protection, and a range of pages alike shows the first one's.
    for (const pe::Section& s : image.sections) {
        const std::string expected = std::string(s.read ? "r" : "-") + (s.write ? "w" : "-");
        EXPECT_EQ(ProtectionAt(dll->Base() + s.address).substr(0, 2), expected) << s.name;
    }
    EXPECT_EQ(ProtectionAt(dll->Base()).substr(0, 2), "r-") << "the headers";
    EXPECT_NE(dll->Symbol("REALPluginMain"), nullptr);
    EXPECT_EQ(dll->Symbol("DllEntry"), nullptr) << "only the export table counts";
}

// A simulated host function that throws would throw a Linux C++ exception into Windows code,
// where no unwinder can follow: the host says so instead of crashing.
TEST(HostArm64Unwind, AHostFunctionCannotBeMadeToThrowIntoThePart)
{
    Settings settings;
    settings.Override(Entry::REALBuildString).throws = Native::RuntimeError;
    try {
        Module::Load(ZRQ_MODULE, settings);
        ADD_FAILURE() << "loaded with a throwing host function";
    } catch (const LoadError& e) {
        EXPECT_THAT(e.what(), HasSubstr("shares no C++ runtime with the host"));
    }
}

} // namespace
