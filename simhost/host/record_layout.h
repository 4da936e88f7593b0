// The class-description records as the host reads them: a table of fields per record, each a
// pointer or an integer, from which the byte positions follow. Every field is one machine word
// of the host's: 4 bytes on a 32-bit host, 8 bytes on a 64-bit one (whose Integer is 64 bits
// too), back to back in the order of the table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace plugin_host::layout {

enum class Field {
    Pointer, // an address: a text, a routine (or all ones), a list
    Integer, // a number or flags, one word like a pointer
};

struct FieldSpec {
    const char* name;
    Field kind;
};

inline constexpr FieldSpec kClassFields[] = {
    {"version",             Field::Integer},
    {"name",                Field::Pointer},
    {"superclassName",      Field::Pointer},
    {"dataSize",            Field::Integer},
    {"forSystemUse",        Field::Integer},
    {"constructorRoutine",  Field::Pointer},
    {"destructorRoutine",   Field::Pointer},
    {"propertyList",        Field::Pointer},
    {"propertyCount",       Field::Integer},
    {"methodList",          Field::Pointer},
    {"methodCount",         Field::Integer},
    {"eventList",           Field::Pointer},
    {"eventCount",          Field::Integer},
    {"eventInstanceList",   Field::Pointer},
    {"eventInstanceCount",  Field::Integer},
    {"reservedPointer",     Field::Pointer},
    {"attributeList",       Field::Pointer},
    {"attributeCount",      Field::Integer},
    {"constantList",        Field::Pointer},
    {"constantCount",       Field::Integer},
    {"classFlags",          Field::Integer},
    {"sharedPropertyList",  Field::Pointer},
    {"sharedPropertyCount", Field::Integer},
    {"sharedMethodList",    Field::Pointer},
    {"sharedMethodCount",   Field::Integer},
    {"delegateList",        Field::Pointer},
    {"delegateCount",       Field::Integer},
    {"enumList",            Field::Pointer},
    {"enumCount",           Field::Integer},
};

inline constexpr FieldSpec kPropertyFields[] = {
    {"reservedPointer", Field::Pointer},
    {"name",            Field::Pointer},
    {"type",            Field::Pointer},
    {"flags",           Field::Integer},
    {"getter",          Field::Pointer},
    {"setter",          Field::Pointer},
    {"variableOffset",  Field::Integer},
    {"editor",          Field::Pointer},
    {"enumCount",       Field::Integer},
    {"enumList",        Field::Pointer},
    {"attributeCount",  Field::Integer},
    {"attributeList",   Field::Pointer},
};

inline constexpr FieldSpec kMethodFields[] = {
    {"function",       Field::Pointer},
    {"setter",         Field::Pointer},
    {"declaration",    Field::Pointer},
    {"flags",          Field::Integer},
    {"attributeCount", Field::Integer},
    {"attributeList",  Field::Pointer},
};

inline constexpr FieldSpec kEventFields[] = {
    {"declaration",    Field::Pointer},
    {"reservedWord",   Field::Pointer}, // a pointer-sized word
    {"attributeCount", Field::Integer},
    {"attributeList",  Field::Pointer},
};

inline constexpr FieldSpec kConstantFields[] = {
    {"declaration",    Field::Pointer},
    {"reservedWord1",  Field::Integer},
    {"reservedWord2",  Field::Integer},
    {"attributeCount", Field::Integer},
    {"attributeList",  Field::Pointer},
};

inline constexpr FieldSpec kAttributeFields[] = {
    {"name",  Field::Pointer},
    {"value", Field::Pointer},
};

// How many leading fields the legacy layout keeps: it drops the attribute pair of each member
// record and the delegate and enum pairs of the class record.
inline constexpr std::size_t kLegacyClassFields = 25;
inline constexpr std::size_t kLegacyPropertyFields = 10;
inline constexpr std::size_t kLegacyMethodFields = 4;
inline constexpr std::size_t kLegacyEventFields = 2;
inline constexpr std::size_t kLegacyConstantFields = 3;

inline constexpr std::size_t kMaxFields = 32;

struct RecordLayout {
    std::array<std::size_t, kMaxFields> offset{};
    std::array<std::size_t, kMaxFields> width{};
    std::size_t fields = 0;
    std::size_t size = 0;
};

// The first `used` fields of a table laid out for a host whose machine word is `word` bytes:
// pointers and integers alike take one word (on 64-bit no field is 32 bits with padding after it).
template <std::size_t N>
constexpr RecordLayout Compute(const FieldSpec (&)[N], std::size_t used, std::size_t word)
{
    RecordLayout layout;
    std::size_t at = 0;
    for (std::size_t i = 0; i < used && i < N; ++i) {
        layout.offset[i] = at;
        layout.width[i] = word;
        at += layout.width[i];
    }
    layout.fields = used < N ? used : N;
    layout.size = at;
    return layout;
}

template <std::size_t N>
constexpr std::size_t IndexOf(const FieldSpec (&fields)[N], std::string_view name)
{
    for (std::size_t i = 0; i < N; ++i)
        if (name == fields[i].name)
            return i;
    throw "no such field";
}

// The host's sizes on a 32-bit host, and on a 64-bit one.
static_assert(Compute(kClassFields, 29, 4).size == 116);
static_assert(Compute(kPropertyFields, 12, 4).size == 48);
static_assert(Compute(kMethodFields, 6, 4).size == 24);
static_assert(Compute(kEventFields, 4, 4).size == 16);
static_assert(Compute(kConstantFields, 5, 4).size == 20);
static_assert(Compute(kAttributeFields, 2, 4).size == 8);
static_assert(Compute(kClassFields, kLegacyClassFields, 4).size == 100);
static_assert(Compute(kPropertyFields, kLegacyPropertyFields, 4).size == 40);
static_assert(Compute(kMethodFields, kLegacyMethodFields, 4).size == 16);
static_assert(Compute(kEventFields, kLegacyEventFields, 4).size == 8);
static_assert(Compute(kConstantFields, kLegacyConstantFields, 4).size == 12);
static_assert(Compute(kClassFields, 29, 4).offset[IndexOf(kClassFields, "sharedMethodCount")] == 96);
static_assert(Compute(kClassFields, 29, 4).offset[IndexOf(kClassFields, "enumCount")] == 112);
static_assert(Compute(kClassFields, 29, 8).size == 232);
static_assert(Compute(kPropertyFields, 12, 8).size == 96);
static_assert(Compute(kMethodFields, 6, 8).size == 48);
static_assert(Compute(kEventFields, 4, 8).size == 32);
static_assert(Compute(kConstantFields, 5, 8).size == 40);
static_assert(Compute(kAttributeFields, 2, 8).size == 16);
static_assert(Compute(kClassFields, kLegacyClassFields, 8).size == 200);
static_assert(Compute(kClassFields, 29, 8).offset[IndexOf(kClassFields, "forSystemUse")] == 32);

} // namespace plugin_host::layout
