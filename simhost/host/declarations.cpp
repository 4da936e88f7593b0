// Declarations in the host's syntax, read as the IDE reads them:
//   member:   name [ "(" [param {"," param}] ")" ] [ " as " type ]
//   param:    {modifier} name [dims] " as " type [ "=" value ]
//   modifier: "ByRef" | "ByVal" | "Optional" | "ParamArray" | "Assigns"
//   type:     identifier {"." identifier} [dims]
//   dims:     "(" {","} ")"
//   constant: name [" as " type] " = " value
// Keywords and type names are compared without regard to case.
#include <algorithm>
#include <cctype>
#include <iterator>

#include "session.h"

namespace plugin_host {

namespace {


// Reads declarations of members, events and constants, maps type names to kinds, and checks whole
// class records with both. ParseDeclaration moves a Cursor from left to right through small
// helpers, each of which consumes its piece or reports an error, and fills in a Declaration only
// when the whole text holds. ResolveType turns a type name into a TypeKind, from which ShapeOf and
// IntegerWidth derive how the value is represented. DeclarationChecker gathers the class names
// first, then parses each record's declarations and resolves the types in them, collecting
// findings instead of stopping at the first.
bool IsNameStart(char c)
{
    // The cast is needed because isalpha is undefined for negative values other than EOF, which a
    // plain char above 127 may become.
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}

bool IsNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// A cursor over one declaration; every method either consumes what it names or leaves the
// position alone and gives false.
class Cursor {
public:
    // The cursor holds only a view, so the text must outlive it.
    explicit Cursor(std::string_view text) : text_(text) {}

    bool AtEnd() const { return at_ == text_.size(); }
    std::size_t Position() const { return at_; }
    // At the end this gives a zero character, so callers can test the next character without
    // asking AtEnd first.
    char Peek() const { return AtEnd() ? '\0' : text_[at_]; }

    // Only the blank counts as a space; a tab stays where it is. The result tells whether there
    // was at least one, which callers use where the syntax demands a blank, as before "as".
    bool SkipSpaces()
    {
        const std::size_t start = at_;
        while (!AtEnd() && text_[at_] == ' ')
            ++at_;
        return at_ != start;
    }

    bool Take(char c)
    {
        if (Peek() != c)
            return false;
        ++at_;
        return true;
    }

    bool Take(std::string_view s)
    {
        if (text_.substr(at_, s.size()) != s)
            return false;
        at_ += s.size();
        return true;
    }

    // An identifier; `dotted` allows a namespace path such as Xojo.Core.Dictionary.
    std::string Name(bool dotted = false)
    {
        const std::size_t start = at_;
        if (!IsNameStart(Peek()))
            return {};
        // A dot is taken only when a name can start right after it, so "A.B" is read whole, while
        // "A." stops before the dot and leaves it to the caller.
        while (!AtEnd() && (IsNameChar(text_[at_]) ||
                            (dotted && text_[at_] == '.' && at_ + 1 < text_.size() && IsNameStart(text_[at_ + 1]))))
            ++at_;
        return std::string(text_.substr(start, at_ - start));
    }

    // A keyword followed by a blank, without regard to case.
    bool Keyword(std::string_view word)
    {
        // The length test demands one more character after the word, which also keeps the index in
        // the last test within the text. The blank after the word stops "as" from matching the
        // start of "Assigns".
        if (at_ + word.size() >= text_.size() || !SameName(text_.substr(at_, word.size()), word) ||
            text_[at_ + word.size()] != ' ')
            return false;
        at_ += word.size();
        SkipSpaces();
        return true;
    }

    // Goes back to a place taken earlier from Position, for a caller that has read ahead and found
    // something else.
    void Rewind(std::size_t at) { at_ = at; }

    std::string Rest()
    {
        std::string rest(text_.substr(at_));
        at_ = text_.size();
        return rest;
    }

private:
    std::string_view text_;
    // Zero-based index of the next character to read; it equals the size of the text once
    // everything is consumed.
    std::size_t at_ = 0;
};

std::string Where(const Cursor& c)
{
    // Positions are zero-based inside the cursor and one-based in messages, so a fault at the very
    // start is "at character 1".
    return " at character " + std::to_string(c.Position() + 1);
}

// "()" or "(,)" and so on: the dimensions of an array, 0 when there is none.
int Dimensions(Cursor& c)
{
    const std::size_t start = c.Position();
    if (!c.Take('('))
        return 0;
    // One pair of brackets is one dimension and each comma adds another: "()" gives 1 and "(,,)"
    // gives 3.
    int dimensions = 1;
    while (c.Take(','))
        ++dimensions;
    if (!c.Take(')')) {
        // The bracket was not an array's, as in "(5)". Going back to it lets the caller report the
        // text from there or read it in another way.
        c.Rewind(start);
        return 0;
    }
    return dimensions;
}

// A type name, with "()" for an array; on success fills `type`.
bool ParseType(Cursor& c, TypeRef& type, std::string& error)
{
    const std::string name = c.Name(true);
    if (name.empty()) {
        error = "a type name was expected" + Where(c);
        return false;
    }
    type.text = name;
    // The brackets are kept apart from the name, so type.text can go straight to ResolveType:
    // "Integer(,)" gives the text "Integer" and 2 dimensions.
    type.dimensions = Dimensions(c);
    type.array = type.dimensions > 0;
    return true;
}

bool IsValue(std::string_view v, bool names);

// The text of a default value or a constant's value: up to the next "," or ")" outside quotes
// for a default, the rest for a constant.
std::string LiteralText(Cursor& c, bool in_parameter_list)
{
    // The text is collected as written, quotes included, for IsValue to judge. A doubled quote
    // inside a text flips the flag twice and so leaves it as it was. In a parameter list, "a,b" in
    // quotes followed by ")" is read as one value, and the cursor stops at the bracket.
    std::string value;
    bool quoted = false;
    while (!c.AtEnd()) {
        const char ch = c.Peek();
        if (!quoted && in_parameter_list && (ch == ',' || ch == ')'))
            break;
        if (ch == '"')
            quoted = !quoted;
        value += ch;
        c.Take(ch);
    }
    // Blanks before the "," or ")" or at the end of the text belong to no value. They are cut from
    // the result only; the cursor has already passed them.
    while (!value.empty() && value.back() == ' ')
        value.pop_back();
    return value;
}

// Ties a keyword to the flag of Parameter that it sets, through a pointer to member, so one loop
// in ParseParameter serves all the modifiers.
struct Modifier {
    const char* word;
    bool Parameter::*flag;
};

constexpr Modifier kModifiers[] = {
    {"ByRef",      &Parameter::byref},
    {"ByVal",      &Parameter::byval},
    {"Optional",   &Parameter::optional},
    {"ParamArray", &Parameter::paramarray},
    {"Assigns",    &Parameter::assigns},
};

// Reads one parameter from after "(" or "," up to the "," or ")" that follows, which is left for
// ParseDeclaration. On failure it gives false with a message in error, and p may be partly filled.
bool ParseParameter(Cursor& c, Parameter& p, std::string& error)
{
    c.SkipSpaces();
    // Modifiers, each at most once; a parameter may itself be named like one ("optional as T").
    for (bool more = true; more;) {
        // The passes repeat until one finds no modifier, so the order in the text is free: in
        // "ByVal Assigns x" it need not match the order of the table.
        more = false;
        for (const Modifier& m : kModifiers) {
            const std::size_t start = c.Position();
            if (!c.Keyword(m.word))
                continue;
            // A modifier word followed by "as" is the parameter's name. The cursor goes back
            // before the word so that Name below can read it.
            if (c.Keyword("as")) {
                c.Rewind(start);
                continue;
            }
            // The flag is already set when the same word is met again, so "ByRef ByRef x as
            // Integer" fails here.
            if (p.*m.flag) {
                error = std::string(m.word) + " is written twice" + Where(c);
                return false;
            }
            p.*m.flag = true;
            more = true;
        }
    }
    p.name = c.Name();
    if (p.name.empty()) {
        error = "a parameter name was expected" + Where(c);
        return false;
    }
    // An array may be marked after the name or after the type: "x() as Integer" and "x as
    // Integer()" give the same type. Both at once are refused below.
    const int dimensions = Dimensions(c);
    if (!c.SkipSpaces() || !c.Keyword("as")) {
        error = "parameter " + p.name + " has no \"as TYPE\"";
        return false;
    }
    if (!ParseType(c, p.type, error))
        return false;
    if (p.type.array && dimensions > 0) {
        error = "parameter " + p.name + " is written as an array twice";
        return false;
    }
    // Brackets after the name are moved into the type, so later code has one place to look for the
    // dimensions.
    if (dimensions > 0) {
        p.type.array = true;
        p.type.dimensions = dimensions;
    }
    c.SkipSpaces();
    if (c.Take('=')) {
        c.SkipSpaces();
        std::string value = LiteralText(c, true);
        if (!IsValue(value, true)) {
            error = value.empty() ? "parameter " + p.name + " has \"=\" but no default value"
                                  : "the default value of " + p.name + ", \"" + value + "\", is not a value";
            return false;
        }
        p.default_value = std::move(value);
        // A default makes the parameter optional even without the word "Optional", so ArityOf does
        // not count it as required. It must be set before the conflicts below are tested, or a
        // ParamArray with a default would pass.
        p.optional = true;
    }
    // The first pair that matches gives the message, so a parameter that breaks several rules is
    // reported for one. These rules need a single parameter only; those that need the whole list
    // are in ListProblem.
    const char* conflict = p.byref && p.byval                   ? "is both ByRef and ByVal"
                           : p.paramarray && p.byref            ? "is a ParamArray and ByRef"
                           : p.paramarray && p.optional         ? "is a ParamArray and optional"
                           : p.paramarray && dimensions > 0     ? "is a ParamArray, an array already, written as one"
                           : p.paramarray && p.assigns          ? "is a ParamArray and Assigns"
                           : p.assigns && p.optional            ? "is Assigns and optional"
                                                                : nullptr;
    if (conflict != nullptr) {
        error = "parameter " + p.name + " " + conflict;
        return false;
    }
    return true;
}

// Gives false for an empty text, so an exponent without digits, as in "1e", is refused. The cast
// to unsigned char keeps the argument within the range that the C character functions accept.
bool AllOf(std::string_view v, int (*is)(int))
{
    return !v.empty() && std::all_of(v.begin(), v.end(), [is](char ch) { return is(static_cast<unsigned char>(ch)) != 0; });
}

int IsOctal(int ch) { return ch >= '0' && ch <= '7'; }
int IsBinary(int ch) { return ch == '0' || ch == '1'; }

// A literal: a quoted text ("" stands for one quote), true, false, a decimal number with an
// optional exponent, &h / &o / &b integers and &c colours; with `names`, also nil and a
// (dotted) name, which a default value may be.
bool IsValue(std::string_view v, bool names)
{
    if (v.empty())
        return false;
    if (v.front() == '"') {
        if (v.size() < 2 || v.back() != '"')
            return false;
        // The second test steps over the partner of a doubled quote. In "a""b" the quote at index
        // 2 is followed by one at index 3, and the loop goes on at 4; in "a"b" index 3 holds b,
        // and the text is refused.
        for (std::size_t i = 1; i + 1 < v.size(); ++i)
            if (v[i] == '"' && v[++i] != '"')
                return false; // a lone quote inside ends the text early
        return true;
    }
    if (SameName(v, "true") || SameName(v, "false"))
        return true;
    if (names) {
        // The name must fill the whole text, so "Foo.Bar" is accepted, while "Foo + 1" stops at
        // the blank and is tried as a number.
        Cursor c(v);
        if (!c.Name(true).empty() && c.AtEnd())
            return true;
    }
    // Skips one sign, so that the tests below start at the first character of the number or at
    // "&".
    std::size_t i = (v[0] == '-' || v[0] == '+') ? 1 : 0;
    // The size test asks for at least one digit after the prefix. A bare "&h" goes on to the
    // number loop, which refuses the "&".
    if (v.size() > i + 2 && v[i] == '&') {
        const std::string_view digits = v.substr(i + 2);
        switch (std::tolower(static_cast<unsigned char>(v[i + 1]))) {
        case 'h': return AllOf(digits, isxdigit);
        case 'o': return AllOf(digits, IsOctal);
        case 'b': return AllOf(digits, IsBinary);
        // A colour takes no sign and exactly six or eight hexadecimal digits.
        case 'c': return i == 0 && (digits.size() == 6 || digits.size() == 8) && AllOf(digits, isxdigit);
        default: return false;
        }
    }
    bool digits = false;
    bool dot = false;
    for (; i < v.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(v[i]))) {
            digits = true;
        } else if (v[i] == '.' && !dot) {
            dot = true;
        } else if ((v[i] == 'e' || v[i] == 'E') && digits) {
            // The exponent ends the number: one sign is allowed, and the rest must be digits.
            // "1.5e-3" passes, while "1e5.2" fails on its second dot.
            std::size_t j = i + 1;
            if (j < v.size() && (v[j] == '-' || v[j] == '+'))
                ++j;
            return AllOf(v.substr(j), isdigit);
        } else {
            return false;
        }
    }
    // At least one digit is needed, before or after the dot: "5." and ".5" are numbers, "." and
    // "-" are not.
    return digits;
}

std::string Ordinal(std::size_t n)
{
    // The remainder by 100 is tested first, since 11 to 13 take "th": 11 gives "11th", 21 gives
    // "21st", 113 gives "113th".
    const char* suffix = (n % 100 >= 11 && n % 100 <= 13) ? "th" : n % 10 == 1 ? "st" : n % 10 == 2 ? "nd" : n % 10 == 3 ? "rd" : "th";
    return std::to_string(n) + suffix;
}

// What the parameters break of the rules for a whole list, or nothing.
std::string ListProblem(const std::vector<Parameter>& list)
{
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Parameter& p = list[i];
        // ParamArray and Assigns each claim the last place, so a list that holds one of each on
        // different parameters fails here at the earlier one.
        if ((p.paramarray || p.assigns) && i + 1 != list.size())
            return std::string(p.paramarray ? "the ParamArray " : "the Assigns parameter ") + p.name +
                   " is not the last parameter";
        // Each name is compared with those before it, so the message shows the later one as it is
        // spelled there.
        for (std::size_t j = 0; j < i; ++j)
            if (SameName(list[j].name, p.name))
                return "two parameters are named " + p.name;
    }
    return {};
}

} // namespace

ParsedDeclaration ParseDeclaration(std::string_view text, DeclarationKind kind)
{
    ParsedDeclaration out;
    Declaration d;
    Cursor c(text);
    d.name = c.Name();
    if (d.name.empty()) {
        out.error = "a name was expected at the start";
        return out;
    }
    if (kind == DeclarationKind::Constant) {
        c.SkipSpaces();
        // The type is optional, but once "as" is read a type name must follow. ParseType writes
        // its message straight into out.error.
        if (c.Keyword("as") && !ParseType(c, d.result, out.error))
            return out;
        c.SkipSpaces();
        if (!c.Take('=')) {
            out.error = "a constant is written \"name = value\"";
            return out;
        }
        c.SkipSpaces();
        std::string value = LiteralText(c, false);
        // Names are not accepted here, unlike in a default value, so "kA = kB" is refused, while
        // "kA = 5" and "kA = true" hold.
        if (!IsValue(value, false)) {
            out.error = value.empty() ? "the constant has no value" : "\"" + value + "\" is not a value";
            return out;
        }
        d.value = value;
        out.declaration = std::move(d);
        return out;
    }
    if (c.Take('(')) {
        // Records that brackets were written, so "Foo()" can be told from "Foo", although both
        // have no parameters.
        d.has_parameter_list = true;
        c.SkipSpaces();
        if (!c.Take(')')) {
            // Another parameter must follow each comma, so "(a as Integer, )" fails in
            // ParseParameter for want of a name.
            for (;;) {
                Parameter p;
                if (!ParseParameter(c, p, out.error))
                    return out;
                d.parameters.push_back(std::move(p));
                if (c.Take(')'))
                    break;
                if (!c.Take(',')) {
                    out.error = "\",\" or \")\" was expected" + Where(c);
                    return out;
                }
            }
        }
        // Runs once the list is complete, because the rules on the last place and on equal names
        // need all the parameters.
        if (std::string rule = ListProblem(d.parameters); !rule.empty()) {
            out.error = std::move(rule);
            return out;
        }
    }
    if (!c.AtEnd()) {
        if (!c.SkipSpaces() || !c.Keyword("as")) {
            out.error = "\" as TYPE\" or the end was expected" + Where(c);
            return out;
        }
        if (!ParseType(c, d.result, out.error))
            return out;
        c.SkipSpaces();
        if (!c.AtEnd()) {
            out.error = "unexpected text after the result type" + Where(c);
            return out;
        }
    }
    out.declaration = std::move(d);
    return out;
}

// Gives the kind for a name compared as a whole. Built-in names are tried first, so a module class
// that shares a name with one resolves to the built-in type. Names found nowhere give Unknown.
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
    // Class names accepted without a record in the module. They give OtherClass, so the checker
    // raises no note about them.
    static constexpr const char* kOtherModules[] = {"NSPanelZRQ", "NSWindowZRQ"};
    for (const HostType& t : kHostTypes)
        if (SameName(name, t.name))
            return t.kind;
    // The set is scanned, not searched with find, because its own ordering tells upper from lower
    // case and SameName does not.
    for (const std::string& c : module_classes)
        if (SameName(name, c))
            return TypeKind::ModuleClass;
    for (const char* c : kOtherModules)
        if (SameName(name, c))
            return TypeKind::OtherClass;
    return TypeKind::Unknown;
}

// Groups the kinds by how a value is represented. Color and Currency count as integers, so a kind
// added to that group needs a row in IntegerWidth too.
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
    // Reached only for a value that is no listed enumerator. With no default label, compilers can
    // warn when a new kind is left out of the switch.
    return TypeShape::Unknown;
}

// Gives false for a kind that is not in the table, such as Boolean or Double, and then leaves bits
// and is_signed as they were.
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

Arity ArityOf(const Declaration& d)
{
    Arity a;
    // Starts from the full count as the upper limit. With "a as Integer, b as Integer = 5" one
    // argument is required and at most two are taken.
    a.most = d.parameters.size();
    for (const Parameter& p : d.parameters) {
        // A ParamArray takes any number of arguments, none included, so it removes the upper limit
        // and adds nothing to the required count.
        if (p.paramarray)
            a.most.reset();
        else if (!p.optional)
            ++a.required;
    }
    return a;
}

namespace {

// The findings about the classes received, class by class, in the order of their records.
class DeclarationChecker {
public:
    explicit DeclarationChecker(const std::vector<ClassRecord>& classes) : classes_(classes)
    {
        // The names are collected before any check, so a type may refer to a class whose record
        // comes later in the list.
        for (const ClassRecord& c : classes)
            if (c.name)
                names_.insert(*c.name);
    }

    std::vector<DeclarationIssue> Check()
    {
        // The position goes along to CheckSuperclass, which compares it with the superclass's own.
        // The indexes in the findings count from zero, so the first method is "member 0".
        for (std::size_t ci = 0; ci < classes_.size(); ++ci) {
            const ClassRecord& c = classes_[ci];
            if (c.superclass)
                CheckSuperclass(c, ci);
            for (std::size_t i = 0; i < c.methods.size(); ++i)
                CheckDeclaration(c, "member " + std::to_string(i), c.methods[i].declaration, DeclarationKind::Member);
            for (std::size_t i = 0; i < c.events.size(); ++i)
                CheckDeclaration(c, "event " + std::to_string(i), c.events[i].declaration, DeclarationKind::Event);
            for (std::size_t i = 0; i < c.constants.size(); ++i)
                CheckDeclaration(c, "constant " + std::to_string(i), c.constants[i].declaration,
                                 DeclarationKind::Constant);
            for (std::size_t i = 0; i < c.shared_methods.size(); ++i)
                CheckDeclaration(c, "shared member " + std::to_string(i), c.shared_methods[i].declaration,
                                 DeclarationKind::Member);
            CheckProperties(c, c.properties, "property");
            CheckProperties(c, c.shared_properties, "shared property");
        }
        // Hands the findings over without a copy; the checker is not meant to be used again after
        // this.
        return std::move(issues_);
    }

private:
    using Severity = DeclarationIssue::Severity;

    // A type the host cannot resolve is most likely a class of the framework or of a module
    // the project also uses: the IDE resolves it when the project is built.
    static std::string Unresolved(const std::string& type)
    {
        return "the type " + type + " is not a built-in type or a class of this module: a class of the "
               "framework or of another module?";
    }

    void Issue(Severity severity, const ClassRecord& c, std::string where, std::string text, std::string message)
    {
        // A class without a name is shown as "(null)", so its findings still have something in
        // that field.
        issues_.push_back({severity, c.name.value_or("(null)"), std::move(where), std::move(text), std::move(message)});
    }

    std::optional<std::size_t> IndexOf(std::string_view name) const
    {
        // Gives the first record with the name, so a duplicate further on is not seen.
        for (std::size_t i = 0; i < classes_.size(); ++i)
            if (classes_[i].name && SameName(*classes_[i].name, name))
                return i;
        return std::nullopt;
    }

    // Expects c.superclass to be present, which Check tests before the call. Each class gets at
    // most one finding here, from the first test that applies.
    void CheckSuperclass(const ClassRecord& c, std::size_t ci)
    {
        const std::string& name = *c.superclass;
        const std::optional<std::size_t> super = IndexOf(name);
        const TypeKind kind = ResolveType(name, names_);
        if (super && *super == ci)
            Issue(Severity::Error, c, "superclass", name, "the class is its own superclass");
        else if (super && *super > ci)
            Issue(Severity::Note, c, "superclass", name,
                  "the superclass is registered only later (" + Ordinal(*super + 1) + " of " +
                      std::to_string(classes_.size()) + ")");
        else if (Cursor n(name); n.Name(true).empty() || !n.AtEnd())
            Issue(Severity::Error, c, "superclass", name, "the superclass is not a class name");
        else if (!super && kind != TypeKind::OtherClass && ShapeOf(kind) != TypeShape::Reference &&
                 !SameName(name, "RuntimeException"))
            Issue(kind == TypeKind::Unknown ? Severity::Note : Severity::Error, c, "superclass", name,
                  kind == TypeKind::Unknown ? "the superclass is not a class of this module: a class of the "
                                              "framework or of another module?"
                                            : "the superclass is a built-in type, not a class");
    }

    void CheckDeclaration(const ClassRecord& c, const std::string& where, const std::optional<std::string>& text,
                          DeclarationKind kind)
    {
        if (!text) {
            Issue(Severity::Error, c, where, "(null)", "the record has no declaration");
            return;
        }
        ParsedDeclaration p = ParseDeclaration(*text, kind);
        // A text that does not parse gives this one error, and its types are not looked at.
        if (!p.declaration) {
            Issue(Severity::Error, c, where, *text, p.error);
            return;
        }
        std::vector<const TypeRef*> types;
        for (const Parameter& param : p.declaration->parameters)
            types.push_back(&param.type);
        types.push_back(&p.declaration->result);
        // An empty text means that no type was written, as for a member without a result. Each
        // unresolved type gets its own note, so one declaration can give several.
        for (const TypeRef* t : types)
            if (!t->text.empty() && ResolveType(t->text, names_) == TypeKind::Unknown)
                Issue(Severity::Note, c, where, *text, Unresolved(t->text));
    }

    void CheckProperties(const ClassRecord& c, const std::vector<PropertyRecord>& list, const char* what)
    {
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string where = std::string(what) + " " + std::to_string(i);
            // Tests both fields before the branch below reads them. A property that lacks only its
            // type is still shown by name.
            if (!list[i].name || !list[i].type)
                Issue(Severity::Error, c, where, list[i].name.value_or("(null)"), "the property has no name or no type");
            else if (ResolveType(*list[i].type, names_) == TypeKind::Unknown)
                Issue(Severity::Note, c, where, *list[i].name, Unresolved(*list[i].type));
        }
    }

    // A reference, not a copy: the records must stay alive and unchanged while the checker is in
    // use.
    const std::vector<ClassRecord>& classes_;
    std::set<std::string> names_;
    std::vector<DeclarationIssue> issues_;
};

} // namespace

std::vector<DeclarationIssue> CheckClassDeclarations(const std::vector<ClassRecord>& classes)
{
    // The checker lives only for this expression; the findings are moved out of it before it is
    // destroyed.
    return DeclarationChecker(classes).Check();
}

} // namespace plugin_host
