/*
 * Tests how start-up picks a definition version from the host's version, how it behaves without a
 * resolver, and how it takes the part name. DetectHostVersion asks the host through gResolver,
 * stores the answer in gHostVersion and derives gDefinitionVersion from it. The fixture's logs of
 * look-ups, lines and registrations show what the module did on the way, so a test installs the
 * resolver itself when it needs one.
 */
#include <cmath>
#include <limits>

#include "frame/entry.h"
#include "frame_fixture.h"

namespace {

struct VersionCase {
    double host;
    int definition;
};

class DefinitionVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(DefinitionVersion, FollowsTheThresholds)
{
    const VersionCase& c = GetParam();
    EXPECT_EQ(DefinitionVersionFor(c.host), c.definition) << "host version " << c.host;
}

INSTANTIATE_TEST_SUITE_P(Thresholds, DefinitionVersion,
                         ::testing::Values(VersionCase{2019.0, 13}, VersionCase{2013.04, 13},
                                           VersionCase{2013.035, 12}, VersionCase{2013.03, 12},
                                           VersionCase{2013.02, 11}, VersionCase{2013.0, 11},
                                           VersionCase{2012.5, 10}, VersionCase{2012.0, 10},
                                           VersionCase{2011.04, 9}, VersionCase{0.0, 9}, VersionCase{-1.0, 9},
                                           VersionCase{std::numeric_limits<double>::quiet_NaN(), 9},
                                           VersionCase{std::numeric_limits<double>::infinity(), 13}),
                         [](const ::testing::TestParamInfo<VersionCase>& info) {
                             // The index keeps the names unique, since several cases give the same
                             // definition: the first is case0_gives13. The host version itself
                             // could not be used, as a test name may not contain a dot.
                             return "case" + std::to_string(info.index) + "_gives" +
                                    std::to_string(info.param.definition);
                         });

using EntryTest = FrameTest;

TEST_F(EntryTest, NullResolverRegistersNothingAndWritesNothing)
{
    // 0 is a value that no threshold gives, so the 9 below proves that the version was worked out
    // even without a resolver.
    gDefinitionVersion = 0;
    REALPluginMain(nullptr);
    EXPECT_EQ(gDefinitionVersion, 9);
    EXPECT_EQ(gpartname, nullptr);
    EXPECT_TRUE(lookups.empty());
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(registered.empty());
}

TEST_F(EntryTest, DetectHostVersionAsksTheHost)
{
    gResolver = &Resolve;
    hostVersion = 2012.5;
    DetectHostVersion();
    EXPECT_EQ(gHostVersion, 2012.5);
    EXPECT_EQ(gDefinitionVersion, 10);
    EXPECT_EQ(lookups, (std::vector<std::string>{"REALGetRBVersion"}));
}

TEST_F(EntryTest, HostWithoutVersionKeepsTheStoredOne)
{
    // Resolve now returns null for this name, so gHostVersion keeps its 0.0, which maps to 9.
    entries.erase("REALGetRBVersion");
    gResolver = &Resolve;
    DetectHostVersion();
    EXPECT_EQ(gHostVersion, 0.0);
    EXPECT_EQ(gDefinitionVersion, 9);
    gHostVersion = 2013.0; // an earlier answer stays
    DetectHostVersion();
    EXPECT_EQ(gDefinitionVersion, 11);
}

TEST_F(EntryTest, PartNameAndVersionMarker)
{
    InitPluginPart("DiscRecording");
    EXPECT_STREQ(gpartname, "DiscRecording");
    EXPECT_STREQ(gVersionMarker, "$$ Plugin version: 20.0 (2020) $$");
    EXPECT_TRUE(lines.empty());
}

TEST_F(EntryTest, EverySpaceInThePartNameWritesTheWholeName)
{
    gDebug = 0; // written regardless of the switch
    InitPluginPart("Disc Recording Part");
    // The name has two spaces, hence two identical lines, each with the whole name and not the
    // part around the space.
    const std::string line = "ZRQ Debug: Warning: plugin name containts space character Disc Recording Part";
    EXPECT_EQ(lines, (std::vector<std::string>{line, line}));
}

} // namespace
