/*
 * Tests how module start-up maps a host version to a definition version, detects the host, records
 * the part name and registers the catalogue. The in-process tests call one step at a time against
 * the fixture's host and read the module's globals and the host's logs. Full start-up is left to
 * death tests, where a child process reports its result through its exit code.
 */
#include <cmath>
#include <limits>

#include <cstdio>
#include <cstdlib>

#include "catalogue/catalogue.h"
#include "entry/entry.h"
#include "support/frame_fixture.h"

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

// The values sit on and just beside each step: 2013.035 still gives 12 while 2013.04 gives 13.
// Zero, negative and NaN versions fall to the lowest, 9, and infinity takes the highest.
INSTANTIATE_TEST_SUITE_P(Thresholds, DefinitionVersion,
                         ::testing::Values(VersionCase{2019.0, 13}, VersionCase{2013.04, 13},
                                           VersionCase{2013.035, 12}, VersionCase{2013.03, 12},
                                           VersionCase{2013.02, 11}, VersionCase{2013.0, 11},
                                           VersionCase{2012.5, 10}, VersionCase{2012.0, 10},
                                           VersionCase{2011.04, 9}, VersionCase{0.0, 9}, VersionCase{-1.0, 9},
                                           VersionCase{std::numeric_limits<double>::quiet_NaN(), 9},
                                           VersionCase{std::numeric_limits<double>::infinity(), 13}),
                         [](const ::testing::TestParamInfo<VersionCase>& info) {
                             // Test names must be unique and free of dots, so the index is used
                             // instead of the host version; several cases share a definition
                             // version.
                             return "case" + std::to_string(info.index) + "_gives" +
                                    std::to_string(info.param.definition);
                         });

using EntryTest = FrameTest;

TEST_F(EntryTest, NullResolverRegistersNothingAndWritesNothing)
{
    // Zero is no valid result, so the 9 below must have been set by this call.
    gDefinitionVersion = 0;
    REALPluginMain(nullptr);
    EXPECT_EQ(gDefinitionVersion, 9);
    EXPECT_EQ(gpartname, nullptr);
    EXPECT_TRUE(host.LookupNames().empty());
    EXPECT_TRUE(host.lines.empty());
    EXPECT_TRUE(host.Registered().empty());
}

TEST_F(EntryTest, DetectHostVersionAsksTheHost)
{
    gResolver = &testhost::Resolve;
    host.settings.host_version = 2012.5;
    DetectHostVersion();
    EXPECT_EQ(gHostVersion, 2012.5);
    EXPECT_EQ(gDefinitionVersion, 10);
    EXPECT_EQ(host.LookupNames(), (std::vector<std::string>{plugin_host::EntryName(Entry::REALGetRBVersion)}));
}

TEST_F(EntryTest, HostWithoutVersionKeepsTheStoredOne)
{
    host.Lack(Entry::REALGetRBVersion);
    gResolver = &testhost::Resolve;
    DetectHostVersion();
    EXPECT_EQ(gHostVersion, 0.0);
    EXPECT_EQ(gDefinitionVersion, 9);
    // The host still lacks the entry point, so 11 can only come from this stored value.
    gHostVersion = 2013.0; // an earlier answer stays
    DetectHostVersion();
    EXPECT_EQ(gDefinitionVersion, 11);
}

TEST_F(EntryTest, PartNameAndVersionMarker)
{
    InitPluginPart("DiscRecording");
    EXPECT_STREQ(gpartname, "DiscRecording");
    EXPECT_STREQ(gVersionMarker, "$$ Plugin version: 20.0 (2020) $$");
    EXPECT_TRUE(host.lines.empty());
}

TEST_F(EntryTest, EverySpaceInThePartNameWritesTheWholeName)
{
    gDebug = 0; // written regardless of the switch
    InitPluginPart("Disc Recording Part");
    const std::string line = "ZRQ Debug: Warning: plugin name containts space character Disc Recording Part";
    // Two spaces in the name give two identical lines.
    EXPECT_EQ(host.lines, (std::vector<std::string>{line, line}));
}

} // namespace

namespace {

// A full start-up rewrites the static class records, so it runs in a child process of its own.
class StartUpDeathTest : public FrameTest {
protected:
    // Exits 0 when start-up on a host of this version registered the fourteen classes in
    // order, wrote no line and left the switch off; otherwise the code says what differed.
    [[noreturn]] void StartUpAndExit(double version)
    {
        host.settings.host_version = version;
        REALPluginMain(&testhost::Resolve);
        int code = 0;
        if (host.Registered().size() != kCatalogueSize)
            code = 2;
        // Skipped after a wrong count, which keeps the index inside kCatalogue; later checks may
        // overwrite an earlier code.
        for (std::size_t i = 0; code == 0 && i < host.Registered().size(); ++i)
            if (host.Registered()[i] != kCatalogue[i])
                code = 3;
        if (!host.lines.empty())
            code = 4;
        if (gDebug != 0)
            code = 5;
        if (host.plugin_versions != std::vector<std::int32_t>{DefinitionVersionFor(version)})
            code = 6;
        // _Exit does not flush stdio buffers, so pending output would be lost without this.
        std::fflush(stdout);
        std::_Exit(code);
    }
};

TEST_F(StartUpDeathTest, RegistersTheCatalogueInOrderSilentlyWithTheSwitchOff)
{
    // This style re-executes the test binary for each child, so every start-up begins with
    // unconverted records.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // One host for each definition version, 13 down to 9.
    for (double version : {2019.0, 2013.03, 2013.0, 2012.0, 2011.0})
        EXPECT_EXIT(StartUpAndExit(version), ::testing::ExitedWithCode(0), "") << "host version " << version;
}

} // namespace
