/*
 * These tests hand class records to RegisterClassChecked and compare two things the fake host
 * collects: the lines written and the records handed over. Most start from ValidClass, which
 * yields no line, and break chosen fields, so that each expected line can be traced to one change.
 * Registration writes into the record it is given, so records are built anew for each run rather
 * than shared. Findings about a record's contents are only reported and the class is still handed
 * over, while a null record or an unset gpartname ends the registration early. StartedAs sets the
 * host version and comes before the registration in each test.
 */
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "frame/registration.h"
#include "support/frame_fixture.h"

namespace {

void Noop() {}

// List and count agree here, so the baseline passes the list checks. The function only has to be
// non-null.
const MethodDefinition kOneMethod[] = {{.function = Routine(&Noop), .declaration = "m", .flags = 4}};
const Attribute kGoodAttribute[] = {{.name = "Hidden", .value = ""}};
// One such entry gives two lines, one for the missing name and one for the missing value.
const Attribute kNullAttribute[] = {{.name = nullptr, .value = nullptr}};
int gSomething;
// A non-null address for list fields that are tested only for presence. It points at an int, so a
// row that uses it as a list leaves the count at 0 and no element is read through it.
const void* const kSomewhere = &gSomething;

// Returned by value because registration changes the record: the size 4 becomes 16 and the version
// becomes the host's. Without a superclass name, the size draws no subclass warning.
ClassDefinition ValidClass()
{
    ClassDefinition c{};
    c.version = kCurrentREALControlVersion;
    c.name = "TestClass";
    c.dataSize = 4;
    c.methodList = kOneMethod;
    c.methodCount = 1;
    c.classFlags = 4;
    return c;
}

// One row: a label that also becomes the test's name, the change made to a valid record, and the
// lines expected, complete and in order.
struct CheckCase {
    const char* what;
    std::function<void(ClassDefinition&)> change;
    std::vector<std::string> lines;
};

class ClassChecks : public FrameTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(ClassChecks, WriteTheirLinesAndStillRegister)
{
    const CheckCase& c = GetParam();
    StartedAs(13);
    ClassDefinition record = ValidClass();
    c.change(record);
    RegisterClassChecked(&record);
    EXPECT_EQ(host.lines, c.lines) << c.what;
    // This has to be an ASSERT, since the next line indexes the first element.
    ASSERT_EQ(host.Registered().size(), 1u) << "expected the class handed over whatever was reported";
    EXPECT_EQ(host.Registered()[0], &record);
}

// A list and its count must be both set or both unset, and a mismatch in either direction is
// reported with the count: properties have count 2 and no list, enums a list and count 0.
// Attributes are the exception with two lines, one before and one after those for delegates and
// enums. The subclass warning prints the declared size, 8 rather than the rounded 16, and is
// dropped only if the whole superclass name equals RuntimeException, ignoring case.
const CheckCase kClassCases[] = {
    {"consistent", [](ClassDefinition&) {}, {}},
    {"version", [](ClassDefinition& c) { c.version = 12; },
     {"Error: The class TestClass has the wrong kCurrentREALControlVersion: 12 vs. 13"}},
    {"no name", [](ClassDefinition& c) { c.name = nullptr; c.version = 5; c.forSystemUse = 1; },
     {"Error: The class (null) has the wrong kCurrentREALControlVersion: 5 vs. 13", "Error: A class without name.",
      "Error: The class (null) has the wrong forSystemUse value: 1"}},
    {"forSystemUse", [](ClassDefinition& c) { c.forSystemUse = -7; },
     {"Error: The class TestClass has the wrong forSystemUse value: -7"}},
    {"properties", [](ClassDefinition& c) { c.propertyCount = 2; },
     {"Error: The class TestClass has the wrong propertyCount value: 2"}},
    {"methods without list, none examined", [](ClassDefinition& c) { c.methodList = nullptr; c.methodCount = 3; },
     {"Error: The class TestClass has the wrong methodCount value: 3"}},
    {"events list without count", [](ClassDefinition& c) { c.eventList = static_cast<const EventDefinition*>(kSomewhere); },
     {"Error: The class TestClass has the wrong eventCount value: 0"}},
    {"event instances", [](ClassDefinition& c) { c.eventInstanceCount = 1; },
     {"Error: The class TestClass has the wrong eventInstanceCount value: 1"}},
    {"constants", [](ClassDefinition& c) { c.constantCount = 4; },
     {"Error: The class TestClass has the wrong constantCount value: 4"}},
    {"shared properties", [](ClassDefinition& c) { c.sharedPropertyCount = 1; },
     {"Error: The class TestClass has the wrong sharedPropertyCounttionCount value: 1"}},
    {"shared methods", [](ClassDefinition& c) { c.sharedMethodCount = 2; },
     {"Error: The class TestClass has the wrong sharedMethodCount value: 2"}},
    {"delegates", [](ClassDefinition& c) { c.delegateCount = 1; },
     {"Error: The class TestClass has the wrong delegateCount value: 1"}},
    {"enums", [](ClassDefinition& c) { c.enumList = kSomewhere; },
     {"Error: The class TestClass has the wrong enumCount value: 0"}},
    {"attributes: two lines around delegates and enums",
     [](ClassDefinition& c) { c.attributeList = kGoodAttribute; c.delegateCount = 1; c.enumCount = 2; },
     {"Error: The class TestClass has the wrong attributeCount value: 0",
      "Error: The class TestClass has the wrong delegateCount value: 1",
      "Error: The class TestClass has the wrong enumCount value: 2",
      "Error: The class extension TestClass has wrong attributes: 0"}},
    {"count above 2^31 prints signed", [](ClassDefinition& c) { c.constantCount = 0x80000000u; },
     {"Error: The class TestClass has the wrong constantCount value: -2147483648"}},
    {"subclass with data", [](ClassDefinition& c) { c.superclassName = "NSPanelZRQ"; c.dataSize = 8; },
     {"Warning: The subclass TestClass of NSPanelZRQ has data size: 8"}},
    {"RuntimeException subclass may have data", [](ClassDefinition& c) { c.superclassName = "runtimeexception"; c.dataSize = 8; },
     {}},
    {"a longer name is no RuntimeException", [](ClassDefinition& c) { c.superclassName = "RuntimeExceptions"; c.dataSize = 8; },
     {"Warning: The subclass TestClass of RuntimeExceptions has data size: 8"}},
    {"a shorter name is no RuntimeException", [](ClassDefinition& c) { c.superclassName = "Runtime"; c.dataSize = 4; },
     {"Warning: The subclass TestClass of Runtime has data size: 4"}},
    {"only letters compare without case", [](ClassDefinition& c) { c.superclassName = "1RuntimeException"; c.dataSize = 4; },
     {"Warning: The subclass TestClass of 1RuntimeException has data size: 4"}},
    {"subclass without data", [](ClassDefinition& c) { c.superclassName = "NSPanelZRQ"; c.dataSize = 0; }, {}},
};

// GoogleTest accepts only letters, digits and underscores in a parameter name, so other characters
// are dropped: "no name" becomes "noname". Names must also be unique, so two labels must not
// differ in spaces or punctuation alone.
INSTANTIATE_TEST_SUITE_P(Rows, ClassChecks, ::testing::ValuesIn(kClassCases),
                         [](const ::testing::TestParamInfo<CheckCase>& info) {
                             std::string name;
                             for (const char* p = info.param.what; *p != '\0'; ++p)
                                 if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9'))
                                     name += *p;
                             return name;
                         });

using RegistrationTest = FrameTest;

TEST_F(RegistrationTest, NullRecordAndUnsetPartNameStopTheRegistration)
{
    StartedAs(13);
    RegisterClassChecked(nullptr);
    gpartname = nullptr;
    ClassDefinition record = ValidClass();
    record.version = 1; // not examined: the registration stops first
    RegisterClassChecked(&record);
    EXPECT_EQ(host.lines, (std::vector<std::string>{"Error: A class registered is nil.", "Error: gpartname is nil!? TestClass"}));
    EXPECT_TRUE(host.Registered().empty());
    // A size still at 4 shows that the stop comes before the rounding to 16.
    EXPECT_EQ(record.dataSize, 4u) << "expected the record untouched";
}

// Lists are examined in the order attributes, methods, properties, constants, events, which is not
// the order in which the fields are set below. A fault in one element does not keep later elements
// or lists from being examined.
TEST_F(RegistrationTest, ElementChecksRunListByListInOrder)
{
    StartedAs(13);
    // Entry 0 is complete and gives no line, so the reported indexes 1 and 2 show that counting
    // starts at 0 and includes good entries.
    const Attribute badAttributes[] = {{.name = "ok", .value = "v"}, {.name = nullptr, .value = "v"}, {.name = "n", .value = nullptr}};
    // The first method lacks both parts: the function line can only name it "(null)", while the
    // declaration line names it by index 0. The second has a count without a list, so its
    // attributes are reported as a mismatch and not read.
    const MethodDefinition methods[] = {
        {.function = Routine(), .declaration = nullptr},
        {.function = Routine(&Noop), .declaration = "f", .attributeCount = 2},
        {.function = Routine(&Noop), .declaration = "g", .attributeCount = 3, .attributeList = badAttributes},
    };
    // The first property breaks every check on a computed property at once. The second reads a
    // variable at offset 0, which fits the 4 bytes of data, so only its attribute gives lines.
    const PropertyDefinition properties[] = {
        {.name = nullptr, .type = nullptr, .getter = Routine(), .editor = kSomewhere, .enumCount = 1,
         .attributeList = kGoodAttribute},
        {.name = "p", .type = "integer", .getter = Routine(kVariableAccess), .variableOffset = 0, .attributeCount = 1,
         .attributeList = kNullAttribute},
    };
    const ConstantDefinition constants[] = {{.declaration = nullptr, .attributeCount = 1},
                                            {.declaration = "k = 1", .attributeCount = 1, .attributeList = kNullAttribute}};
    // The second event has the opposite mismatch to method "f": a list with count 0, reported with
    // the value 0.
    const EventDefinition events[] = {{.declaration = nullptr}, {.declaration = "e", .attributeList = kGoodAttribute}};
    ClassDefinition record = ValidClass();
    record.attributeList = kNullAttribute;
    record.attributeCount = 1;
    record.methodList = methods;
    record.methodCount = 3;
    record.propertyList = properties;
    record.propertyCount = 2;
    record.constantList = constants;
    record.constantCount = 2;
    record.eventList = events;
    record.eventCount = 2;
    RegisterClassChecked(&record);
    const std::vector<std::string> expected = {
        "Error: .TestClass has an attribute without name! Index: 0",
        "Error: .TestClass has an attribute without value! Name: (null) Index: 0",
        "Error: The method TestClass.(null) has nil function.",
        "Error: The method TestClass.0 has nil declaration.",
        "Error: The method TestClass.f has the wrong attributeCount value: 2",
        "Error: TestClass.g has an attribute without name! Index: 1",
        "Error: TestClass.g has an attribute without value! Name: n Index: 2",
        "Error: The property TestClass.(null) has nil getter.",
        "Error: The property TestClass.0 has nil name.",
        "Error: The property TestClass.0 has nil type.",
        "Error: The property TestClass.(null) has editor.",
        "Error: The property TestClass.(null) has wrong enumCount: 1",
        "Error: The property TestClass.(null) has attributes: 0",
        "Error: TestClass.p has an attribute without name! Index: 0",
        "Error: TestClass.p has an attribute without value! Name: (null) Index: 0",
        "Error: The constant TestClass.0 has nil declaration.",
        "Error: The constant TestClass.(null) has the wrong attributeCount value: 1",
        "Error: TestClass.k = 1 has an attribute without name! Index: 0",
        "Error: TestClass.k = 1 has an attribute without value! Name: (null) Index: 0",
        "Error: The event TestClass.0 has nil declaration.",
        "Error: The event TestClass.e has the wrong attributeCount value: 0",
    };
    EXPECT_EQ(host.lines, expected);
    // All 21 lines above are reports only; the class is still handed over.
    EXPECT_EQ(host.Registered().size(), 1u);
}

// The same faults in the instance lists would give lines: a method without function and
// declaration, and a variable at offset 1000 in 4 bytes of data. For shared lists only the
// agreement of list and count is tested, and here they agree.
TEST_F(RegistrationTest, SharedListsGetOnlyTheirPairTest)
{
    StartedAs(13);
    const MethodDefinition broken[] = {{.function = Routine(), .declaration = nullptr}};
    const PropertyDefinition variable[] = {{.name = "v", .type = "integer", .getter = Routine(kVariableAccess), .variableOffset = 1000}};
    ClassDefinition record = ValidClass();
    record.sharedMethodList = broken;
    record.sharedMethodCount = 1;
    record.sharedPropertyList = variable;
    record.sharedPropertyCount = 1;
    RegisterClassChecked(&record);
    // The message is evaluated only when the expectation fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(host.lines.empty()) << host.lines.front();
}

// A variable takes 4 bytes and must end within the data: with size 16, offset 12 ends at 16 and
// passes, 13 ends at 17 and is reported. Offset 2147483647 must be reported too, although adding 4
// to it would overflow 32 bits. The negative offsets give no line.
TEST_F(RegistrationTest, VariableOffsetsAreCheckedExactly)
{
    struct Case {
        std::int32_t offset;
        bool getterIsVariable;
        bool reported;
    };
    const Case cases[] = {{12, true, false},  {13, true, true},  {-8, true, false}, {-4, false, false},
                          {2147483647, true, true}, {-2147483647 - 1, false, false}, {100, false, true}};
    for (const Case& c : cases) {
        // The host is shared by all rounds, so lines of the previous case must go first.
        host.lines.clear();
        StartedAs(13);
        PropertyDefinition property{.name = "p", .type = "integer", .variableOffset = c.offset};
        // Just one accessor is marked as variable access, so the rows show that either alone
        // triggers the check. When it is the setter, the getter must still be non-null, or the nil
        // getter line would appear as well.
        property.getter = c.getterIsVariable ? Routine(kVariableAccess) : Routine(&Noop);
        property.setter = c.getterIsVariable ? Routine() : Routine(kVariableAccess);
        ClassDefinition record = ValidClass();
        // 16 is already rounded, so the limit and the printed size stay the same whether the check
        // runs before or after rounding.
        record.dataSize = 16;
        record.propertyList = &property;
        record.propertyCount = 1;
        RegisterClassChecked(&record);
        const std::vector<std::string> expected =
            c.reported ? std::vector<std::string>{"Error: Offset for variable too big: TestClass.p " +
                                                  std::to_string(c.offset) + " 16"}
                       : std::vector<std::string>{};
        EXPECT_EQ(host.lines, expected) << "offset " << c.offset;
    }
}

TEST_F(RegistrationTest, DataSizeIsRoundedUpTo16)
{
    struct Case {
        RecordCount declared;
        RecordCount rounded;
    };
    // Near the top of the word a size keeps the largest multiple of 16 rather than wrap to 0;
    // a 64-bit word rounds a 32-bit size past 32 bits.
    constexpr RecordCount kTop = ~RecordCount{0};
    // With a 64-bit word this is 0x100000000. With a 32-bit word there is no higher multiple of
    // 16, so the expected size stays at 0xFFFFFFF0.
    constexpr RecordCount kPast32 = sizeof(RecordCount) == 8 ? RecordCount{0xFFFFFFF0} + 16 : 0xFFFFFFF0;
    // Multiples of 16 stay as they are and others go up: 17 becomes 32. In the last two rows the
    // next multiple would not fit the word, so the result lies below the declared size.
    for (Case c : {Case{0, 0}, Case{1, 16}, Case{4, 16}, Case{16, 16}, Case{17, 32}, Case{0x7FFFFFFF, 0x80000000},
                   Case{0xFFFFFFF0, 0xFFFFFFF0}, Case{0xFFFFFFF1, kPast32}, Case{0xFFFFFFFF, kPast32},
                   Case{kTop - 15, kTop - 15}, Case{kTop - 14, kTop - 15}, Case{kTop, kTop - 15}}) {
        StartedAs(13);
        ClassDefinition record = ValidClass();
        record.dataSize = c.declared;
        RegisterClassChecked(&record);
        EXPECT_EQ(record.dataSize, c.rounded) << "declared " << c.declared;
    }
}

TEST_F(RegistrationTest, CurrentHostsReceiveTheRecordWithTheirVersion)
{
    for (std::int32_t version : {10, 11, 12, 13}) {
        // Without this, the records of earlier rounds would still be listed and the size check
        // below would fail from the second round on.
        host.registered.clear();
        StartedAs(version);
        ClassDefinition record = ValidClass();
        RegisterClassChecked(&record);
        ASSERT_EQ(host.Registered().size(), 1u);
        EXPECT_EQ(host.Registered()[0], &record);
        EXPECT_EQ(record.version, version);
        EXPECT_EQ(record.methodList, kOneMethod) << "expected no conversion";
    }
    // A conversion to the legacy layout allocates a block, so zero requests confirm that none took
    // place.
    EXPECT_EQ(AllocRequests(), 0);
}

TEST_F(RegistrationTest, WithoutPluginRegisterClassTheClassIsAdjustedButKept)
{
    host.Lack(Entry::PluginRegisterClass);
    StartedAs(12);
    ClassDefinition first = ValidClass();
    ClassDefinition second = ValidClass();
    RegisterClassChecked(&first);
    RegisterClassChecked(&second);
    EXPECT_EQ(first.dataSize, 16u);
    EXPECT_EQ(first.version, 12);
    // A missing entry point is not remembered as missing: each of the two registrations asks for
    // it again.
    EXPECT_EQ(host.LookupsOf(plugin_host::EntryName(Entry::PluginRegisterClass)), 2);
    EXPECT_TRUE(host.lines.empty());
}

} // namespace
