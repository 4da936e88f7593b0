// The values of a --call, read as the member's declaration says.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "call_values.h"

namespace plugin_host {

// Turns the texts of --call options into typed values before the calls are made. PrepareCalls
// splits each member at its first dot, and CallOptionsFor looks up the declaration and reads the
// assigned value or the arguments through ValueFor. Once some arguments are given, DefaultValue
// fills in the rest, ending in ValueFor as well. ValueFor reports a bad text by an empty result
// and a reason, which CallOptionsFor turns into a UsageError, while DefaultValue falls back to the
// neutral value.
bool ParseNumber(const std::string& text, double& out)
{
    if (text == "nan" || text == "NaN") {
        out = std::nan("");
        return true;
    }
    // strtod skips leading spaces, and for an empty text it stops at the terminator with 0, which
    // the check below would accept. Both are refused here.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
        return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtod(text.c_str(), &end);
    if (end == nullptr || *end != '\0')
        return false;
    // So 1e999 is refused, while 1e-400 is accepted as a value at or near 0.
    return errno != ERANGE || std::fabs(out) < 1.0; // ERANGE: overflow gives HUGE_VAL, underflow a tiny value
}

// Base 0 lets the text choose: 0x10 is 16, 010 is 8, 10 is 10. On failure out is left as it was.
// An unsigned 64-bit value is passed on by its bit pattern, so 18446744073709551615 leaves as -1.
bool ParseInteger(const std::string& text, int bits, bool is_signed, std::int64_t& out)
{
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
        return false;
    char* end = nullptr;
    errno = 0;
    if (is_signed) {
        const long long v = std::strtoll(text.c_str(), &end, 0);
        if (*end != '\0' || errno == ERANGE)
            return false;
        // For 8 bits this is 127, and the lowest value allowed is -128. 64 bits are set apart
        // because shifting 1LL by 63 would overflow.
        const long long most = bits == 64 ? std::numeric_limits<long long>::max() : (1LL << (bits - 1)) - 1;
        if (v > most || v < -most - 1)
            return false;
        out = v;
        return true;
    }
    // strtoull accepts a minus sign and wraps, which would turn -1 into the largest value.
    if (text[0] == '-')
        return false;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (*end != '\0' || errno == ERANGE)
        return false;
    // For 8 bits the limit is 255. A shift by 64 is undefined, and strtoull has already checked
    // that range.
    if (bits < 64 && v > (1ULL << bits) - 1)
        return false;
    out = static_cast<std::int64_t>(v);
    return true;
}

namespace {

// "a Double", "an Int8", "a UInt32": the host's type names that start with U sound "you".
std::string WithArticle(const std::string& name)
{
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(name.empty() ? 'x' : name[0])));
    return (std::strchr("aeio", c) != nullptr ? "an " : "a ") + name;
}

// An integer type's value: a whole number of its width, or for Currency, which travels as a
// count of ten-thousandths, a number.
std::optional<Value> IntegerValueFor(const std::string& text, const TypeRef& type, std::string& why)
{
    int bits = 0;
    bool is_signed = false;
    IntegerWidth(type.kind, bits, is_signed);
    if (type.kind == TypeKind::Currency) {
        double v = 0;
        if (ParseNumber(text, v) && std::isfinite(v) && std::fabs(v) < 922337203685477.0)
            return Value::Int(static_cast<std::int64_t>(std::llround(v * 10000.0)));
        why = "a currency takes a number within +/-922337203685477";
        return std::nullopt;
    }
    std::int64_t v = 0;
    if (ParseInteger(text, bits, is_signed, v))
        return Value::Int(v);
    why = WithArticle(type.text) + " takes a whole number of " + std::to_string(bits) + " bits" +
          (is_signed ? "" : " without a sign");
    return std::nullopt;
}

// A --arg or --assign read as the type it is for; unset, with `why` filled, when the type
// cannot take it.
std::optional<Value> ValueFor(Module& module, const std::string& text, const TypeRef& type, std::string& why)
{
    const bool nil = text == "nil";
    if (type.array) {
        if (nil)
            return Value::Of(0);
        why = "an array (" + type.text + "()) takes only nil here";
        return std::nullopt;
    }
    switch (ValueKindOf(type.kind)) {
    case ValueKind::Boolean:
        if (text == "true" || text == "false")
            return Value::Bool(text == "true");
        why = "a boolean is true or false";
        return std::nullopt;
    case ValueKind::Int32:
    case ValueKind::Int64:
        return IntegerValueFor(text, type, why);
    case ValueKind::Single:
    case ValueKind::Double: {
        double v = 0;
        if (ParseNumber(text, v) && (type.kind != TypeKind::Single || !std::isfinite(v) || std::fabs(v) <= FLT_MAX))
            return Value::Real(v);
        why = WithArticle(type.text) + " takes a number" + (type.kind == TypeKind::Single ? " a single holds" : "");
        return std::nullopt;
    }
    case ValueKind::Pointer:
    case ValueKind::Reference:
        if (nil)
            return Value::Of(0);
        if (type.kind == TypeKind::String)
            return Value::Of(module.NewString(text));
        why = WithArticle(type.text) + " takes only nil here";
        return std::nullopt;
    case ValueKind::None:
        why = "the member has no type";
        return std::nullopt;
    case ValueKind::Unknown:
        break;
    }
    why = "the host does not know the type " + type.text;
    return std::nullopt;
}

// A parameter's default value as the host passes it: a literal read as its type (a text
// between quotes with "" for a quote, &h, &o and &b integers, &c colours); the neutral value
// for none, and for a default the host cannot evaluate (a constant's or an enumeration's name).
Value DefaultValue(Module& module, const Parameter& p)
{
    if (!p.default_value || p.paramarray)
        return Value{};
    std::string text = *p.default_value;
    // A quoted literal is handled before the lowercasing below, so its letters keep their case.
    // The loop leaves out the outer quotes: "a""b" gives a, then one quote with its twin skipped,
    // then b.
    if (text.size() >= 2 && text.front() == '"' && p.type.kind == TypeKind::String && !p.type.array) {
        std::string unquoted;
        for (std::size_t i = 1; i + 1 < text.size(); ++i) {
            unquoted += text[i];
            if (text[i] == '"')
                ++i; // "" stands for one quote
        }
        return Value::Of(module.NewString(unquoted));
    }
    // ValueFor would take the name itself as the text of the string, so it must not get that far.
    if (p.type.kind == TypeKind::String && text != "nil" && text != "Nil")
        return Value{}; // a constant's name: not the host's to evaluate
    // ValueFor knows true, false and nil in lower case only, and the prefixes below are compared
    // in lower case too.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool negative = !text.empty() && text[0] == '-';
    const std::string digits = text.substr(negative ? 1 : 0);
    if (digits.size() > 2 && digits[0] == '&') {
        const int base = digits[1] == 'h' || digits[1] == 'c' ? 16 : digits[1] == 'o' ? 8 : digits[1] == 'b' ? 2 : 0;
        if (base == 0)
            return Value{};
        char* end = nullptr;
        const unsigned long long v = std::strtoull(digits.c_str() + 2, &end, base);
        if (*end != '\0')
            return Value{};
        // Rewritten in decimal so that ValueFor applies the type's own range check: &hFF becomes
        // 255, and -&h10 becomes -16.
        text = std::to_string(v);
        if (negative)
            text = "-" + text;
    }
    std::string why;
    // The reason is dropped on purpose: a default that cannot be read, such as an enumeration's
    // name, becomes the neutral value and not an error.
    return ValueFor(module, text, p.type, why).value_or(Value{});
}

std::string Plural(std::size_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

CallOptions CallOptionsFor(Module& module, const Options::Call& call, const Member& member)
{
    const Declaration& d = member.parsed;
    const std::string what = "--call " + call.target;
    CallOptions options;
    options.first_word = call.first_word;
    if (call.assign) {
        if (!member.assignable)
            throw UsageError{what + ": cannot assign \"" + *call.assign + "\": " + call.target + " has no setter"};
        std::string why;
        std::optional<Value> v = ValueFor(module, *call.assign, d.result, why);
        if (!v)
            throw UsageError{what + ": cannot assign \"" + *call.assign + "\": " + why};
        options.assign = *v;
        return options;
    }
    if (call.args.empty())
        return options; // every parameter neutral, as --call-all passes them
    const Arity arity = ArityOf(d);
    const std::size_t n = call.args.size();
    if (n < arity.required || (arity.most && n > *arity.most)) {
        const std::string wanted = !arity.most                    ? "at least " + std::to_string(arity.required)
                                   : *arity.most == arity.required ? std::to_string(arity.required)
                                                                   : std::to_string(arity.required) + " to " +
                                                                         std::to_string(*arity.most);
        throw UsageError{what + ": " + Plural(n, "value", "values") + " given, the declaration takes " + wanted};
    }
    for (std::size_t i = 0; i < n; ++i) {
        const Parameter& p = d.parameters[std::min(i, d.parameters.size() - 1)];
        if (p.paramarray)
            throw UsageError{what + ": the host passes the ParamArray " + p.name +
                             " as an empty array; it takes no --arg"};
        std::string why;
        std::optional<Value> v = ValueFor(module, call.args[i], p.type, why);
        if (!v)
            throw UsageError{what + ": parameter " + p.name + " cannot be \"" + call.args[i] + "\": " + why};
        options.arguments.push_back(*v);
    }
    // The parameters left out get their default values, as the compiler fills them in.
    for (std::size_t i = n; i < d.parameters.size(); ++i)
        options.arguments.push_back(DefaultValue(module, d.parameters[i]));
    return options;
}

std::vector<PreparedCall> PrepareCalls(Module& module, const std::vector<Options::Call>& calls)
{
    std::vector<PreparedCall> prepared;
    for (const Options::Call& call : calls) {
        const std::string& target = call.target;
        const std::size_t dot = target.find('.');
        if (dot == std::string::npos || dot == 0 || dot + 1 == target.size())
            throw UsageError{"--call takes \"CLASS.DECLARATION\", not \"" + target + "\""};
        PreparedCall p;
        try {
            p.member = module.Find(target.substr(0, dot), target.substr(dot + 1));
            p.options = CallOptionsFor(module, call, p.member);
        } catch (const AmbiguousName& e) { // each member it names, as a --call that names it alone
            std::string text = "--call " + target + " names " + std::to_string(e.declarations.size()) +
                               " members; give one of these:";
            for (const std::string& d : e.declarations)
                text += "\n  --call \"" + target.substr(0, dot) + "." + d + "\"";
            throw UsageError{text};
        } catch (const HostError& e) { // a member the module does not have: the command line's fault
            throw UsageError{"--call " + target + ": " + e.what()};
        }
        prepared.push_back(std::move(p));
    }
    return prepared;
}

} // namespace plugin_host
