#include "frame_fixture.h"

namespace {

class HostApiTest : public FrameTest {
protected:
    static inline std::int32_t setterAnswer = 1;
    static inline int setterCalls = 0;
    static inline HostObjectData* const kInstance = reinterpret_cast<HostObjectData*>(0x1230);

    static std::int32_t Setter(HostObject, const char*, std::int32_t) { ++setterCalls; return setterAnswer; }
    static std::int32_t StringSetter(HostObject, const char*, HostString) { ++setterCalls; return setterAnswer; }
    static HostObject NewInstance(const char*) { return kInstance; }

    void SetUp() override
    {
        FrameTest::SetUp();
        setterAnswer = 1;
        setterCalls = 0;
        gResolver = &Resolve;
    }
};

TEST_F(HostApiTest, NameIsAskedOnceThenCalledFromTheSlot)
{
    entries["PluginNewInstance"] = reinterpret_cast<void*>(&NewInstance);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(PluginNewInstance("RuntimeException"), kInstance);
    EXPECT_EQ(LookupsOf("PluginNewInstance"), 1);
}

TEST_F(HostApiTest, MissingNameGivesTheNotFoundResultAndIsAskedAgain)
{
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(PluginNewInstance("RuntimeException"), nullptr);
        EXPECT_EQ(REALBuildString("abc", 3), nullptr);
        EXPECT_FALSE(REALSetPropValueString(kInstance, "Message", nullptr));
        REALUnlockString(nullptr); // nothing happens
    }
    EXPECT_EQ(LookupsOf("PluginNewInstance"), 3);
    EXPECT_EQ(LookupsOf("REALBuildString"), 3);
    EXPECT_EQ(LookupsOf("REALUnlockString"), 3);

    // The host gains it later: found and kept from then on.
    entries["PluginNewInstance"] = reinterpret_cast<void*>(&NewInstance);
    EXPECT_EQ(PluginNewInstance("RuntimeException"), kInstance);
    EXPECT_EQ(PluginNewInstance("RuntimeException"), kInstance);
    EXPECT_EQ(LookupsOf("PluginNewInstance"), 4);
}

TEST_F(HostApiTest, IntegerSetterFallsBackToTheOlderNameInOneSlot)
{
    entries["REALSetPropValueInt"] = reinterpret_cast<void*>(&Setter);
    EXPECT_TRUE(REALSetPropValueInteger(kInstance, "ErrorNumber", 0));
    EXPECT_EQ(lookups, (std::vector<std::string>{"REALSetPropValueInteger", "REALSetPropValueInt"}));
    EXPECT_TRUE(REALSetPropValueInteger(kInstance, "ErrorNumber", 0));
    EXPECT_EQ(lookups.size(), 2u) << "expected no look-up once the slot is filled";
    EXPECT_EQ(setterCalls, 2);
}

TEST_F(HostApiTest, IntegerSetterPrefersTheNewerName)
{
    entries["REALSetPropValueInteger"] = reinterpret_cast<void*>(&Setter);
    entries["REALSetPropValueInt"] = reinterpret_cast<void*>(&StringSetter);
    EXPECT_TRUE(REALSetPropValueInteger(kInstance, "ErrorNumber", 0));
    EXPECT_EQ(lookups, (std::vector<std::string>{"REALSetPropValueInteger"}));
}

TEST_F(HostApiTest, IntegerSetterWithNeitherNameAsksBothEveryTime)
{
    EXPECT_FALSE(REALSetPropValueInteger(kInstance, "ErrorNumber", 0));
    EXPECT_FALSE(REALSetPropValueInteger(kInstance, "ErrorNumber", 0));
    EXPECT_EQ(lookups, (std::vector<std::string>{"REALSetPropValueInteger", "REALSetPropValueInt",
                                                 "REALSetPropValueInteger", "REALSetPropValueInt"}));
}

TEST_F(HostApiTest, SettersCountOnlyTheLowByteOfTheHostsAnswer)
{
    entries["REALSetPropValueInteger"] = reinterpret_cast<void*>(&Setter);
    entries["REALSetPropValueString"] = reinterpret_cast<void*>(&StringSetter);
    struct Case {
        std::int32_t answer;
        bool expected;
    };
    for (Case c : {Case{1, true}, Case{255, true}, Case{256, false}, Case{0, false}, Case{0x1FF, true},
                   Case{-256, false}}) {
        setterAnswer = c.answer;
        EXPECT_EQ(REALSetPropValueInteger(kInstance, "ErrorNumber", 0), c.expected) << "host answered " << c.answer;
        EXPECT_EQ(REALSetPropValueString(kInstance, "Message", nullptr), c.expected) << "host answered " << c.answer;
    }
}

TEST_F(HostApiTest, WithoutAResolverNothingIsAsked)
{
    gResolver = nullptr;
    EXPECT_EQ(PluginNewInstance("RuntimeException"), nullptr);
    EXPECT_TRUE(lookups.empty());
}

} // namespace
