// How the host shows the values members give and the kinds of types.
#include <cmath>
#include <cstdio>

#include "session.h"

namespace plugin_host {

// Puts type kinds and the results of calls into words. TypeKindName is a plain table, while
// ValueText rules out failed calls and calls without a value first, then handles, then plain bits
// and reals, so that each field of the result is read only where it applies.
std::string TypeKindName(TypeKind kind)
{
    switch (kind) {
    case TypeKind::None: return "none";
    case TypeKind::Integer: return "integer";
    case TypeKind::UInt32: return "UInt32";
    case TypeKind::UInt64: return "UInt64";
    case TypeKind::Single: return "single";
    case TypeKind::Double: return "double";
    case TypeKind::Boolean: return "boolean";
    case TypeKind::String: return "string";
    case TypeKind::Dictionary: return "dictionary";
    case TypeKind::MemoryBlock: return "memoryblock";
    case TypeKind::Variant: return "variant";
    case TypeKind::FolderItem: return "folderitem";
    case TypeKind::ModuleClass: return "class";
    case TypeKind::OtherClass: return "class of another module";
    case TypeKind::Unknown: return "unknown";
    }
    return "unknown";
}

std::string ValueText(const CallResult& r)
{
    if (!r.error.empty())
        return "not called: " + r.error;
    if (r.assignment || r.result_type.kind == TypeKind::None)
        return "nothing";
    // The range test relies on the order of the enumeration: a kind placed between String and
    // OtherClass is shown through its handle.
    if (r.result_type.array || (r.result_type.kind >= TypeKind::String && r.result_type.kind <= TypeKind::OtherClass)) {
        // The host reads a string that is not there as the empty string: a string is never nil.
        if (r.handle == 0)
            return r.result_type.kind == TypeKind::String && !r.result_type.array ? "\"\"" : "nil";
        // Tested before the string and class, since the element type of an array may be either.
        // The bound is the last index: 2 means 3 elements, -1 means none.
        if (r.array_upper_bound)
            return *r.array_upper_bound < 0
                       ? "an empty array (upper bound " + std::to_string(*r.array_upper_bound) + ")"
                       : "an array of " + std::to_string(*r.array_upper_bound + 1) + " elements (upper bound " +
                             std::to_string(*r.array_upper_bound) + ")";
        if (r.string)
            return Quote(r.string->bytes);
        if (r.object_class)
            return "an instance of " + *r.object_class;
        // A handle with no known class is shown by its number.
        return "an object (" + Hex(r.handle) + ")";
    }
    switch (r.result_type.kind) {
    case TypeKind::Boolean:
        return r.bits != 0 ? "true" : "false";
    case TypeKind::Integer:
        // Takes the low 32 bits as signed, so 32 set bits show as -1; the unsigned kinds below
        // print the bits as they are.
        return std::to_string(static_cast<std::int32_t>(r.bits));
    case TypeKind::UInt32:
    case TypeKind::UInt64:
        return std::to_string(r.bits);
    case TypeKind::Single:
    case TypeKind::Double:
        return FormatReal(r.real);
    default:
        return "?";
    }
}

} // namespace plugin_host
