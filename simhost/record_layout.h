// The class-description records as the host reads them: a table of fields per record, each a
// pointer or a 32-bit integer, from which the byte positions follow. On 32-bit every field is
// 4 bytes; on 64-bit pointers are 8 bytes aligned to 8 and the record is rounded to 8.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace plugin_host::layout {

// The only two kinds a record needs: Pointer takes the width of the platform described, Int32 is 4
// bytes on both.
enum class Field { Pointer, Int32 };

struct FieldSpec {
    const char* name;
    Field kind;
};

// The order of the rows is the layout: Compute places fields by position alone, so a row moved or
// inserted shifts everything after it. In this record each list pointer comes before its count.
inline constexpr FieldSpec kClassFields[] = {
    {"version",             Field::Int32},
    {"name",                Field::Pointer},
    {"superclassName",      Field::Pointer},
    {"dataSize",            Field::Int32},
    {"forSystemUse",        Field::Int32},
    {"constructorRoutine",  Field::Pointer},
    {"destructorRoutine",   Field::Pointer},
    {"propertyList",        Field::Pointer},
    {"propertyCount",       Field::Int32},
    {"methodList",          Field::Pointer},
    {"methodCount",         Field::Int32},
    {"eventList",           Field::Pointer},
    {"eventCount",          Field::Int32},
    {"eventInstanceList",   Field::Pointer},
    {"eventInstanceCount",  Field::Int32},
    {"reservedPointer",     Field::Pointer},
    {"attributeList",       Field::Pointer},
    {"attributeCount",      Field::Int32},
    {"constantList",        Field::Pointer},
    {"constantCount",       Field::Int32},
    {"classFlags",          Field::Int32},
    {"sharedPropertyList",  Field::Pointer},
    {"sharedPropertyCount", Field::Int32},
    {"sharedMethodList",    Field::Pointer},
    {"sharedMethodCount",   Field::Int32},
    {"delegateList",        Field::Pointer},
    {"delegateCount",       Field::Int32},
    {"enumList",            Field::Pointer},
    {"enumCount",           Field::Int32},
};

// Here the counts come before their lists, the reverse of the class record. On 64-bit, flags ends
// at 28 and getter starts at 32, leaving a gap of 4 bytes.
inline constexpr FieldSpec kPropertyFields[] = {
    {"reservedPointer", Field::Pointer},
    {"name",            Field::Pointer},
    {"type",            Field::Pointer},
    {"flags",           Field::Int32},
    {"getter",          Field::Pointer},
    {"setter",          Field::Pointer},
    {"variableOffset",  Field::Int32},
    {"editor",          Field::Pointer},
    {"enumCount",       Field::Int32},
    {"enumList",        Field::Pointer},
    {"attributeCount",  Field::Int32},
    {"attributeList",   Field::Pointer},
};

inline constexpr FieldSpec kMethodFields[] = {
    {"function",       Field::Pointer},
    {"setter",         Field::Pointer},
    {"declaration",    Field::Pointer},
    {"flags",          Field::Int32},
    {"attributeCount", Field::Int32},
    {"attributeList",  Field::Pointer},
};

// The second field is listed as a pointer so that it grows to 8 bytes on 64-bit, unlike the
// reserved words of a constant, which stay at 4.
inline constexpr FieldSpec kEventFields[] = {
    {"declaration",    Field::Pointer},
    {"reservedWord",   Field::Pointer}, // a pointer-sized word
    {"attributeCount", Field::Int32},
    {"attributeList",  Field::Pointer},
};

inline constexpr FieldSpec kConstantFields[] = {
    {"declaration",    Field::Pointer},
    {"reservedWord1",  Field::Int32},
    {"reservedWord2",  Field::Int32},
    {"attributeCount", Field::Int32},
    {"attributeList",  Field::Pointer},
};

inline constexpr FieldSpec kAttributeFields[] = {
    {"name",  Field::Pointer},
    {"value", Field::Pointer},
};

// How many leading fields the legacy layout keeps: it drops the attribute pair of each member
// record and the delegate and enum pairs of the class record.
inline constexpr std::size_t kLegacyClassFields = 25;
// The legacy counts work as plain prefixes because the dropped fields stand at the end of each
// table: 12 property fields less the attribute pair give 10.
inline constexpr std::size_t kLegacyPropertyFields = 10;
inline constexpr std::size_t kLegacyMethodFields = 4;
inline constexpr std::size_t kLegacyEventFields = 2;
inline constexpr std::size_t kLegacyConstantFields = 3;

// Room for the longest table, the 29 fields of the class record; a table with more than 32 would
// not fit the arrays of RecordLayout.
inline constexpr std::size_t kMaxFields = 32;

// Offsets and widths in bytes, indexed by the row in the field table; IndexOf turns a name into
// that index. Entries past the fields used stay 0.
struct RecordLayout {
    std::array<std::size_t, kMaxFields> offset{};
    std::array<std::size_t, kMaxFields> width{};
    std::size_t fields = 0;
    std::size_t size = 0;
};

// Walks the first used rows and places each at the next multiple of its own width. The pointer
// size is a parameter, not sizeof(void*), so one build can work out both the 32-bit and the 64-bit
// layout.
template <std::size_t N>
constexpr RecordLayout Compute(const FieldSpec (&fields)[N], std::size_t used, std::size_t pointer_size)
{
    RecordLayout layout;
    std::size_t at = 0;
    std::size_t alignment = 4;
    for (std::size_t i = 0; i < used && i < N; ++i) {
        const std::size_t width = fields[i].kind == Field::Pointer ? pointer_size : 4;
        // Rounds up to a multiple of the width: after a 4-byte version, a pointer of 8 gives (4 +
        // 7) / 8 * 8 = 8, while a second 4-byte field would stay at 4.
        at = (at + width - 1) / width * width;
        layout.offset[i] = at;
        layout.width[i] = width;
        at += width;
        if (width > alignment)
            alignment = width;
    }
    layout.fields = used;
    // Pads the end so that records in an array stay aligned. The 64-bit class record ends at 212
    // and is rounded to 216; with 4-byte pointers nothing is added.
    layout.size = (at + alignment - 1) / alignment * alignment;
    return layout;
}

template <std::size_t N>
constexpr std::size_t IndexOf(const FieldSpec (&fields)[N], std::string_view name)
{
    for (std::size_t i = 0; i < N; ++i)
        if (name == fields[i].name)
            return i;
    // In a constant expression, reaching this throw is a compile error, so a misspelt field name
    // in the assertions below stops the build. Called at run time, it throws a const char*.
    throw "no such field";
}

// The host's sizes on the 32-bit platform, and what the same tables give on 64-bit.
static_assert(Compute(kClassFields, 29, 4).size == 116);
static_assert(Compute(kPropertyFields, 12, 4).size == 48);
static_assert(Compute(kMethodFields, 6, 4).size == 24);
static_assert(Compute(kEventFields, 4, 4).size == 16);
static_assert(Compute(kConstantFields, 5, 4).size == 20);
static_assert(Compute(kAttributeFields, 2, 4).size == 8);
// Without padding, the 32-bit legacy sizes are 4 times the field count: 25 fields give 100 bytes.
static_assert(Compute(kClassFields, kLegacyClassFields, 4).size == 100);
static_assert(Compute(kPropertyFields, kLegacyPropertyFields, 4).size == 40);
static_assert(Compute(kMethodFields, kLegacyMethodFields, 4).size == 16);
static_assert(Compute(kEventFields, kLegacyEventFields, 4).size == 8);
static_assert(Compute(kConstantFields, kLegacyConstantFields, 4).size == 12);
// Checks positions as well as sizes: the row at index 24 starts at 24 * 4 = 96, so a row added
// before it would be noticed.
static_assert(Compute(kClassFields, 29, 4).offset[IndexOf(kClassFields, "sharedMethodCount")] == 96);
static_assert(Compute(kClassFields, 29, 4).offset[IndexOf(kClassFields, "enumCount")] == 112);
static_assert(Compute(kClassFields, 29, 8).size == 216);
// The last legacy field starts at 176 and ends at 180, which is rounded up to 184.
static_assert(Compute(kClassFields, kLegacyClassFields, 8).size == 184);
// Flags and attributeCount share the 8 bytes from 24 to 32, so this record needs no padding: four
// pointers and two integers make 40.
static_assert(Compute(kMethodFields, 6, 8).size == 40);

} // namespace plugin_host::layout
