// Declarations in the host's syntax, read as the IDE reads them:
//   member:   name [ "(" [param {"," param}] ")" ] [ " as " type ]
//   param:    ["byref" | "byval"] name ["()"] " as " type
//   type:     identifier ["()"]
//   constant: name [" as " type] " = " value
#include <algorithm>
#include <cctype>

#include "session.h"

namespace plugin_host {

namespace {

// Case is folded with the C library's tolower. The size test must come first, because std::equal
// walks `b` for the length of `a` and would read past a shorter `b`.
bool SameWord(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The cast matters here and in IsNameChar: a negative char passed to the <cctype> functions is
// undefined behaviour.
bool IsNameStart(char c)
{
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
    explicit Cursor(std::string_view text) : text_(text) {}

    bool AtEnd() const { return at_ == text_.size(); }
    std::size_t Position() const { return at_; }
    // Giving '\0' at the end lets Take(char) and Name look at the next character without an end
    // test of their own.
    char Peek() const { return AtEnd() ? '\0' : text_[at_]; }

    // The result tells whether at least one blank was there, which callers use to demand a
    // separator. A tab is not a blank here.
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
        // substr shortens itself near the end of the text, so a token that no longer fits compares
        // unequal.
        if (text_.substr(at_, s.size()) != s)
            return false;
        at_ += s.size();
        return true;
    }

    // An identifier; `dotted` allows a namespace path such as Xojo.Core.Dictionary.
    std::string Name(bool dotted = false)
    {
        // A dot is taken only when a name start follows, so a dotted read of "Xojo." gives "Xojo"
        // and leaves the dot for the caller to reject.
        const std::size_t start = at_;
        if (!IsNameStart(Peek()))
            return {};
        while (!AtEnd() && (IsNameChar(text_[at_]) ||
                            (dotted && text_[at_] == '.' && at_ + 1 < text_.size() && IsNameStart(text_[at_ + 1]))))
            ++at_;
        return std::string(text_.substr(start, at_ - start));
    }

    // A keyword followed by a blank, without regard to case.
    bool Keyword(std::string_view word)
    {
        // The blank must exist, hence >= rather than >. It keeps "byrefCount as integer" from
        // being read as the keyword "byref".
        if (at_ + word.size() >= text_.size() || !SameWord(text_.substr(at_, word.size()), word) ||
            text_[at_ + word.size()] != ' ')
            return false;
        at_ += word.size();
        SkipSpaces();
        return true;
    }

    std::string Rest()
    {
        std::string rest(text_.substr(at_));
        at_ = text_.size();
        return rest;
    }

private:
    // A view, not a copy: the text must outlive the cursor, while Name and Rest hand out strings
    // of their own.
    std::string_view text_;
    // Never exceeds text_.size(); substr would throw beyond that.
    std::size_t at_ = 0;
};

std::string Where(const Cursor& c)
{
    // Counted from 1 for the reader of the message.
    return " at character " + std::to_string(c.Position() + 1);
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
    type.array = c.Take("()");
    return true;
}

bool ParseParameter(Cursor& c, Parameter& p, std::string& error)
{
    c.SkipSpaces();
    // The result of the "byval" test is dropped, since writing it means the same as writing
    // neither keyword.
    if (c.Keyword("byref"))
        p.byref = true;
    else
        c.Keyword("byval");
    p.name = c.Name();
    if (p.name.empty()) {
        error = "a parameter name was expected" + Where(c);
        return false;
    }
    const bool array = c.Take("()");
    if (!c.SkipSpaces() || !c.Keyword("as")) {
        error = "parameter " + p.name + " has no \"as TYPE\"";
        return false;
    }
    if (!ParseType(c, p.type, error))
        return false;
    // The array mark may stand on either side: "a() as integer" and "a as integer()" give the same
    // parameter, but both marks at once are refused.
    if (p.type.array && array) {
        error = "parameter " + p.name + " is written as an array twice";
        return false;
    }
    p.type.array = p.type.array || array;
    // Leaves the cursor on the "," or ")" that ParseDeclaration tests next.
    c.SkipSpaces();
    return true;
}

bool IsValue(std::string_view v)
{
    if (v.empty())
        return false;
    // The size test refuses a lone quote, which is both front and back. Quotes inside the string
    // are not examined.
    if (v.front() == '"')
        return v.size() >= 2 && v.back() == '"';
    if (SameWord(v, "true") || SameWord(v, "false"))
        return true;
    std::size_t i = (v[0] == '-' || v[0] == '+') ? 1 : 0;
    // At least one digit must follow the prefix: "&hFF" passes, while "&h" falls through to the
    // loop below and fails on '&'. A sign may come before the prefix.
    if (v.size() > i + 2 && v[i] == '&' && (v[i + 1] == 'h' || v[i + 1] == 'H'))
        return std::all_of(v.begin() + static_cast<long>(i) + 2, v.end(),
                           [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)) != 0; });
    bool digits = false;
    bool dot = false;
    for (; i < v.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(v[i])))
            digits = true;
        else if (v[i] == '.' && !dot)
            dot = true;
        else
            return false;
    }
    // Refuses "-" and "."; "5." and ".5" pass, and an exponent such as "1e5" has already failed in
    // the loop.
    return digits;
}

} // namespace

// The declaration is set only on full success; every early return leaves just the error text.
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
        // The type is optional, but once "as" is read a type must follow. "kMax as integer = &hFF"
        // gives name "kMax", type "integer" and value "&hFF".
        if (c.Keyword("as") && !ParseType(c, d.result, out.error))
            return out;
        c.SkipSpaces();
        if (!c.Take('=')) {
            out.error = "a constant is written \"name = value\"";
            return out;
        }
        c.SkipSpaces();
        std::string value = c.Rest();
        // Rest takes everything to the end, trailing blanks included. Blanks inside a quoted
        // string survive, because the closing quote stops the loop.
        while (!value.empty() && value.back() == ' ')
            value.pop_back();
        if (!IsValue(value)) {
            out.error = value.empty() ? "the constant has no value" : "\"" + value + "\" is not a value";
            return out;
        }
        d.value = value;
        out.declaration = std::move(d);
        return out;
    }
    if (c.Take('(')) {
        // Keeps "Foo()" distinct from "Foo", as both end up with no parameters.
        d.has_parameter_list = true;
        c.SkipSpaces();
        if (!c.Take(')')) {
            for (;;) {
                // After a comma the loop always wants another parameter, so "(a as integer,)" is
                // an error.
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
    }
    // Ending here is valid: the member then has no result type and d.result stays untouched.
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

TypeKind ResolveType(std::string_view name, const std::set<std::string>& module_classes)
{
    struct HostType {
        const char* name;
        TypeKind kind;
    };
    static constexpr HostType kHostTypes[] = {
        {"integer",     TypeKind::Integer},
        {"UInt32",      TypeKind::UInt32},
        {"UInt64",      TypeKind::UInt64},
        {"single",      TypeKind::Single},
        {"double",      TypeKind::Double},
        {"boolean",     TypeKind::Boolean},
        {"string",      TypeKind::String},
        {"dictionary",  TypeKind::Dictionary},
        {"memoryblock", TypeKind::MemoryBlock},
        {"variant",     TypeKind::Variant},
        {"folderitem",  TypeKind::FolderItem},
    };
    static constexpr const char* kOtherModules[] = {"NSPanelZRQ", "NSWindowZRQ"};
    // The order decides: a host type wins over a module class of the same name, and that over the
    // other modules. Whole names are compared, so "Xojo.Core.Dictionary" does not match
    // "dictionary".
    for (const HostType& t : kHostTypes)
        if (SameWord(name, t.name))
            return t.kind;
    for (const std::string& c : module_classes)
        if (SameWord(name, c))
            return TypeKind::ModuleClass;
    for (const char* c : kOtherModules)
        if (SameWord(name, c))
            return TypeKind::OtherClass;
    return TypeKind::Unknown;
}

} // namespace plugin_host
