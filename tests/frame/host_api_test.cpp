/*
 * Tests the wrappers through which the module calls host functions by name. A wrapper looks its
 * name up through gResolver at the first call and keeps the address in a slot; a failed look-up
 * leaves the slot empty, so the next call asks again. The tests tell these cases apart by
 * comparing the host's count of look-ups with its count of calls. They rely on slots being empty
 * at the start of each test.
 */
#include "support/frame_fixture.h"

namespace {

using plugin_host::EntryName;
using Strings = std::vector<std::string>;

class HostApiTest : public FrameTest {
protected:
    HostObject exception = nullptr;

    void SetUp() override
    {
        FrameTest::SetUp();
        gResolver = &testhost::Resolve;
        // The object comes straight from the host, not through PluginNewInstance, so the look-up
        // and call counts of a test start at zero.
        exception = reinterpret_cast<HostObject>(host.NewException("RuntimeException"));
    }
};

TEST_F(HostApiTest, NameIsAskedOnceThenCalledFromTheSlot)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(PluginNewInstance("RuntimeException"), nullptr);
    EXPECT_EQ(host.CallsOf(Entry::PluginNewInstance), 3);
    // Three calls but one look-up: the second and third went through the filled slot.
    EXPECT_EQ(host.LookupsOf(EntryName(Entry::PluginNewInstance)), 1);
}

TEST_F(HostApiTest, MissingNameGivesTheNotFoundResultAndIsAskedAgain)
{
    for (Entry e : {Entry::PluginNewInstance, Entry::REALBuildString, Entry::REALSetPropValueString,
                    Entry::REALUnlockString})
        host.Lack(e);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(PluginNewInstance("RuntimeException"), nullptr);
        EXPECT_EQ(REALBuildString("abc", 3), nullptr);
        EXPECT_FALSE(REALSetPropValueString(exception, "Message", nullptr));
        REALUnlockString(nullptr); // nothing happens
    }
    // One look-up for each of the three rounds, because a miss is not remembered.
    for (Entry e : {Entry::PluginNewInstance, Entry::REALBuildString, Entry::REALUnlockString})
        EXPECT_EQ(host.LookupsOf(EntryName(e)), 3) << EntryName(e);
    EXPECT_THAT(host.Calls(), ::testing::IsEmpty());

    // The host gains it later: found and kept from then on.
    host.Offer(Entry::PluginNewInstance);
    EXPECT_NE(PluginNewInstance("RuntimeException"), nullptr);
    EXPECT_NE(PluginNewInstance("RuntimeException"), nullptr);
    // The three misses plus the one look-up that succeeded; the last call used the slot and added
    // none.
    EXPECT_EQ(host.LookupsOf(EntryName(Entry::PluginNewInstance)), 4);
}

TEST_F(HostApiTest, IntegerSetterFallsBackToTheOlderNameInOneSlot)
{
    host.Lack(Entry::REALSetPropValueInteger);
    EXPECT_TRUE(REALSetPropValueInteger(exception, "ErrorNumber", 0));
    // The newer name is asked first, and the older one only after it is missing. The address found
    // goes into the same slot, so the second call below asks for neither.
    EXPECT_EQ(host.LookupNames(), (Strings{EntryName(Entry::REALSetPropValueInteger), EntryName(Entry::REALSetPropValueInt)}));
    EXPECT_TRUE(REALSetPropValueInteger(exception, "ErrorNumber", 0));
    EXPECT_EQ(host.LookupNames().size(), 2u) << "expected no look-up once the slot is filled";
    EXPECT_EQ(host.CallsOf(Entry::REALSetPropValueInt), 2);
}

TEST_F(HostApiTest, IntegerSetterPrefersTheNewerName)
{
    EXPECT_TRUE(REALSetPropValueInteger(exception, "ErrorNumber", 0));
    EXPECT_EQ(host.LookupNames(), (Strings{EntryName(Entry::REALSetPropValueInteger)}));
    EXPECT_EQ(host.CallsOf(Entry::REALSetPropValueInt), 0);
}

TEST_F(HostApiTest, IntegerSetterWithNeitherNameAsksBothEveryTime)
{
    host.Lack(Entry::REALSetPropValueInteger);
    host.Lack(Entry::REALSetPropValueInt);
    EXPECT_FALSE(REALSetPropValueInteger(exception, "ErrorNumber", 0));
    EXPECT_FALSE(REALSetPropValueInteger(exception, "ErrorNumber", 0));
    const Strings both = {EntryName(Entry::REALSetPropValueInteger), EntryName(Entry::REALSetPropValueInt)};
    // Two calls with two names each make four look-ups, and the newer name leads both times.
    EXPECT_EQ(host.LookupNames(), (Strings{both[0], both[1], both[0], both[1]}));
}

TEST_F(HostApiTest, SettersCountOnlyTheLowByteOfTheHostsAnswer)
{
    struct Case {
        std::int32_t answer;
        bool expected;
    };
    // 256 is 0x100, whose low byte is 0, so it counts as failure although it is nonzero; 0x1FF has
    // the low byte 0xFF and counts as success.
    for (Case c : {Case{1, true}, Case{255, true}, Case{256, false}, Case{0, false}, Case{0x1FF, true},
                   Case{-256, false}}) {
        host.SetterAnswer(Entry::REALSetPropValueInteger, c.answer);
        host.SetterAnswer(Entry::REALSetPropValueString, c.answer);
        EXPECT_EQ(REALSetPropValueInteger(exception, "ErrorNumber", 0), c.expected) << "host answered " << c.answer;
        EXPECT_EQ(REALSetPropValueString(exception, "Message", nullptr), c.expected) << "host answered " << c.answer;
    }
}

TEST_F(HostApiTest, WithoutAResolverNothingIsAsked)
{
    // SetUp installed a resolver, so it has to be taken away here. The slot is still empty, which
    // leaves the wrapper nothing to call.
    gResolver = nullptr;
    EXPECT_EQ(PluginNewInstance("RuntimeException"), nullptr);
    EXPECT_TRUE(host.phase.calls.empty());
}

} // namespace
