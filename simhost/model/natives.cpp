// The native exceptions an entry point can be made to throw.
#include <new>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "host_model.h"

namespace plugin_host {

namespace {

// Indexed by the value of Native, so the order here must follow the enumerators. A name too many
// does not compile; one too few would leave a null pointer at the end.
const char* const kNativeNames[kNativeCount] = {
    "bad_alloc", "range_error", "out_of_range", "overflow_error", "underflow_error", "length_error",
    "invalid_argument", "logic_error", "runtime_error", "bad_cast", "DerivedError", "int",
};

} // namespace

const char* NativeName(Native kind)
{
    // A negative value turns into a very large index, so this one comparison catches values off
    // either end.
    const auto i = static_cast<std::size_t>(kind);
    return i < std::size(kNativeNames) ? kNativeNames[i] : "?";
}

// The text a handler should find in what() after ThrowNative(kind). The texts of bad_alloc and
// bad_cast differ between C++ libraries, so they are read from a fresh object; range_error gives
// "range_error from the host". A thrown int has no what(), hence the empty text.
std::string WhatOf(Native kind)
{
    switch (kind) {
    case Native::BadAlloc:
        return std::bad_alloc().what();
    case Native::BadCast:
        return std::bad_cast().what();
    case Native::Derived:
        return DerivedError().what();
    case Native::Number:
        return "";
    default:
        return std::string(NativeName(kind)) + " from the host";
    }
}

void ThrowNative(Native kind)
{
    const std::string what = WhatOf(kind);
    switch (kind) {
    case Native::BadAlloc: throw std::bad_alloc();
    case Native::RangeError: throw std::range_error(what);
    case Native::OutOfRange: throw std::out_of_range(what);
    case Native::OverflowError: throw std::overflow_error(what);
    case Native::UnderflowError: throw std::underflow_error(what);
    case Native::LengthError: throw std::length_error(what);
    case Native::InvalidArgument: throw std::invalid_argument(what);
    case Native::LogicError: throw std::logic_error(what);
    case Native::RuntimeError: throw std::runtime_error(what);
    case Native::BadCast: throw std::bad_cast();
    case Native::Derived: throw DerivedError();
    case Native::Number: throw kThrownNumber;
    }
    // Reached only for a value outside the enumerators, so that the function never returns
    // normally.
    throw kThrownNumber;
}

} // namespace plugin_host
