// The host's type rules: which type a name in a declaration names, its value kind, width and
// text, and how many arguments a declaration takes.
#include <algorithm>
#include <cctype>
#include <iterator>

#include "session.h"

namespace plugin_host {

namespace {

// The host's types, one row per kind in the order of TypeKind: how the host shows the kind,
// how it passes a value of it, an integer's width, and the names a declaration may write it
// under. The type rules, the value kinds, the widths and the texts all read this table.
struct HostType {
    // Must equal the row's position in the table, because Row uses the kind directly as an index.
    TypeKind kind;
    const char* text;
    // Narrow integers all travel as Int32: an Int8 result arrives in a 32-bit value, and bits
    // tells how much of it counts.
    ValueKind value;
    // Zero is also the test for "not an integer" in IntegerWidth. Color and Currency carry a width
    // because their values are handled as integers.
    int bits;       // integers only: their width; 0 for other kinds
    bool is_signed; // integers only
    // Unused entries are null and ResolveType skips them. A row with no names at all, such as
    // ModuleClass or Unknown, can't be reached by a built-in name.
    const char* names[2];
};

// Integer and UInteger: one machine word, as the host's Integer is (64 bits on a 64-bit host).
constexpr int kWordBits = static_cast<int>(sizeof(void*)) * 8;
// Has to follow kWordBits, so that an Integer is read at the same width its row states: Int64 with
// 64 bits, Int32 with 32.
constexpr ValueKind kWord = kWordBits == 64 ? ValueKind::Int64 : ValueKind::Int32;

// A new TypeKind needs its row at the same position as in the enum, with Unknown kept last.
constexpr HostType kHostTypes[] = {
    {TypeKind::None,        "none",        ValueKind::None,      0,         false, {}},
    {TypeKind::Int8,        "Int8",        ValueKind::Int32,     8,         true,  {"Int8"}},
    {TypeKind::Int16,       "Int16",       ValueKind::Int32,     16,        true,  {"Int16", "Short"}},
    {TypeKind::Int32,       "Int32",       ValueKind::Int32,     32,        true,  {"Int32"}},
    {TypeKind::Int64,       "Int64",       ValueKind::Int64,     64,        true,  {"Int64"}},
    {TypeKind::UInt8,       "UInt8",       ValueKind::Int32,     8,         false, {"UInt8", "Byte"}},
    {TypeKind::UInt16,      "UInt16",      ValueKind::Int32,     16,        false, {"UInt16", "UShort"}},
    {TypeKind::UInt32,      "UInt32",      ValueKind::Int32,     32,        false, {"UInt32"}},
    {TypeKind::UInt64,      "UInt64",      ValueKind::Int64,     64,        false, {"UInt64"}},
    {TypeKind::Integer,     "integer",     kWord,                kWordBits, true,  {"Integer"}},
    {TypeKind::UInteger,    "UInteger",    kWord,                kWordBits, false, {"UInteger"}},
    {TypeKind::Color,       "color",       ValueKind::Int32,     32,        false, {"Color"}},
    {TypeKind::Currency,    "currency",    ValueKind::Int64,     64,        true,  {"Currency"}},
    {TypeKind::Single,      "single",      ValueKind::Single,    0,         false, {"Single"}},
    {TypeKind::Double,      "double",      ValueKind::Double,    0,         false, {"Double"}},
    {TypeKind::Boolean,     "boolean",     ValueKind::Boolean,   0,         false, {"Boolean"}},
    {TypeKind::Ptr,         "Ptr",         ValueKind::Pointer,   0,         false, {"Ptr"}},
    {TypeKind::CString,     "CString",     ValueKind::Pointer,   0,         false, {"CString"}},
    {TypeKind::WString,     "WString",     ValueKind::Pointer,   0,         false, {"WString"}},
    {TypeKind::PString,     "PString",     ValueKind::Pointer,   0,         false, {"PString"}},
    {TypeKind::String,      "string",      ValueKind::Reference, 0,         false, {"String"}},
    {TypeKind::Text,        "text",        ValueKind::Reference, 0,         false, {"Text"}},
    {TypeKind::Dictionary,  "dictionary",  ValueKind::Reference, 0,         false, {"Dictionary"}},
    {TypeKind::MemoryBlock, "memoryblock", ValueKind::Reference, 0,         false, {"MemoryBlock"}},
    {TypeKind::Variant,     "variant",     ValueKind::Reference, 0,         false, {"Variant"}},
    {TypeKind::Auto,        "auto",        ValueKind::Reference, 0,         false, {"Auto"}},
    {TypeKind::Object,      "object",      ValueKind::Reference, 0,         false, {"Object"}},
    {TypeKind::FolderItem,  "folderitem",  ValueKind::Reference, 0,         false, {"FolderItem"}},
    {TypeKind::ModuleClass, "class",       ValueKind::Reference, 0,         false, {}},
    {TypeKind::OtherClass,  "class of another module", ValueKind::Reference, 0, false, {}},
    {TypeKind::Unknown,     "unknown",     ValueKind::Unknown,   0,         false, {}},
};

// Runs at compile time, so a row that is swapped, missing or out of place stops the build instead
// of giving a kind another kind's width or text.
constexpr bool InKindOrder()
{
    for (std::size_t i = 0; i < std::size(kHostTypes); ++i)
        if (static_cast<std::size_t>(kHostTypes[i].kind) != i)
            return false;
    // The loop alone would accept a table cut short at its end; requiring Unknown to be the last
    // row rules that out.
    return static_cast<std::size_t>(TypeKind::Unknown) + 1 == std::size(kHostTypes);
}
static_assert(InKindOrder(), "kHostTypes: one row per TypeKind, in the enum's order");

// There is no range check here: the static_assert guarantees a row for each enumerator up to
// Unknown, and a number cast from outside that range would read past the table.
const HostType& Row(TypeKind kind)
{
    return kHostTypes[static_cast<std::size_t>(kind)];
}

// Scans the whole set instead of using find, so that SameName decides what matches and not the
// set's own ordering.
bool NamedIn(std::string_view name, const std::set<std::string>& classes)
{
    return std::any_of(classes.begin(), classes.end(), [&](const std::string& c) { return SameName(name, c); });
}

} // namespace

// Classes whose name could not be read are left out, and a name registered twice appears once.
KnownClasses KnownClassesOf(const std::vector<ClassRecord>& classes, const std::set<std::string>& other_modules)
{
    KnownClasses known;
    for (const ClassRecord& c : classes)
        if (c.name)
            known.module.insert(*c.name);
    known.other_modules = other_modules;
    return known;
}

// The order of the searches settles clashes. Built-in names come first, so a module class named
// "Color" still resolves to TypeKind::Color; then the module's own classes, then those of other
// modules. A name found nowhere gives Unknown, not an error.
TypeKind ResolveType(std::string_view name, const KnownClasses& classes)
{
    for (const HostType& t : kHostTypes)
        for (const char* type_name : t.names)
            if (type_name != nullptr && SameName(name, type_name))
                return t.kind;
    if (NamedIn(name, classes.module))
        return TypeKind::ModuleClass;
    if (NamedIn(name, classes.other_modules))
        return TypeKind::OtherClass;
    return TypeKind::Unknown;
}

ValueKind ValueKindOf(TypeKind kind)
{
    return Row(kind).value;
}

// The array flag overrides the element type: an Int32 is passed as Int32, but an array of Int32 is
// a Reference. Use this overload wherever a whole TypeRef is at hand, since the one taking a kind
// can't see the flag.
ValueKind ValueKindOf(const TypeRef& type)
{
    return type.array ? ValueKind::Reference : ValueKindOf(type.kind);
}

// When it returns false both outputs are left untouched, so a caller can preset them as defaults.
// IntegerOf relies on this with its 64 bits.
bool IntegerWidth(TypeKind kind, int& bits, bool& is_signed)
{
    if (Row(kind).bits == 0)
        return false;
    bits = Row(kind).bits;
    is_signed = Row(kind).is_signed;
    return true;
}

// Gives the kind's one display text, not the spelling in the declaration: a parameter declared as
// Short shows as "Int16".
std::string TypeKindName(TypeKind kind)
{
    return Row(kind).text;
}

// One required and one optional parameter give required 1 and most 2. A paramarray clears most,
// meaning no upper limit, and does not itself count as required.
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
