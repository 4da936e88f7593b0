// The benchmark harness's reader of a module file's layout, and the loading room's loader of a
// module where it stands, as the harness uses them. The two are checked against each other: the
// loader's address of an export, less the base it reports, lies in a code section of the
// layout that the reader found.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "image_layout.h"
#include "load/library.h"
#include "load/load.h"
#include "support/run_program.h"

namespace {

std::vector<unsigned char> FileBytes(const char* path)
{
    const std::string text = ReadFile(path);
    return std::vector<unsigned char>(text.begin(), text.end());
}

TEST(ImageLayout, AModuleOfThisHostIsReadWholeAndItsFixupsLieInItsSections)
{
    const bench::ImageLayout image = bench::ReadImageLayout(FileBytes(TINY_MODULE));
    ASSERT_EQ(image.error, "");
    EXPECT_EQ(image.format.substr(0, 2) == "PE", image.preferred_base != 0) << image.format;
    EXPECT_NE(image.machine.find_first_not_of("0123456789"), std::string::npos)
        << "expected a machine's name, got the number " << image.machine;
    ASSERT_FALSE(image.fixups.empty()) << "a relocatable module with no fix-ups";
    for (std::uint64_t address : image.fixups)
        EXPECT_NE(bench::SectionAt(image, address), nullptr) << "a fix-up at " << address << " outside every section";
}

// Every prefix of a module, and bytes that are no module, are read without a read past their
// end (the sanitizer builds see it): a prefix gives only fix-ups that the whole file has, and
// says that it was cut short unless it holds them all.
TEST(ImageLayout, EveryPrefixOfAModuleIsReadAsFarAsItHolds)
{
    const std::vector<unsigned char> module = FileBytes(TINY_MODULE);
    const std::vector<std::uint64_t> whole = bench::ReadImageLayout(module).fixups;
    const std::set<std::uint64_t> known(whole.begin(), whole.end());
    for (std::size_t size = 0; size < module.size(); size += size < 4096 ? 1 : 997) {
        const std::vector<unsigned char> prefix(module.begin(), module.begin() + static_cast<long>(size));
        const bench::ImageLayout image = bench::ReadImageLayout(prefix);
        for (std::uint64_t address : image.fixups)
            if (!known.contains(address)) {
                ADD_FAILURE() << "cut to " << size << " bytes: a fix-up at " << address << " that the file has not";
                break;
            }
        if (image.error.empty()) {
            EXPECT_EQ(image.fixups, whole) << "cut to " << size << " bytes, and read as whole";
        }
        if (size < 64) {
            EXPECT_EQ(image.error, "neither PE nor ELF") << "cut to " << size << " bytes";
        }
    }
    EXPECT_EQ(bench::ReadImageLayout(FileBytes(NOT_A_MODULE)).error, "neither PE nor ELF");
}

TEST(LibraryLoader, LoadsAModuleWhereItStandsAndFindsItsExportInACodeSection)
{
    const std::vector<unsigned char> file = FileBytes(TINY_MODULE);
    const bench::ImageLayout image = bench::ReadImageLayout(file);
    const plugin_host::LibraryLoader loader(file);
    plugin_host::Library library;
    std::string why;
    ASSERT_TRUE(loader.Open(plugin_host::NativePath(TINY_MODULE), library, why)) << why;
    const auto main = reinterpret_cast<std::uintptr_t>(loader.Symbol(library, "REALPluginMain"));
    ASSERT_NE(main, 0u);
    ASSERT_GT(main, library.base);
    const bench::ImageSection* section = bench::SectionAt(image, main - library.base);
    ASSERT_NE(section, nullptr) << "REALPluginMain at " << main - library.base << " from the base, in no section";
    EXPECT_TRUE(section->code) << "REALPluginMain in " << section->name << ", not a code section";
    EXPECT_EQ(loader.Symbol(library, "NoSuchExport"), nullptr);
    loader.Close(library);
    EXPECT_EQ(library.handle, nullptr);
}

TEST(LibraryLoader, RefusesBytesThatAreNoModuleWithTheHeaderChecksReason)
{
    try {
        const plugin_host::LibraryLoader loader(FileBytes(NOT_A_MODULE));
        ADD_FAILURE() << "expected a LoadError, got a loader";
    } catch (const plugin_host::LoadError& e) {
        EXPECT_EQ(std::string(e.what()), "not a module (neither a Windows DLL nor an ELF shared library)");
    }
}

} // namespace
