// The version block and the marker text of the built DLL, read back the way Windows reads them.
#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The build's Unix path as Wine sees it, on its Z: drive.
std::string ModulePath()
{
    std::string path = ZRQ_MODULE_PATH;
    // Only an absolute Unix path is rewritten: /build/a.dll becomes Z:\build\a.dll. A path that is
    // empty or begins with another character comes back as it was defined.
    if (!path.empty() && path[0] == '/') {
        for (char& c : path)
            if (c == '/')
                c = '\\';
        path = "Z:" + path;
    }
    return path;
}

class VersionBlock : public ::testing::Test {
protected:
    std::vector<char> block;

    void SetUp() override
    {
        const std::string path = ModulePath();
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
        // A failed ASSERT in SetUp keeps the test body from running, so no test goes on to query
        // an empty block.
        ASSERT_NE(size, 0u) << "expected a version block in " << path << ", error " << GetLastError();
        block.resize(size);
        ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, block.data()));
    }

    std::string Text(const char* name)
    {
        char* value = nullptr;
        UINT length = 0;
        const std::string key = std::string("\\StringFileInfo\\040904B0\\") + name;
        if (!VerQueryValueA(block.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) || value == nullptr)
            return "<missing>";
        // value points into block, and the returned string is a copy that no longer depends on it.
        return value;
    }
};

TEST_F(VersionBlock, NumericVersionsAre20_0_0_20148)
{
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&info), &length));
    // The length is checked before info is dereferenced, so the fields read below lie inside the
    // block.
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(info->dwSignature, 0xFEEF04BDu);
    // Each DWORD packs two 16-bit parts, the high one first: 20 and 0 give 0x00140000 here, and 0
    // and 20148 give plain 20148 on the next line.
    EXPECT_EQ(info->dwFileVersionMS, (20u << 16) | 0u);
    EXPECT_EQ(info->dwFileVersionLS, (0u << 16) | 20148u);
    EXPECT_EQ(info->dwProductVersionMS, (20u << 16) | 0u);
    EXPECT_EQ(info->dwProductVersionLS, (0u << 16) | 20148u);
    EXPECT_EQ(info->dwFileType, static_cast<DWORD>(VFT_DLL));
}

TEST_F(VersionBlock, TextsNameTheModule)
{
    EXPECT_EQ(Text("FileVersion"), "20.0");
    EXPECT_EQ(Text("ProductVersion"), "20.0");
    EXPECT_EQ(Text("InternalName"), "DiscRecording");
    EXPECT_EQ(Text("OriginalFilename"), "ZRQDiscRecording.dll");
    EXPECT_EQ(Text("FileDescription"), "DiscRecording classes for Xojo on Windows");
}

TEST(VersionMarker, StandsInTheModulesData)
{
    std::ifstream file(ModulePath(), std::ios::binary);
    ASSERT_TRUE(file) << "expected to open " << ModulePath();
    // The extra parentheses around the first iterator make this a variable; without them the line
    // would declare a function.
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The length is passed because the marker includes its closing zero: 33 characters and the
    // zero make 34. Without it the string would stop before the zero, and a longer text would
    // match too.
    const std::string marker("$$ Plugin version: 20.0 (2020) $$\0", 34);
    EXPECT_NE(bytes.find(marker), std::string::npos);
}

} // namespace
