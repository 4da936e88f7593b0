// How the host writes texts, numbers, calls, exceptions and leaks.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "host_model.h"

namespace plugin_host {

// Names of classes and properties, as the host compares them.
bool SameName(std::string_view a, std::string_view b)
{
    // The sizes are compared first because this form of std::equal reads as many characters of b
    // as a has. The casts are needed since tolower is undefined for a negative char, which a byte
    // from 0x80 up is where char is signed.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}


// Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable. Other control bytes become two
// hex digits: a byte of value 1 gives \x01.
std::string Quote(std::string_view bytes)
{
    std::string out = "\"";
    for (unsigned char c : bytes) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
                out += buffer;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string EncodingName(std::uint32_t code)
{
    switch (code) {
    case 0x00000000: return "Mac Roman";
    case 0x00000100: return "UTF-16";
    case 0x00000201: return "ISO Latin-1";
    case 0x00000500: return "Windows Latin-1";
    case 0x00000600: return "US-ASCII";
    case 0x0000FFFF: return "unknown encoding";
    case 0x08000100: return "UTF-8";
    case 0x0C000100: return "UTF-32";
    default: return Hex(code, 8);
    }
}

// The shortest text that reads back as the same number, always with a decimal point.
std::string FormatReal(double value)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value < 0 ? "-Infinity" : "Infinity";
    char buffer[40];
    // Seventeen significant digits bring back any IEEE double, so the loop ends with a text that
    // reads back exactly. For 2019 the precisions 1 to 3 give 2e+03, 2e+03 and 2.02e+03, and 4
    // gives 2019, which then gets its ".0". A text with an exponent is left as it is: 100 stops at
    // 1e+02.
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buffer, sizeof buffer, "%.*g", precision, value);
        if (std::strtod(buffer, nullptr) == value)
            break;
    }
    std::string text = buffer;
    if (text.find_first_of(".eE") == std::string::npos)
        text += ".0";
    return text;
}

// An absent message and an empty one read differently: "(no Message)" against a pair of quotes.
std::string ExceptionText(const RaisedException& e)
{
    std::string text = "raises " + e.class_name;
    text += e.message ? " " + Quote(e.message->bytes) : " (no Message)";
    return text + " (ErrorNumber " + std::to_string(e.error_number) + ")";
}

// Only an unreleased reference is put into words here, from its handle, description and count. The
// other kinds carry their whole sentence in the description.
std::string MisuseText(const Misuse& leak)
{
    switch (leak.kind) {
    case Misuse::Kind::Unreleased:
        return leak.handle + ", " + leak.description + ": " + std::to_string(leak.count) +
               (leak.count == 1 ? " reference" : " references") + " never released";
    case Misuse::Kind::OverReleased:
        return leak.description;
    case Misuse::Kind::UnknownHandle:
        return leak.description;
    case Misuse::Kind::WideInteger:
        return leak.description;
    }
    return leak.description;
}

namespace {

std::string NameAndArguments(const HostCall& call)
{
    std::string text = call.name + "(";
    for (std::size_t i = 0; i < call.args.size(); ++i)
        text += (i == 0 ? "" : ", ") + call.args[i];
    return text + ")";
}

} // namespace

// Leaves the result out, even for a look-up, so the text depends only on what was asked.
std::string CallWithArguments(const HostCall& call)
{
    if (call.kind == HostCall::Kind::Lookup)
        return "lookup " + call.name;
    return NameAndArguments(call);
}

// A look-up shows its result in every case, a call only when it has one.
std::string CallWithResult(const HostCall& call)
{
    if (call.kind == HostCall::Kind::Lookup)
        return "look-up " + call.name + ": " + call.result;
    return NameAndArguments(call) + (call.result.empty() ? "" : " -> " + call.result);
}

} // namespace plugin_host
