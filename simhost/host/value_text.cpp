// How the host shows the value a member gave, as the reference and the report show it.
#include <cmath>
#include <cstdio>

#include "session.h"

namespace plugin_host {

// Turns the raw result of a call into display text, choosing the form by value kind and refining
// it by declared type. Integers pass through IntegerOf first, which cuts the raw bits to the
// declared width and gives both an unsigned and a signed reading. ValueText then picks one of the
// two by signedness and treats Currency as a scaled decimal.
IntegerResult IntegerOf(const CallResult& r)
{
    int bits = 64;
    IntegerResult n;
    IntegerWidth(r.result_type.kind, bits, n.is_signed);
    // 64 needs its own case, since shifting a 64-bit value by 64 is undefined.
    const std::uint64_t mask = bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
    n.value = r.bits & mask;
    const std::uint64_t sign = std::uint64_t{1} << (bits - 1);
    // Sign extension by wrapping arithmetic: for 8 bits and value 255, 255 ^ 128 is 127, and 127 -
    // 128 is -1; for 5 it gives 133 - 128, which is 5.
    n.number = static_cast<std::int64_t>((n.value ^ sign) - sign);
    return n;
}

std::string ValueText(const CallResult& r)
{
    // Tested before the kind, because a call that was not made has no value to show.
    if (!r.error.empty())
        return "not called: " + r.error;
    switch (r.kind) {
    case ValueKind::None:
        return "nothing";
    case ValueKind::Reference:
        // The host reads a string that is not there as the empty string: a string is never nil.
        if (r.handle == 0)
            return r.result_type.kind == TypeKind::String && !r.result_type.array ? "\"\"" : "nil";
        // The upper bound is the last index, so 2 means 3 elements and -1 means none.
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
    case ValueKind::Boolean:
        return r.bits != 0 ? "true" : "false";
    case ValueKind::Int32:
    case ValueKind::Int64: {
        const IntegerResult n = IntegerOf(r);
        if (!n.is_signed)
            return std::to_string(n.value);
        const std::int64_t number = n.number;
        // The magnitude is negated as an unsigned number, so the lowest 64-bit value does not
        // overflow.
        if (r.result_type.kind == TypeKind::Currency) {
            // Ten-thousandths, shown as the decimal they stand for: "-1.5", "0.0001", "0".
            const std::uint64_t magnitude = number < 0 ? 0 - static_cast<std::uint64_t>(number) : static_cast<std::uint64_t>(number);
            // Adding 10000 keeps leading zeros: a magnitude of 1 gives "10001", then "0001". For
            // -15000 the fraction "5000" is trimmed to "5", giving "-1.5".
            std::string fraction = std::to_string(10000 + magnitude % 10000).substr(1);
            while (!fraction.empty() && fraction.back() == '0')
                fraction.pop_back();
            return (number < 0 ? "-" : "") + std::to_string(magnitude / 10000) + (fraction.empty() ? "" : "." + fraction);
        }
        return std::to_string(number);
    }
    case ValueKind::Single:
    case ValueKind::Double:
        return FormatReal(r.real);
    case ValueKind::Pointer:
        return r.handle == 0 ? "nil" : Hex(r.handle);
    case ValueKind::Unknown:
        break;
    }
    return "?";
}

} // namespace plugin_host
