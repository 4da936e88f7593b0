// The class-description records that the host reads, byte for byte. Every field is one
// machine word, a pointer or an integer: 4 bytes on the 32-bit parts (the product among them),
// 8 bytes on the 64-bit parts, always in the same order. The sizes and positions asserted at
// the end are the host's, for both widths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "frame/host_types.h"

// The integer fields of a record. A machine word each, as the host's Integer is: on the 32-bit
// parts exactly the 32-bit types, so that those parts keep the layout they always had.
using RecordInt = std::intptr_t;    // signed: version, forSystemUse, variableOffset
using RecordCount = std::uintptr_t; // counts, sizes, flags and reserved words

// The address of a member routine as it stands in a record. A union so that the tables can
// hold routines of every result type and still be constant-initialised: each constructor
// stores one kind of routine, and the host only ever sees the word.
union Routine {
    std::uintptr_t word;
    void (*noop)();
    std::intptr_t (*zero)();
    bool (*boolean)();
    double (*real)();
    std::uint64_t (*zero64)();
    HostArray (*array)();
    void (*instance)(void* instance);
    void (*assign)(std::int32_t value);

    constexpr Routine() : word(0) {}
    constexpr explicit Routine(std::uintptr_t w) : word(w) {}
    constexpr Routine(void (*f)()) : noop(f) {}
    constexpr Routine(std::intptr_t (*f)()) : zero(f) {}
    constexpr Routine(bool (*f)()) : boolean(f) {}
    constexpr Routine(double (*f)()) : real(f) {}
    constexpr Routine(std::uint64_t (*f)()) : zero64(f) {}
    constexpr Routine(HostArray (*f)()) : array(f) {}
    constexpr Routine(void (*f)(void*)) : instance(f) {}
    constexpr Routine(void (*f)(std::int32_t)) : assign(f) {}

    bool IsNull() const { return word == 0; }
};

// A property getter or setter of all ones: the property lives in the instance data.
inline constexpr std::uintptr_t kVariableAccess = ~std::uintptr_t{0};

inline constexpr RecordInt kCurrentREALControlVersion = 13;

struct Attribute {
    const char* name;
    const char* value; // an empty value is "", never null
};

struct PropertyDefinition {
    const void* reservedPointer;
    const char* name;
    const char* type;
    RecordCount flags;
    Routine getter;
    Routine setter;
    RecordInt variableOffset;
    const void* editor;
    RecordCount enumCount;
    const void* enumList;
    RecordCount attributeCount;
    const Attribute* attributeList;
};

struct MethodDefinition {
    Routine function;
    Routine setter;
    const char* declaration;
    RecordCount flags;
    RecordCount attributeCount;
    const Attribute* attributeList;
};

struct EventDefinition {
    const char* declaration;
    RecordCount reservedWord;
    RecordCount attributeCount;
    const Attribute* attributeList;
};

struct ConstantDefinition {
    const char* declaration;
    RecordCount reservedWord1;
    RecordCount reservedWord2;
    RecordCount attributeCount;
    const Attribute* attributeList;
};

struct ClassDefinition {
    RecordInt version;
    const char* name;
    const char* superclassName;
    RecordCount dataSize;
    RecordInt forSystemUse;
    Routine constructorRoutine;
    Routine destructorRoutine;
    const PropertyDefinition* propertyList;
    RecordCount propertyCount;
    const MethodDefinition* methodList;
    RecordCount methodCount;
    const EventDefinition* eventList;
    RecordCount eventCount;
    const void* eventInstanceList;
    RecordCount eventInstanceCount;
    const void* reservedPointer;
    const Attribute* attributeList;
    RecordCount attributeCount;
    const ConstantDefinition* constantList;
    RecordCount constantCount;
    RecordCount classFlags;
    const PropertyDefinition* sharedPropertyList;
    RecordCount sharedPropertyCount;
    const MethodDefinition* sharedMethodList;
    RecordCount sharedMethodCount;
    const void* delegateList;
    RecordCount delegateCount;
    const void* enumList;
    RecordCount enumCount;
};

// The layout of hosts before 2012: the leading fields of the records above, without the
// attribute lists (and, for the class, without delegates and enums).
struct LegacyPropertyDefinition {
    const void* reservedPointer;
    const char* name;
    const char* type;
    RecordCount flags;
    Routine getter;
    Routine setter;
    RecordInt variableOffset;
    const void* editor;
    RecordCount enumCount;
    const void* enumList;
};

struct LegacyMethodDefinition {
    Routine function;
    Routine setter;
    const char* declaration;
    RecordCount flags;
};

struct LegacyEventDefinition {
    const char* declaration;
    RecordCount reservedWord;
};

struct LegacyConstantDefinition {
    const char* declaration;
    RecordCount reservedWord1;
    RecordCount reservedWord2;
};

struct LegacyClassDefinition {
    RecordInt version;
    const char* name;
    const char* superclassName;
    RecordCount dataSize;
    RecordInt forSystemUse;
    Routine constructorRoutine;
    Routine destructorRoutine;
    const LegacyPropertyDefinition* propertyList;
    RecordCount propertyCount;
    const LegacyMethodDefinition* methodList;
    RecordCount methodCount;
    const LegacyEventDefinition* eventList;
    RecordCount eventCount;
    const void* eventInstanceList;
    RecordCount eventInstanceCount;
    const void* reservedPointer;
    const Attribute* attributeList;
    RecordCount attributeCount;
    const LegacyConstantDefinition* constantList;
    RecordCount constantCount;
    RecordCount classFlags;
    const LegacyPropertyDefinition* sharedPropertyList;
    RecordCount sharedPropertyCount;
    const LegacyMethodDefinition* sharedMethodList;
    RecordCount sharedMethodCount;
};

// The legacy class record is a prefix of the current one: copying it over the start of a
// ClassDefinition leaves the delegate and enum fields where they were, and the host finds
// forSystemUse in the same place in both.
static_assert(sizeof(LegacyClassDefinition) == offsetof(ClassDefinition, delegateList));
static_assert(offsetof(LegacyClassDefinition, sharedMethodCount) == offsetof(ClassDefinition, sharedMethodCount));
static_assert(offsetof(LegacyClassDefinition, constantList) == offsetof(ClassDefinition, constantList));
static_assert(offsetof(LegacyClassDefinition, forSystemUse) == offsetof(ClassDefinition, forSystemUse));
static_assert(sizeof(Routine) == sizeof(void*));
static_assert(sizeof(RecordInt) == sizeof(void*) && sizeof(RecordCount) == sizeof(void*));

namespace record_layout {

inline constexpr std::size_t kWord = sizeof(void*);

// Every record is a whole number of words with no padding: word i of a record starts at i
// words. The host's sizes: 29, 12, 6, 4, 5 and 2 words, and 25, 10, 4, 2 and 3 for the legacy
// records.
static_assert(sizeof(ClassDefinition) == 29 * kWord);
static_assert(sizeof(PropertyDefinition) == 12 * kWord);
static_assert(sizeof(MethodDefinition) == 6 * kWord);
static_assert(sizeof(EventDefinition) == 4 * kWord);
static_assert(sizeof(ConstantDefinition) == 5 * kWord);
static_assert(sizeof(Attribute) == 2 * kWord);
static_assert(sizeof(LegacyClassDefinition) == 25 * kWord);
static_assert(sizeof(LegacyPropertyDefinition) == 10 * kWord);
static_assert(sizeof(LegacyMethodDefinition) == 4 * kWord);
static_assert(sizeof(LegacyEventDefinition) == 2 * kWord);
static_assert(sizeof(LegacyConstantDefinition) == 3 * kWord);
static_assert(offsetof(ClassDefinition, dataSize) == 3 * kWord);
static_assert(offsetof(ClassDefinition, forSystemUse) == 4 * kWord);
static_assert(offsetof(ClassDefinition, constructorRoutine) == 5 * kWord);
static_assert(offsetof(ClassDefinition, propertyCount) == 8 * kWord);
static_assert(offsetof(ClassDefinition, classFlags) == 20 * kWord);
static_assert(offsetof(ClassDefinition, sharedMethodCount) == 24 * kWord);
static_assert(offsetof(ClassDefinition, enumCount) == 28 * kWord);
static_assert(offsetof(PropertyDefinition, flags) == 3 * kWord);
static_assert(offsetof(PropertyDefinition, variableOffset) == 6 * kWord);
static_assert(offsetof(PropertyDefinition, attributeList) == 11 * kWord);
static_assert(offsetof(MethodDefinition, flags) == 3 * kWord);
static_assert(offsetof(MethodDefinition, attributeCount) == 4 * kWord);
static_assert(offsetof(EventDefinition, attributeCount) == 2 * kWord);
static_assert(offsetof(ConstantDefinition, reservedWord2) == 2 * kWord);
static_assert(offsetof(ConstantDefinition, attributeList) == 4 * kWord);

#if UINTPTR_MAX == 0xFFFFFFFFu
// The 32-bit layout, byte for byte, with the very types it always had.
static_assert(std::is_same_v<RecordInt, std::int32_t> && std::is_same_v<RecordCount, std::uint32_t>);
static_assert(sizeof(ClassDefinition) == 116);
static_assert(sizeof(PropertyDefinition) == 48);
static_assert(sizeof(MethodDefinition) == 24);
static_assert(sizeof(EventDefinition) == 16);
static_assert(sizeof(ConstantDefinition) == 20);
static_assert(sizeof(Attribute) == 8);
static_assert(sizeof(LegacyClassDefinition) == 100);
static_assert(sizeof(LegacyPropertyDefinition) == 40);
static_assert(sizeof(LegacyMethodDefinition) == 16);
static_assert(sizeof(LegacyEventDefinition) == 8);
static_assert(sizeof(LegacyConstantDefinition) == 12);
static_assert(offsetof(ClassDefinition, forSystemUse) == 16);
static_assert(offsetof(ClassDefinition, sharedMethodCount) == 96);
static_assert(offsetof(ClassDefinition, enumCount) == 112);
static_assert(offsetof(PropertyDefinition, attributeList) == 44);
#elif UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
// The 64-bit layout: the same fields, 8 bytes each.
static_assert(sizeof(ClassDefinition) == 232);
static_assert(sizeof(PropertyDefinition) == 96);
static_assert(sizeof(MethodDefinition) == 48);
static_assert(sizeof(EventDefinition) == 32);
static_assert(sizeof(ConstantDefinition) == 40);
static_assert(sizeof(Attribute) == 16);
static_assert(sizeof(LegacyClassDefinition) == 200);
static_assert(offsetof(ClassDefinition, forSystemUse) == 32);
static_assert(offsetof(ClassDefinition, sharedMethodCount) == 192);
static_assert(offsetof(ClassDefinition, enumCount) == 224);
static_assert(offsetof(PropertyDefinition, variableOffset) == 48);
static_assert(offsetof(PropertyDefinition, attributeList) == 88);
#else
#error "records are laid out for 32-bit and 64-bit parts only"
#endif

} // namespace record_layout
