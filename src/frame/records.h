// The class-description records that the host reads, byte for byte. Every field is a
// pointer or a 32-bit integer; on the 32-bit product every field is 4 bytes wide and the
// sizes asserted at the end are the host's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/host_types.h"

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

inline constexpr std::int32_t kCurrentREALControlVersion = 13;

struct Attribute {
    const char* name;
    const char* value; // an empty value is "", never null
};

struct PropertyDefinition {
    const void* reservedPointer;
    const char* name;
    const char* type;
    std::uint32_t flags;
    Routine getter;
    Routine setter;
    std::int32_t variableOffset;
    const void* editor;
    std::uint32_t enumCount;
    const void* enumList;
    std::uint32_t attributeCount;
    const Attribute* attributeList;
};

struct MethodDefinition {
    Routine function;
    Routine setter;
    const char* declaration;
    std::uint32_t flags;
    std::uint32_t attributeCount;
    const Attribute* attributeList;
};

struct EventDefinition {
    const char* declaration;
    std::uintptr_t reservedWord;
    std::uint32_t attributeCount;
    const Attribute* attributeList;
};

struct ConstantDefinition {
    const char* declaration;
    std::uint32_t reservedWord1;
    std::uint32_t reservedWord2;
    std::uint32_t attributeCount;
    const Attribute* attributeList;
};

struct ClassDefinition {
    std::int32_t version;
    const char* name;
    const char* superclassName;
    std::uint32_t dataSize;
    std::int32_t forSystemUse;
    Routine constructorRoutine;
    Routine destructorRoutine;
    const PropertyDefinition* propertyList;
    std::uint32_t propertyCount;
    const MethodDefinition* methodList;
    std::uint32_t methodCount;
    const EventDefinition* eventList;
    std::uint32_t eventCount;
    const void* eventInstanceList;
    std::uint32_t eventInstanceCount;
    const void* reservedPointer;
    const Attribute* attributeList;
    std::uint32_t attributeCount;
    const ConstantDefinition* constantList;
    std::uint32_t constantCount;
    std::uint32_t classFlags;
    const PropertyDefinition* sharedPropertyList;
    std::uint32_t sharedPropertyCount;
    const MethodDefinition* sharedMethodList;
    std::uint32_t sharedMethodCount;
    const void* delegateList;
    std::uint32_t delegateCount;
    const void* enumList;
    std::uint32_t enumCount;
};

// The layout of hosts before 2012: the leading fields of the records above, without the
// attribute lists (and, for the class, without delegates and enums).
struct LegacyPropertyDefinition {
    const void* reservedPointer;
    const char* name;
    const char* type;
    std::uint32_t flags;
    Routine getter;
    Routine setter;
    std::int32_t variableOffset;
    const void* editor;
    std::uint32_t enumCount;
    const void* enumList;
};

struct LegacyMethodDefinition {
    Routine function;
    Routine setter;
    const char* declaration;
    std::uint32_t flags;
};

struct LegacyEventDefinition {
    const char* declaration;
    std::uintptr_t reservedWord;
};

struct LegacyConstantDefinition {
    const char* declaration;
    std::uint32_t reservedWord1;
    std::uint32_t reservedWord2;
};

struct LegacyClassDefinition {
    std::int32_t version;
    const char* name;
    const char* superclassName;
    std::uint32_t dataSize;
    std::int32_t forSystemUse;
    Routine constructorRoutine;
    Routine destructorRoutine;
    const LegacyPropertyDefinition* propertyList;
    std::uint32_t propertyCount;
    const LegacyMethodDefinition* methodList;
    std::uint32_t methodCount;
    const LegacyEventDefinition* eventList;
    std::uint32_t eventCount;
    const void* eventInstanceList;
    std::uint32_t eventInstanceCount;
    const void* reservedPointer;
    const Attribute* attributeList;
    std::uint32_t attributeCount;
    const LegacyConstantDefinition* constantList;
    std::uint32_t constantCount;
    std::uint32_t classFlags;
    const LegacyPropertyDefinition* sharedPropertyList;
    std::uint32_t sharedPropertyCount;
    const LegacyMethodDefinition* sharedMethodList;
    std::uint32_t sharedMethodCount;
};

// The legacy class record is a prefix of the current one: copying it over the start of a
// ClassDefinition leaves the delegate and enum fields where they were.
static_assert(sizeof(LegacyClassDefinition) == offsetof(ClassDefinition, delegateList));
static_assert(offsetof(LegacyClassDefinition, sharedMethodCount) == offsetof(ClassDefinition, sharedMethodCount));
static_assert(offsetof(LegacyClassDefinition, constantList) == offsetof(ClassDefinition, constantList));
static_assert(sizeof(Routine) == sizeof(void*));

#if UINTPTR_MAX == 0xFFFFFFFFu
// The host's sizes on the 32-bit platform.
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
static_assert(offsetof(ClassDefinition, sharedMethodCount) == 96);
static_assert(offsetof(ClassDefinition, enumCount) == 112);
static_assert(offsetof(PropertyDefinition, attributeList) == 44);
#endif
