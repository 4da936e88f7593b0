// How a table row becomes a record. The routine of every member other than a constructor
// follows from its declared result type, so a row states only the declaration and whether the
// member can be assigned; the compiler applies the rule (an unbound "Constructor" row does not
// compile) and the records stay constant-initialised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "catalogue/routines.h"
#include "frame/records.h"

inline constexpr std::uint32_t kClassFlags = 0x4;
inline constexpr std::uint32_t kMemberFlags = 0x4;
inline constexpr std::uint32_t kDefaultConstructorFlags = 0x84;

enum class RoutineKind { Noop, Zero, False, Real, Zero64, EmptyArray };

enum Access { kReadOnly, kAssignable };

namespace binding {

constexpr char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool SameType(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

// The member's name: everything before the parameter list or the result type.
constexpr std::string_view NameOf(std::string_view declaration)
{
    const std::size_t end = declaration.find_first_of("( ");
    return declaration.substr(0, end);
}

// The text after the " as " that follows the name and the parameter list; an "as" inside
// the parentheses belongs to a parameter. Empty when the member declares no result.
constexpr std::string_view ResultTypeOf(std::string_view declaration)
{
    std::size_t i = NameOf(declaration).size();
    if (i < declaration.size() && declaration[i] == '(') {
        int depth = 0;
        for (; i < declaration.size(); ++i) {
            if (declaration[i] == '(')
                ++depth;
            else if (declaration[i] == ')' && --depth == 0)
                break;
        }
        if (depth != 0)
            throw "unbalanced parentheses in a declaration";
        ++i;
    }
    std::string_view rest = declaration.substr(i);
    if (rest.empty())
        return rest;
    if (rest.size() < 5 || rest[0] != ' ' || !SameType(rest.substr(1, 3), "as "))
        throw "a declaration must end in its parameter list or in \" as TYPE\"";
    return rest.substr(4);
}

constexpr RoutineKind KindOf(std::string_view declaration)
{
    if (NameOf(declaration) == "Constructor")
        throw "a constructor is bound explicitly: use Constructor()";
    const std::string_view type = ResultTypeOf(declaration);
    if (type.empty())
        return RoutineKind::Noop;
    if (type.size() > 2 && type.substr(type.size() - 2) == "()")
        return RoutineKind::EmptyArray;
    if (SameType(type, "boolean"))
        return RoutineKind::False;
    if (SameType(type, "single") || SameType(type, "double"))
        return RoutineKind::Real;
    if (SameType(type, "UInt64"))
        return RoutineKind::Zero64;
    return RoutineKind::Zero;
}

constexpr Routine RoutineFor(RoutineKind kind)
{
    switch (kind) {
    case RoutineKind::Noop:       return Routine(&StubNoop);
    case RoutineKind::Zero:       return Routine(&StubReturnZero);
    case RoutineKind::False:      return Routine(&StubReturnFalse);
    case RoutineKind::Real:       return Routine(&StubReturnZeroReal);
    case RoutineKind::Zero64:     return Routine(&StubReturnZero64);
    case RoutineKind::EmptyArray: return Routine(&StubReturnEmptyArray);
    }
    throw "unknown routine kind";
}

} // namespace binding

// A member of an instance or shared list, bound by its result type. Only an instance member
// with a result type can be assignable; its setter discards the value.
constexpr MethodDefinition Method(const char* declaration, Access access = kReadOnly)
{
    const RoutineKind kind = binding::KindOf(declaration);
    if (access == kAssignable && kind == RoutineKind::Noop)
        throw "a member without a result type cannot be assigned";
    return MethodDefinition{
        .function = binding::RoutineFor(kind),
        .setter = access == kAssignable ? Routine(&StubNoop) : Routine(),
        .declaration = declaration,
        .flags = kMemberFlags,
        .attributeCount = 0,
        .attributeList = nullptr,
    };
}

// A "Constructor" row, with the routine its class binds it to.
template <typename Fn>
constexpr MethodDefinition Constructor(const char* declaration, Fn* routine, std::uint32_t flags = kMemberFlags)
{
    if (binding::NameOf(declaration) != "Constructor")
        throw "Constructor() takes only constructors";
    return MethodDefinition{
        .function = Routine(routine),
        .setter = Routine(),
        .declaration = declaration,
        .flags = flags,
        .attributeCount = 0,
        .attributeList = nullptr,
    };
}

constexpr EventDefinition Event(const char* declaration)
{
    return EventDefinition{.declaration = declaration, .reservedWord = 0, .attributeCount = 0, .attributeList = nullptr};
}

// Name and value in one text, "name = value".
constexpr ConstantDefinition Constant(const char* declaration)
{
    if (std::string_view(declaration).find(" = ") == std::string_view::npos)
        throw "a constant is declared as \"name = value\"";
    return ConstantDefinition{
        .declaration = declaration, .reservedWord1 = 0, .reservedWord2 = 0, .attributeCount = 0, .attributeList = nullptr};
}

// Pointer and count of a list, which has at least one entry (an array cannot be empty); a
// table with no list leaves both fields out, and they are null and 0.
template <typename T, std::size_t N>
constexpr const T* ListOf(const T (&list)[N])
{
    return list;
}
template <typename T, std::size_t N>
constexpr RecordCount CountOf(const T (&)[N])
{
    return static_cast<RecordCount>(N);
}
