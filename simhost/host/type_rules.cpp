// The host's type rules: which type a name in a declaration names, its shape and width, and
// how many arguments a declaration takes.
#include <algorithm>
#include <cctype>

#include "session.h"

namespace plugin_host {

// Answers questions about types from fixed tables and switches, keeping no state between calls. A
// name from a declaration is first resolved to a kind, and that kind then selects a shape (how a
// value travels) and, for integer shapes, a width and sign. ValueText relies on the shape and
// width agreeing: a kind with the Integer shape needs a row in the width table too. Arity is
// worked out separately, from the parameter list alone.
TypeKind ResolveType(std::string_view name, const std::set<std::string>& module_classes)
{
    struct HostType {
        const char* name;
        TypeKind kind;
    };
    // Every built-in type of the host's language, under each of its names.
    static constexpr HostType kHostTypes[] = {
        {"Int8",        TypeKind::Int8},
        {"Int16",       TypeKind::Int16},
        {"Short",       TypeKind::Int16},
        {"Int32",       TypeKind::Int32},
        {"Int64",       TypeKind::Int64},
        {"UInt8",       TypeKind::UInt8},
        {"Byte",        TypeKind::UInt8},
        {"UInt16",      TypeKind::UInt16},
        {"UShort",      TypeKind::UInt16},
        {"UInt32",      TypeKind::UInt32},
        {"UInt64",      TypeKind::UInt64},
        {"Integer",     TypeKind::Integer},
        {"UInteger",    TypeKind::UInteger},
        {"Color",       TypeKind::Color},
        {"Currency",    TypeKind::Currency},
        {"Single",      TypeKind::Single},
        {"Double",      TypeKind::Double},
        {"Boolean",     TypeKind::Boolean},
        {"Ptr",         TypeKind::Ptr},
        {"CString",     TypeKind::CString},
        {"WString",     TypeKind::WString},
        {"PString",     TypeKind::PString},
        {"String",      TypeKind::String},
        {"Text",        TypeKind::Text},
        {"Dictionary",  TypeKind::Dictionary},
        {"MemoryBlock", TypeKind::MemoryBlock},
        {"Variant",     TypeKind::Variant},
        {"Auto",        TypeKind::Auto},
        {"Object",      TypeKind::Object},
        {"FolderItem",  TypeKind::FolderItem},
    };
    static constexpr const char* kOtherModules[] = {"NSPanelZRQ", "NSWindowZRQ"};
    // The order decides clashes: a built-in name wins over a module class of the same name, and a
    // module class wins over the classes listed for other modules. "Short" and "Int16" both end as
    // TypeKind::Int16, so later code cannot tell the aliases apart.
    for (const HostType& t : kHostTypes)
        if (SameName(name, t.name))
            return t.kind;
    for (const std::string& c : module_classes)
        if (SameName(name, c))
            return TypeKind::ModuleClass;
    for (const char* c : kOtherModules)
        if (SameName(name, c))
            return TypeKind::OtherClass;
    // An unmatched name is an ordinary answer, not an error; ShapeOf maps it to TypeShape::Unknown
    // and ValueText shows such a value as "?".
    return TypeKind::Unknown;
}

// Groups kinds by how their value is carried. Color and Currency count as integers because their
// value sits in the raw bits, and ValueText formats Currency inside its integer branch. Pointer
// and Reference both use a handle, but only the latter is looked into for a string, an array or a
// class.
TypeShape ShapeOf(TypeKind kind)
{
    switch (kind) {
    case TypeKind::None: return TypeShape::None;
    case TypeKind::Int8:
    case TypeKind::Int16:
    case TypeKind::Int32:
    case TypeKind::Int64:
    case TypeKind::UInt8:
    case TypeKind::UInt16:
    case TypeKind::UInt32:
    case TypeKind::UInt64:
    case TypeKind::Integer:
    case TypeKind::UInteger:
    case TypeKind::Color:
    case TypeKind::Currency: return TypeShape::Integer;
    case TypeKind::Single:
    case TypeKind::Double: return TypeShape::Real;
    case TypeKind::Boolean: return TypeShape::Boolean;
    case TypeKind::Ptr:
    case TypeKind::CString:
    case TypeKind::WString:
    case TypeKind::PString: return TypeShape::Pointer;
    case TypeKind::String:
    case TypeKind::Text:
    case TypeKind::Dictionary:
    case TypeKind::MemoryBlock:
    case TypeKind::Variant:
    case TypeKind::Auto:
    case TypeKind::Object:
    case TypeKind::FolderItem:
    case TypeKind::ModuleClass:
    case TypeKind::OtherClass: return TypeShape::Reference;
    case TypeKind::Unknown: return TypeShape::Unknown;
    }
    return TypeShape::Unknown;
}

// Fills both outputs and gives true for integer kinds; for other kinds it gives false and leaves
// them untouched, so a caller that ignores the result must set them beforehand or pass an integer
// kind.
bool IntegerWidth(TypeKind kind, int& bits, bool& is_signed)
{
    struct Width {
        TypeKind kind;
        int bits;
        bool is_signed;
    };
    // Integer and UInteger: one machine word, as the host's Integer is (64 bits on a 64-bit host).
    constexpr int kWordBits = static_cast<int>(sizeof(void*)) * 8;
    static constexpr Width kWidths[] = {
        {TypeKind::Int8,     8,  true},
        {TypeKind::Int16,    16, true},
        {TypeKind::Int32,    32, true},
        {TypeKind::Int64,    64, true},
        {TypeKind::UInt8,    8,  false},
        {TypeKind::UInt16,   16, false},
        {TypeKind::UInt32,   32, false},
        {TypeKind::UInt64,   64, false},
        {TypeKind::Integer,  kWordBits, true},
        {TypeKind::UInteger, kWordBits, false},
        {TypeKind::Color,    32, false},
        {TypeKind::Currency, 64, true},
    };
    for (const Width& w : kWidths)
        if (w.kind == kind) {
            bits = w.bits;
            is_signed = w.is_signed;
            return true;
        }
    return false;
}

// Counts the fewest and the most arguments a call may pass. A parameter array removes the upper
// limit and adds nothing to the required count. One plain and one optional parameter give 1
// required and 2 at most; with a parameter array added, 1 is still required and the maximum is
// empty.
Arity ArityOf(const Declaration& d)
{
    Arity a;
    a.most = d.parameters.size();
    for (const Parameter& p : d.parameters) {
        if (p.paramarray)
            a.most.reset();
        else if (!p.optional)
            ++a.required;
    }
    return a;
}

} // namespace plugin_host
