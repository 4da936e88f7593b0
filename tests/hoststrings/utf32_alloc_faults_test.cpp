// A long UTF-32 text converted by the module itself takes one heap block; failing each
// allocation in turn, once and from then on, must give 0 and the out-of-memory line (when
// switched on), call the host for nothing, and leave nothing allocated or held.
#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "frame/globals.h"
#include "frame/host_api.h"
#include "frame/memory.h"
#include "hoststrings/exceptions.h"
#include "hoststrings/unicode_string.h"
#include "support/test_host.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testhost::TestHost;
using testhost::HostFixture;

// Valid code points of every UTF-8 length, so that every host can convert the text itself.
const char32_t kCycle[] = {U'a', U'\u00E9', U'\u20AC', U'\U0001F600', U'\U0010FFFF'};
// Matches kCycle index by index, with 1, 2, 3, 4 and 4 bytes, so five code points make 14 bytes of
// UTF-8.
const char* const kCycleUtf8[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF"};

using Utf32AllocFaultsTest = HostFixture;

// Raises n until a run ends without a failure, so the number of allocations is found by the loop
// and then compared with the table.
TEST_F(Utf32AllocFaultsTest, EveryAllocationOfALongConversionFailsInTurn)
{
    struct Host {
        double version;
        long requests; // blocks a conversion takes without failures
    };
    // Hosts below 2013 get text converted here, in one block; the 2013 host takes the UTF-32 bytes
    // itself and needs none.
    const Host hosts[] = {{0.0, 1}, {2011.0, 1}, {2012.5, 1}, {2013.0, 0}};
    int runs = 0;
    for (const Host& h : hosts) {
        // Starts at 200, the shortest text that goes to the heap; below that no allocation could
        // fail.
        for (std::size_t length : {std::size_t{200}, std::size_t{4096}, std::size_t{1} << 17}) {
            std::u32string text;
            std::string utf8;
            for (std::size_t i = 0; i < length; ++i) {
                text += kCycle[i % 5];
                utf8 += kCycleUtf8[i % 5];
            }
            for (bool persistent : {false, true}) {
                for (unsigned char debug : {0, 1}) {
                    for (long n = 1;; ++n) {
                        SCOPED_TRACE("host " + std::to_string(h.version) + ", " + std::to_string(length) +
                                     " code points, " + (persistent ? "persistent" : "transient") +
                                     " failure of allocation " + std::to_string(n) + (debug ? ", gDebug on" : ""));
                        TestHost fresh;
                        testhost::ForgetHostEntries();
                        gHostVersion = h.version;
                        gDebug = debug;
                        const long liveBefore = AllocLiveBlocks();
                        AllocFailAfter(n, persistent ? AllocFailing::FromThen : AllocFailing::Once);
                        HostString result =
                            REALBuildUnicodeString(text.data(), static_cast<std::int64_t>(text.size() * 4), kEncodingUTF32);
                        // Read before AllocFailNever, since that call starts the allocator's
                        // counting anew.
                        const long failures = AllocFailures();
                        AllocFailNever();
                        ++runs;
                        EXPECT_EQ(AllocLiveBlocks(), liveBefore) << "expected the block given back";
                        if (failures == 0) {
                            // With one block expected, n = 1 fails and n = 2 must be the first run
                            // that passes; any other n means the conversion took more or fewer
                            // blocks.
                            EXPECT_EQ(n, h.requests + 1);
                            ASSERT_NE(result, nullptr);
                            // Compared inside EXPECT_TRUE, so a mismatch does not print texts of
                            // up to about 367,000 bytes.
                            EXPECT_TRUE(fresh.Bytes(result) == utf8) << "expected the text as UTF-8";
                            EXPECT_EQ(fresh.EncodingOf(result), kEncodingUTF8);
                            EXPECT_THAT(fresh.lines, IsEmpty());
                            REALUnlockString(result);
                            EXPECT_THAT(fresh.Leaks(), IsEmpty());
                            EXPECT_THAT(fresh.MisuseTexts(), IsEmpty());
                            break;
                        }
                        // One failure even when all later requests would fail too, so the builder
                        // does not try again.
                        EXPECT_EQ(failures, 1);
                        EXPECT_EQ(result, nullptr);
                        if (debug)
                            EXPECT_THAT(fresh.lines, ElementsAre("ZRQ Debug: Out of memory in REALBuildUnicodeStringUTF32."));
                        else
                            EXPECT_THAT(fresh.lines, IsEmpty());
                        EXPECT_THAT(fresh.phase.calls, IsEmpty()) << "expected no host call without the block";
                        EXPECT_THAT(fresh.Raises(), IsEmpty());
                        // Without this a fault could keep the loop over n going, as its normal end
                        // is a run without failures.
                        if (HasFailure())
                            return;
                    }
                }
            }
        }
    }
    // Three hosts make two runs for each setting and one host makes one: 72 + 12 = 84. This proves
    // that no loop ended early.
    EXPECT_EQ(runs, 3 * 3 * 2 * 2 * 2 + 1 * 3 * 2 * 2 * 1);
}

} // namespace
