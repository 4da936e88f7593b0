/*
 * These tests check the module's own report formatter through the lines that reach the fake host,
 * and once directly on a small buffer. ReportError formats a text and writes it as one line, and
 * the DebugLog wrappers add a fixed prefix before theirs. The cases pin down the supported
 * conversions, what happens to unknown ones, and where long text is cut.
 */
#include <cstdint>
#include <string>

#include "support/frame_fixture.h"

namespace {

using ReportTest = FrameTest;

// The address as the module writes it: upper-case hex, zero-padded, no prefix.
std::string HexAddress(std::uintptr_t value)
{
    std::string out;
    // Starts at the highest four bits: with 8-byte addresses the shift runs from 60 down to 0 and
    // gives 16 digits, leading zeros included.
    for (int shift = static_cast<int>(sizeof value * 8) - 4; shift >= 0; shift -= 4)
        out += "0123456789ABCDEF"[(value >> shift) & 0xF];
    return out;
}

TEST_F(ReportTest, WritesExactlyTheFormattedTextAsOneLine)
{
    ReportError("Error: A class without name.");
    const char* volatile none = nullptr; // not known to the compiler, which would warn
    ReportError("%s|%d|%u|%d|%%|%s", "text", -42, 4294967295u, 2147483647, none);
    ASSERT_EQ(host.lines.size(), 2u);
    EXPECT_EQ(host.lines[0], "Error: A class without name.");
    EXPECT_EQ(host.lines[1], "text|-42|4294967295|2147483647|%|(null)");
}

// "%q" and a lone "%" at the end are copied as they stand, while "%%" becomes a single percent
// sign.
TEST_F(ReportTest, ConversionsItDoesNotKnowStandForThemselves)
{
    const char* volatile format = "100%% %q done %"; // the compiler would reject it as a literal
    ReportError(format, 0);
    EXPECT_EQ(host.lines, (std::vector<std::string>{"100% %q done %"}));
}

TEST_F(ReportTest, AddressesAreUpperCaseHexPaddedToTheFullWidth)
{
    int object = 0;
    ReportError("%p %p", static_cast<void*>(nullptr), static_cast<void*>(&object));
    ASSERT_EQ(host.lines.size(), 1u);
    const std::string zeros(sizeof(void*) * 2, '0');
    EXPECT_EQ(host.lines[0], zeros + " " + HexAddress(reinterpret_cast<std::uintptr_t>(&object)));
    // The "x" in the set catches a 0x prefix, the other letters lower-case digits.
    EXPECT_EQ(host.lines[0].find_first_of("abcdefx"), std::string::npos) << host.lines[0];
}

TEST_F(ReportTest, LongReportsAreCutAfter4095Characters)
{
    const std::string long5000(5000, 'x');
    ReportError("%s", long5000.c_str());
    const std::string exact4095(4095, 'y');
    ReportError("%s", exact4095.c_str());
    // The limit applies to the whole line, not to each argument: after 4094 characters only the
    // "1" still fits. The temporary string lives until the call returns, so its pointer stays
    // valid.
    ReportError("%s%s", std::string(4094, 'z').c_str(), "12345");
    ASSERT_EQ(host.lines.size(), 3u);
    EXPECT_EQ(host.lines[0], std::string(4095, 'x'));
    EXPECT_EQ(host.lines[1], exact4095);
    EXPECT_EQ(host.lines[2], std::string(4094, 'z') + "1");
}

// The text wrappers put a space of their own after the message, so a message ending in a space
// shows two. The number is printed unsigned: 0xFFFFFFFF gives 4294967295, not -1.
TEST_F(ReportTest, WrappersPutThePrefixAndTheirFormat)
{
    DebugLog("Count too big for REALBuildUnicodeString.");
    DebugLogNumber("Unknown encoding in REALBuildUnicodeString", 0xFFFFFFFFu);
    DebugLogText("C++ Out of Range Exception: ", "what");
    DebugLogTypeText("C++ Exception: ", "Type", "what");
    DebugLogText("Warning: plugin name containts space character", nullptr);
    const std::vector<std::string> expected = {
        "ZRQ Debug: Count too big for REALBuildUnicodeString.",
        "ZRQ Debug: Unknown encoding in REALBuildUnicodeString 4294967295",
        "ZRQ Debug: C++ Out of Range Exception:  what",
        "ZRQ Debug: C++ Exception:  Type, what",
        "ZRQ Debug: Warning: plugin name containts space character (null)",
    };
    EXPECT_EQ(host.lines, expected);
}

// gDebug does not gate the wrappers: the line is written at 0 as well as at 1.
TEST_F(ReportTest, WrappersWriteWhateverTheSwitchHolds)
{
    gDebug = 0;
    DebugLog("off");
    gDebug = 1;
    DebugLog("on");
    EXPECT_EQ(host.lines, (std::vector<std::string>{"ZRQ Debug: off", "ZRQ Debug: on"}));
}

TEST(FormatReport, NeverWritesPastTheBuffer)
{
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    // FormatReport takes a va_list, so a variadic lambda is needed to build one from plain
    // arguments.
    auto format = [&](const char* fmt, ...) {
        std::va_list args;
        va_start(args, fmt);
        const std::size_t n = FormatReport(buffer, 5, fmt, args);
        va_end(args);
        return n;
    };
    // The size 5 includes the terminator, which leaves room for 4 characters. The result counts
    // the characters stored, not the 8 that were asked for.
    EXPECT_EQ(format("%s", "abcdefgh"), 4u);
    EXPECT_STREQ(buffer, "abcd");
    EXPECT_EQ(buffer[5], '#') << "expected the byte after the buffer untouched";
    // Numbers are cut like text, in the middle of their digits if need be.
    EXPECT_EQ(format("%u", 123456u), 4u);
    EXPECT_STREQ(buffer, "1234");
}

} // namespace
