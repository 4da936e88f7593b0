// How the host writes values, exceptions and leaks as text.
#include <cmath>
#include <cstdio>

#include "session.h"

namespace plugin_host {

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

std::string Hex(std::uint64_t value, int digits)
{
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return buffer;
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
    if (r.result_type.array || (r.result_type.kind >= TypeKind::String && r.result_type.kind <= TypeKind::OtherClass)) {
        if (r.handle == 0)
            return "nil";
        if (r.array_upper_bound)
            return *r.array_upper_bound < 0
                       ? "an empty array (upper bound " + std::to_string(*r.array_upper_bound) + ")"
                       : "an array of " + std::to_string(*r.array_upper_bound + 1) + " elements (upper bound " +
                             std::to_string(*r.array_upper_bound) + ")";
        if (r.string)
            return Quote(r.string->bytes);
        if (r.object_class)
            return "an instance of " + *r.object_class;
        return "an object (" + Hex(r.handle) + ")";
    }
    switch (r.result_type.kind) {
    case TypeKind::Boolean:
        return r.bits != 0 ? "true" : "false";
    case TypeKind::Integer:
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

std::string ExceptionText(const RaisedException& e)
{
    std::string text = "raises " + e.class_name;
    text += e.message ? " " + Quote(e.message->bytes) : " (no Message)";
    return text + " (ErrorNumber " + std::to_string(e.error_number) + ")";
}

std::string LeakText(const Leak& leak)
{
    switch (leak.kind) {
    case Leak::Kind::Unreleased:
        return leak.handle + ", " + leak.description + ": " + std::to_string(leak.count) +
               (leak.count == 1 ? " reference" : " references") + " never released";
    case Leak::Kind::OverReleased:
        return leak.description;
    case Leak::Kind::UnknownHandle:
        return leak.description;
    }
    return leak.description;
}

} // namespace plugin_host
