/*
 * Checks the property through which a host switches the module's debug lines on and off. The first
 * test drives the record's setter and getter as a host would and compares both with gDebug, which
 * holds the switch. The later tests set the start-up state, pass class records to
 * RegisterClassChecked and read back the lines and records that the test host collected.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "frame/debugging.h"
#include "frame/globals.h"
#include "frame/registration.h"
#include "hoststrings/exceptions.h"
#include "hoststrings/unicode_string.h"
#include "support/test_host.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class DebuggingTest : public testhost::HostFixture {
protected:
    // The host reads and assigns the property through the record's routines.
    static void Assign(std::int32_t value) { kDebuggingProperty.setter.assign(value); }
    static bool Read() { return kDebuggingProperty.getter.boolean(); }

    // The state start-up leaves for a current host.
    void Started()
    {
        // With the current version registration leaves the record's layout alone; a start-up
        // version of 9 would have it rewritten in place.
        gDefinitionVersion = kCurrentREALControlVersion;
        gpartname = "DiscRecording";
    }
};

TEST_F(DebuggingTest, OnlyTheLowByteOfTheAssignedValueCounts)
{
    struct Case {
        std::int32_t value;
        unsigned char stored;
    };
    // 256 is 0x100 and -256 is 0xFFFFFF00, so both have a zero low byte and store 0 although they
    // are nonzero. 2 stores 1: the low byte is reduced to 0 or 1, not copied.
    const Case cases[] = {{1, 1}, {0, 0}, {256, 0}, {0x101, 1}, {0xFF, 1}, {2, 1}, {-1, 1}, {-256, 0}};
    for (const Case& c : cases) {
        gDebug = c.stored ? 0 : 1; // the opposite of what is expected
        Assign(c.value);
        EXPECT_EQ(gDebug, c.stored) << "after assigning " << c.value;
        EXPECT_EQ(Read(), c.stored != 0) << "after assigning " << c.value;
    }
}

TEST_F(DebuggingTest, RecordIsTheHiddenSharedBooleanDebugging)
{
    const PropertyDefinition& p = kDebuggingProperty;
    EXPECT_STREQ(p.name, "Debugging");
    EXPECT_STREQ(p.type, "Boolean");
    EXPECT_EQ(p.flags, 0x26u);
    ASSERT_EQ(p.attributeCount, 1u);
    EXPECT_STREQ(p.attributeList[0].name, "Hidden");
    ASSERT_NE(p.attributeList[0].value, nullptr) << "an empty value is \"\", never null";
    EXPECT_STREQ(p.attributeList[0].value, "");
    EXPECT_EQ(p.reservedPointer, nullptr);
    EXPECT_EQ(p.variableOffset, 0);
    EXPECT_EQ(p.editor, nullptr);
    EXPECT_EQ(p.enumCount, 0u);
    EXPECT_EQ(p.enumList, nullptr);
}

TEST_F(DebuggingTest, ClassOfferingTheSwitchPassesEveryCheck)
{
    Started();
    ClassDefinition record{};
    record.version = kCurrentREALControlVersion;
    record.name = "DebugSwitchZRQ";
    record.sharedPropertyList = &kDebuggingProperty;
    record.sharedPropertyCount = 1;
    RegisterClassChecked(&record);
    EXPECT_THAT(host.lines, IsEmpty());
    EXPECT_THAT(host.Registered(), ElementsAre(&record));
    // The list must still point at the declared property, which shows that no converted copy
    // replaced it.
    EXPECT_EQ(record.sharedPropertyList, &kDebuggingProperty);
}

TEST_F(DebuggingTest, SwitchGatesTheBuildersLinesButNotRegistrationErrors)
{
    Started();
    for (std::int32_t on : {0, 1}) {
        SCOPED_TRACE(on ? "switched on" : "switched off");
        // Both rounds share one host, so lines left from the first would fail the exact match in
        // the second.
        host.lines.clear();
        Assign(on);
        // The count is 2^31, one more than a signed 32-bit integer holds. The call returns null in
        // both rounds; the switch decides only whether a line explains it.
        EXPECT_EQ(REALBuildUnicodeString("x", 0x80000000LL, kEncodingUTF8), nullptr);
        ClassDefinition nameless{};
        nameless.version = kCurrentREALControlVersion;
        RegisterClassChecked(&nameless);
        if (on)
            EXPECT_THAT(host.lines, ElementsAre("ZRQ Debug: Count too big for REALBuildUnicodeString.",
                                                "Error: A class without name."));
        else
            EXPECT_THAT(host.lines, ElementsAre("Error: A class without name."));
    }
}

} // namespace
