// A member's flags read as the host's plugin interface defines them: targets, scope, and the
// bits it does not define, which a strict host holds against the module.
#include <gtest/gtest.h>

#include "host/member_flags.h"

using namespace plugin_host;

namespace {

TEST(MemberFlags, TargetsAndScopeInWords)
{
    const struct {
        std::uint32_t flags;
        Scope scope;
        const char* words;
        // Each undefined bit counts as one problem, and contradicting scopes add one: 0x80000805
        // is 0x4 plus the unknown bits 0x1, 0x800 and 0x80000000, which makes 3, though the words
        // fold them into the single mask 0x80000801.
        std::size_t problems;
    } cases[] = {
        {0x4, Scope::Default, "every target, no scope (public)", 0},
        {0x84, Scope::Private, "every target, private", 0},
        {0x24, Scope::Public, "every target, public", 0},
        {0x40, Scope::Protected, "no target, protected", 0},
        {0x10, Scope::Global, "no target, global", 0},
        {0x70A, Scope::Default, "runtime only, console, web, desktop, iOS, no scope (public)", 0},
        {0x1, Scope::Default, "no target, no scope (public), 0x1 not defined", 1},
        {0x80000805, Scope::Default, "every target, no scope (public), 0x80000801 not defined", 3},
        {0xA4, Scope::Public, "every target, public, private", 1}, // two scopes contradict
        {0x0, Scope::Default, "no target, no scope (public)", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FlagWords(c.flags), c.words) << "flags 0x" << std::hex << c.flags;
        // With two scope bits set, one scope is still returned: 0xA4 holds 0x20 and 0x80 and reads
        // as Public, so the clash shows only in the words and the problem count.
        EXPECT_EQ(ReadMemberFlags(c.flags).scope, c.scope) << "flags 0x" << std::hex << c.flags;
        EXPECT_EQ(FlagProblems(c.flags).size(), c.problems) << "flags 0x" << std::hex << c.flags;
    }
}

TEST(MemberFlags, AProblemNamesTheBit)
{
    const std::vector<std::string> p = FlagProblems(0x1004);
    // An assertion rather than an expectation, because p[0] below must not be read from an empty
    // list.
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0], "flags 0x1004: the bit 0x1000 is not one the host defines");
    EXPECT_EQ(FlagProblems(0xC4), (std::vector<std::string>{"flags 0xC4: more than one scope, protected and private"}));
}

} // namespace
