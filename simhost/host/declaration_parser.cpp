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

#include "declaration_cursor.h"
#include "session.h"

namespace plugin_host {

namespace {

std::string Where(const Cursor& c)
{
    return " at character " + std::to_string(c.Position() + 1);
}

// "()" or "(,)" and so on: the dimensions of an array, 0 when there is none.
int Dimensions(Cursor& c)
{
    const std::size_t start = c.Position();
    if (!c.Take('('))
        return 0;
    int dimensions = 1;
    while (c.Take(','))
        ++dimensions;
    if (!c.Take(')')) {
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
    type.dimensions = Dimensions(c);
    type.array = type.dimensions > 0;
    return true;
}

bool IsValue(std::string_view v, bool names);

// The text of a default value or a constant's value: up to the next "," or ")" outside quotes
// for a default, the rest for a constant.
std::string LiteralText(Cursor& c, bool in_parameter_list)
{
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
    while (!value.empty() && value.back() == ' ')
        value.pop_back();
    return value;
}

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

// Modifiers, each at most once; a parameter may itself be named like one ("optional as T").
bool ParseModifiers(Cursor& c, Parameter& p, std::string& error)
{
    for (bool more = true; more;) {
        more = false;
        for (const Modifier& m : kModifiers) {
            const std::size_t start = c.Position();
            if (!c.Keyword(m.word))
                continue;
            if (c.Keyword("as")) {
                c.Rewind(start);
                continue;
            }
            if (p.*m.flag) {
                error = std::string(m.word) + " is written twice" + Where(c);
                return false;
            }
            p.*m.flag = true;
            more = true;
        }
    }
    return true;
}

// " = value" after the type, which makes the parameter optional.
bool ParseDefault(Cursor& c, Parameter& p, std::string& error)
{
    c.SkipSpaces();
    if (!c.Take('='))
        return true;
    c.SkipSpaces();
    std::string value = LiteralText(c, true);
    if (!IsValue(value, true)) {
        error = value.empty() ? "parameter " + p.name + " has \"=\" but no default value"
                              : "the default value of " + p.name + ", \"" + value + "\", is not a value";
        return false;
    }
    p.default_value = std::move(value);
    p.optional = true;
    return true;
}

// Modifiers that cannot go together, or null.
const char* ModifierConflict(const Parameter& p, int dimensions)
{
    return p.byref && p.byval               ? "is both ByRef and ByVal"
           : p.paramarray && p.byref        ? "is a ParamArray and ByRef"
           : p.paramarray && p.optional     ? "is a ParamArray and optional"
           : p.paramarray && dimensions > 0 ? "is a ParamArray, an array already, written as one"
           : p.paramarray && p.assigns      ? "is a ParamArray and Assigns"
           : p.assigns && p.optional        ? "is Assigns and optional"
                                            : nullptr;
}

bool ParseParameter(Cursor& c, Parameter& p, std::string& error)
{
    c.SkipSpaces();
    if (!ParseModifiers(c, p, error))
        return false;
    p.name = c.Name();
    if (p.name.empty()) {
        error = "a parameter name was expected" + Where(c);
        return false;
    }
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
    if (dimensions > 0) {
        p.type.array = true;
        p.type.dimensions = dimensions;
    }
    if (!ParseDefault(c, p, error))
        return false;
    if (const char* conflict = ModifierConflict(p, dimensions); conflict != nullptr) {
        error = "parameter " + p.name + " " + conflict;
        return false;
    }
    return true;
}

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
        for (std::size_t i = 1; i + 1 < v.size(); ++i)
            if (v[i] == '"' && v[++i] != '"')
                return false; // a lone quote inside ends the text early
        return true;
    }
    if (SameName(v, "true") || SameName(v, "false"))
        return true;
    if (names) {
        Cursor c(v);
        if (!c.Name(true).empty() && c.AtEnd())
            return true;
    }
    std::size_t i = (v[0] == '-' || v[0] == '+') ? 1 : 0;
    if (v.size() > i + 2 && v[i] == '&') {
        const std::string_view digits = v.substr(i + 2);
        switch (std::tolower(static_cast<unsigned char>(v[i + 1]))) {
        case 'h': return AllOf(digits, isxdigit);
        case 'o': return AllOf(digits, IsOctal);
        case 'b': return AllOf(digits, IsBinary);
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
            std::size_t j = i + 1;
            if (j < v.size() && (v[j] == '-' || v[j] == '+'))
                ++j;
            return AllOf(v.substr(j), isdigit);
        } else {
            return false;
        }
    }
    return digits;
}


// What the parameters break of the rules for a whole list, or nothing.
std::string ListProblem(const std::vector<Parameter>& list)
{
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Parameter& p = list[i];
        if ((p.paramarray || p.assigns) && i + 1 != list.size())
            return std::string(p.paramarray ? "the ParamArray " : "the Assigns parameter ") + p.name +
                   " is not the last parameter";
        for (std::size_t j = 0; j < i; ++j)
            if (SameName(list[j].name, p.name))
                return "two parameters are named " + p.name;
    }
    return {};
}

// A constant after its name: " as TYPE" if written, then " = value".
bool ParseConstant(Cursor& c, Declaration& d, std::string& error)
{
    c.SkipSpaces();
    if (c.Keyword("as") && !ParseType(c, d.result, error))
        return false;
    c.SkipSpaces();
    if (!c.Take('=')) {
        error = "a constant is written \"name = value\"";
        return false;
    }
    c.SkipSpaces();
    std::string value = LiteralText(c, false);
    if (!IsValue(value, false)) {
        error = value.empty() ? "the constant has no value" : "\"" + value + "\" is not a value";
        return false;
    }
    d.value = value;
    return true;
}

// The parameter list, if there is one: "(" parameters separated by "," ")".
bool ParseParameterList(Cursor& c, Declaration& d, std::string& error)
{
    if (!c.Take('('))
        return true;
    d.has_parameter_list = true;
    c.SkipSpaces();
    if (!c.Take(')')) {
        for (;;) {
            Parameter p;
            if (!ParseParameter(c, p, error))
                return false;
            d.parameters.push_back(std::move(p));
            if (c.Take(')'))
                break;
            if (!c.Take(',')) {
                error = "\",\" or \")\" was expected" + Where(c);
                return false;
            }
        }
    }
    error = ListProblem(d.parameters);
    return error.empty();
}

// The result type, if the declaration goes on: " as TYPE" and the end.
bool ParseResult(Cursor& c, Declaration& d, std::string& error)
{
    if (c.AtEnd())
        return true;
    if (!c.SkipSpaces() || !c.Keyword("as")) {
        error = "\" as TYPE\" or the end was expected" + Where(c);
        return false;
    }
    if (!ParseType(c, d.result, error))
        return false;
    c.SkipSpaces();
    if (!c.AtEnd()) {
        error = "unexpected text after the result type" + Where(c);
        return false;
    }
    return true;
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
    const bool parsed = kind == DeclarationKind::Constant
                            ? ParseConstant(c, d, out.error)
                            : ParseParameterList(c, d, out.error) && ParseResult(c, d, out.error);
    if (parsed)
        out.declaration = std::move(d);
    return out;
}

} // namespace plugin_host
