/*
 * Tests how RegisterClassChecked serves a host of definition version 9, which expects an older
 * record layout. The conversion builds the legacy record in a temporary block, makes a new array
 * for each non-empty list, then overwrites the caller's record and hands that same record to the
 * host. If an allocation fails, the record must stay unconverted and the class unregistered. The
 * allocation counters show what was requested, kept and released. A test that converts lists has
 * to free the kept arrays at its end.
 */
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "frame/legacy.h"
#include "frame/registration.h"
#include "support/frame_fixture.h"

namespace {

// Noop and Zero give the routine fields non-null addresses to compare; the tests do not call them.
void Noop() {}
std::intptr_t Zero() { return 0; }

const Attribute kAttributes[] = {{.name = "Hidden", .value = ""}, {.name = "Other", .value = "1"}};
// Its address serves as a recognisable pointer in the reserved, enum and delegate fields; the
// value is not read here.
int gEnumEntry;

MethodDefinition Method(const char* declaration)
{
    return {.function = Routine(&Zero), .setter = Routine(&Noop), .declaration = declaration, .flags = 4,
            .attributeCount = 1, .attributeList = kAttributes};
}

// Two hexadecimal digits for each byte of a pointer, so 16 zeros where pointers have 8 bytes. This
// is how the error lines print a null list.
std::string NullAddress()
{
    return std::string(sizeof(void*) * 2, '0');
}

class LegacyTest : public FrameTest {
protected:
    // The lists are members so that they outlive the records, which only point into them. Their
    // lengths must agree with the counts set in Full().
    std::vector<MethodDefinition> methods{Method("a as integer"), Method("b"), Method("c as string")};
    std::vector<MethodDefinition> shared{Method("s as integer")};
    std::vector<EventDefinition> events{{.declaration = "ev", .reservedWord = 7}, {.declaration = "ew"}};
    std::vector<ConstantDefinition> constants{{.declaration = "k = 1", .reservedWord1 = 1, .reservedWord2 = 2}};
    std::vector<PropertyDefinition> properties{{.reservedPointer = &gEnumEntry, .name = "p", .type = "integer", .flags = 9,
                                                .getter = Routine(kVariableAccess), .setter = Routine(&Noop),
                                                .variableOffset = 0, .enumCount = 1, .enumList = &gEnumEntry,
                                                .attributeCount = 2, .attributeList = kAttributes}};

    // Fills all six lists that the conversion turns into arrays. Both property lists use the same
    // source array, yet each still gets an array of its own. The record is returned by value, so a
    // test can change it without touching the declared lists.
    ClassDefinition Full()
    {
        ClassDefinition c{};
        c.version = kCurrentREALControlVersion;
        c.name = "Legacy";
        c.superclassName = "RuntimeException"; // may declare data
        // Registration rounds this up to 16, which the tests use to tell rounding from conversion.
        c.dataSize = 4;
        c.constructorRoutine = Routine(&Noop);
        c.destructorRoutine = Routine(&Noop);
        c.propertyList = properties.data();
        c.propertyCount = 1;
        c.methodList = methods.data();
        c.methodCount = 3;
        c.eventList = events.data();
        c.eventCount = 2;
        c.attributeList = kAttributes;
        c.attributeCount = 1;
        c.constantList = constants.data();
        c.constantCount = 1;
        c.classFlags = 4;
        c.sharedPropertyList = properties.data();
        c.sharedPropertyCount = 1;
        c.sharedMethodList = shared.data();
        c.sharedMethodCount = 1;
        c.delegateList = &gEnumEntry;
        c.delegateCount = 1;
        c.enumList = &gEnumEntry;
        c.enumCount = 3;
        return c;
    }

    // Gives a view of the same memory, not a copy. It makes sense only after a conversion has
    // rewritten the record; before that the bytes still follow the current layout.
    const LegacyClassDefinition& AsLegacy(const ClassDefinition& c) { return reinterpret_cast<const LegacyClassDefinition&>(c); }

    // The legacy arrays live as long as the process; give them back so that each test
    // ends with what it started with.
    void ReleaseArrays(const LegacyClassDefinition& l)
    {
        // These are the six lists the conversion allocates. The enum list is left out because it
        // still points at gEnumEntry, which was never allocated. A list that was empty is null and
        // is skipped.
        for (const void* array : {static_cast<const void*>(l.propertyList), static_cast<const void*>(l.methodList),
                                  static_cast<const void*>(l.eventList), static_cast<const void*>(l.constantList),
                                  static_cast<const void*>(l.sharedMethodList), static_cast<const void*>(l.sharedPropertyList)})
            if (array != nullptr)
                FreeBlock(const_cast<void*>(array));
    }
};

TEST_F(LegacyTest, OldHostsGetTheStaticRecordRewrittenIntoTheLegacyLayout)
{
    StartedAs(9);
    // Live blocks are compared as a difference, so blocks that existed before the test do not
    // matter.
    const long liveBefore = AllocLiveBlocks();
    ClassDefinition record = Full();
    // Registration overwrites the record, so the declared values have to be copied first.
    const ClassDefinition declared = record;
    RegisterClassChecked(&record);
    ASSERT_EQ(host.lines, (std::vector<std::string>{}));
    ASSERT_EQ(host.Registered().size(), 1u);
    EXPECT_EQ(host.Registered()[0], &record) << "expected the static record, not the temporary block";
    EXPECT_EQ(AllocRequests(), 7) << "expected the 100-byte block and one array for each of six lists";
    // Seven requests less the one temporary block leave the six arrays that the record now points
    // to.
    EXPECT_EQ(AllocLiveBlocks() - liveBefore, 6) << "expected the block released and the arrays kept";

    const LegacyClassDefinition& l = AsLegacy(record);
    EXPECT_EQ(l.version, 9);
    EXPECT_STREQ(l.name, "Legacy");
    EXPECT_STREQ(l.superclassName, "RuntimeException");
    // Declared as 4 and rounded up to 16.
    EXPECT_EQ(l.dataSize, 16u);
    EXPECT_EQ(l.constructorRoutine.word, declared.constructorRoutine.word);
    EXPECT_EQ(l.attributeList, nullptr);
    EXPECT_EQ(l.attributeCount, 0u);
    EXPECT_EQ(l.classFlags, 4u);
    // Words past the legacy layout keep their declared values.
    EXPECT_EQ(record.delegateList, declared.delegateList);
    EXPECT_EQ(record.delegateCount, 1u);
    EXPECT_EQ(record.enumList, declared.enumList);
    EXPECT_EQ(record.enumCount, 3u);

    ASSERT_EQ(l.methodCount, 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(l.methodList[i].function.word, methods[i].function.word);
        EXPECT_EQ(l.methodList[i].setter.word, methods[i].setter.word);
        // Compares addresses, not text: the new array refers to the declared strings and does not
        // copy them, so those strings must live as long as the record is in use.
        EXPECT_EQ(l.methodList[i].declaration, methods[i].declaration);
        EXPECT_EQ(l.methodList[i].flags, 4u);
    }
    EXPECT_EQ(l.sharedMethodList[0].declaration, shared[0].declaration);
    EXPECT_EQ(l.eventList[0].declaration, events[0].declaration);
    EXPECT_EQ(l.eventList[0].reservedWord, 7u);
    EXPECT_EQ(l.eventList[1].reservedWord, 0u);
    EXPECT_EQ(l.constantList[0].reservedWord2, 2u);
    for (const LegacyPropertyDefinition* p : {l.propertyList, l.sharedPropertyList}) {
        EXPECT_EQ(p->reservedPointer, &gEnumEntry);
        EXPECT_STREQ(p->type, "integer");
        EXPECT_EQ(p->getter.word, kVariableAccess);
        EXPECT_EQ(p->enumCount, 1u);
        EXPECT_EQ(p->enumList, &gEnumEntry);
    }
    // The declared arrays are read, never changed.
    EXPECT_EQ(methods[0].attributeList, kAttributes);
    ReleaseArrays(l);
}

TEST_F(LegacyTest, EmptyListsStayEmptyWithoutAnArray)
{
    StartedAs(9);
    ClassDefinition record{};
    record.version = 13;
    record.name = "DRMSFZRQ-like";
    record.methodList = methods.data();
    record.methodCount = 3;
    record.sharedMethodList = shared.data();
    record.sharedMethodCount = 1;
    RegisterClassChecked(&record);
    // The block, the methods and the shared methods. The four lists with a null pointer and a zero
    // count cost no allocation and, as checked below, write no line.
    EXPECT_EQ(AllocRequests(), 3);
    const LegacyClassDefinition& l = AsLegacy(record);
    EXPECT_EQ(l.propertyList, nullptr);
    EXPECT_EQ(l.eventList, nullptr);
    EXPECT_EQ(l.constantList, nullptr);
    EXPECT_EQ(l.sharedPropertyList, nullptr);
    EXPECT_NE(l.methodList, nullptr);
    EXPECT_NE(l.sharedMethodList, nullptr);
    EXPECT_TRUE(host.lines.empty());
    ReleaseArrays(l);
}

TEST_F(LegacyTest, WrongPairsAreReportedAgainAndHandedOverAsDeclared)
{
    StartedAs(9);
    ClassDefinition record{};
    record.version = 13;
    record.name = "Wrong";
    record.methodCount = 3;                   // no list
    record.constantList = constants.data();   // no count
    RegisterClassChecked(&record);
    // Two digits for each byte and the terminator: 17 characters for an 8-byte pointer.
    char address[2 * sizeof(void*) + 1];
    std::snprintf(address, sizeof address, "%0*llX", static_cast<int>(2 * sizeof(void*)),
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(constants.data())));
    // The order matters. The first two lines come from the check of the class, the last two from
    // the conversion, which meets the same wrong pairs again. None of them stops the registration.
    const std::vector<std::string> expected = {
        "Error: The class Wrong has the wrong methodCount value: 3",
        "Error: The class Wrong has the wrong constantCount value: 0",
        "Error: FixMethods called with wrong parameters: " + NullAddress() + " 3",
        "Error: FixConstants called with wrong parameters: " + std::string(address) + " 0",
    };
    EXPECT_EQ(host.lines, expected);
    ASSERT_EQ(host.Registered().size(), 1u);
    const LegacyClassDefinition& l = AsLegacy(record);
    EXPECT_EQ(l.methodList, nullptr);
    EXPECT_EQ(l.methodCount, 3u);
    // The declared pointer is gone: the list field takes what FixConstants returned, which is null
    // for a wrong pair.
    EXPECT_EQ(l.constantList, nullptr);
    EXPECT_EQ(l.constantCount, 0u);
}

TEST_F(LegacyTest, FixFunctionsReportWrongParametersByName)
{
    // A null list with a count and a list with a zero count are wrong pairs and are reported. Null
    // with zero is simply an empty list, so the last two calls return null silently and four calls
    // give two lines.
    EXPECT_EQ(FixProperties(nullptr, 1), nullptr);
    EXPECT_EQ(FixEvents(events.data(), 0), nullptr);
    EXPECT_EQ(FixMethods(nullptr, 0), nullptr);
    EXPECT_EQ(FixConstants(nullptr, 0), nullptr);
    ASSERT_EQ(host.lines.size(), 2u);
    EXPECT_EQ(host.lines[0], "Error: FixProperties called with wrong parameters: " + NullAddress() + " 1");
    // The address of the events differs from run to run, so only the start of the line is
    // compared; rfind with position 0 matches nowhere else.
    EXPECT_EQ(host.lines[1].rfind("Error: FixEvents called with wrong parameters: ", 0), 0u) << host.lines[1];
    EXPECT_EQ(AllocRequests(), 0);
}

TEST_F(LegacyTest, AnAllocationThatFailsLeavesTheClassUnregisteredAndNothingBehind)
{
    // Fail each allocation in turn: the block and then the array of each of the six lists.
    for (long n = 1;; ++n) {
        // The host is shared by all passes, so what the previous pass left has to go before the
        // exact comparisons below.
        host.lines.clear();
        host.registered.clear();
        StartedAs(9);
        ClassDefinition record = Full();
        ClassDefinition declared = record;
        declared.dataSize = 16; // rounded before the conversion
        const long liveBefore = AllocLiveBlocks();
        // The count starts afresh at each call, and only request n fails; those after it would
        // succeed. With n at 4 the block and two arrays already exist when the third array fails,
        // so three blocks have to be released.
        AllocFailAfter(n, AllocFailing::Once);
        RegisterClassChecked(&record);
        // The only way out of the loop: with n at 8 the seven requests all succeed and the class
        // is registered. This pass keeps its arrays, so they are freed here.
        if (AllocFailures() == 0) {
            EXPECT_EQ(n, 8) << "expected seven allocations";
            EXPECT_EQ(host.Registered().size(), 1u);
            ReleaseArrays(AsLegacy(record));
            break;
        }
        EXPECT_TRUE(host.Registered().empty()) << "allocation " << n << ": expected the class not handed over";
        // Compares the whole record, so even a partly written conversion would show.
        EXPECT_EQ(std::memcmp(&record, &declared, sizeof record), 0)
            << "allocation " << n << ": expected the record not overwritten";
        EXPECT_EQ(AllocLiveBlocks(), liveBefore) << "allocation " << n << ": expected everything released";
        EXPECT_EQ(host.lines, (std::vector<std::string>{
                             "Error: The class Legacy could not be converted to the legacy layout and is not registered."}))
            << "allocation " << n;
    }
}

TEST_F(LegacyTest, PersistentAllocationFailureLeavesEveryClassUnregistered)
{
    StartedAs(9);
    // From the first request on everything fails, so each class stops at its temporary block and
    // writes one line.
    AllocFailAfter(1, AllocFailing::FromThen);
    ClassDefinition a = Full();
    ClassDefinition b = Full();
    RegisterClassChecked(&a);
    RegisterClassChecked(&b);
    EXPECT_TRUE(host.Registered().empty());
    EXPECT_EQ(host.lines.size(), 2u);
    // Still the declared version and not 9, so the record was not converted.
    EXPECT_EQ(a.version, 13);
}

} // namespace
