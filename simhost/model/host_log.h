// What the host records: each look-up and call, the strings and exceptions it saw, the
// references the module misused, and their texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plugin_host {

// One resolver look-up or one call of a host function, in the order they happened.
struct HostCall {
    enum class Kind { Lookup, Call };
    Kind kind = Kind::Call;
    std::string name;
    // Call: the arguments as text. Handles read "s3" (string), "o2" (object), "a1" (array),
    // "nil" for 0, or "?0x1234" for a value the host never gave out; texts are quoted with
    // C escapes; numbers are decimal, encodings hexadecimal (0x08000100).
    std::vector<std::string> args;
    // Lookup: "found" or "null". Call: the result in the same notation; empty for none;
    // "throws bad_alloc" (and the like) for a call made to throw.
    std::string result;
};

// The call log's entries as text, written in one place (host_text.cpp).
// "REALSetStringEncoding(s1, 0x08000100)" or "lookup REALBuildString"; a result is not shown.
std::string CallWithArguments(const HostCall& call);
// "REALBuildString(\"a\", 1) -> s1" or "look-up REALBuildString: found".
std::string CallWithResult(const HostCall& call);

struct StringValue {
    std::string bytes;
    std::optional<std::uint32_t> encoding; // unset: the string has no encoding yet
};

struct RaisedException {
    std::string class_name;
    std::optional<StringValue> message; // unset: Message was never set or set to nil
    std::int32_t error_number = 0;
};

// What the module did wrong with what the host gave it: a reference it took and never gave
// back (a leak), one it gave back once too often, a value the host never gave out, or an
// integer wider than the host keeps.
struct Misuse {
    enum class Kind {
        Unreleased,   // the module still holds `count` references
        OverReleased, // the module released `count` times more than it held
        UnknownHandle, // the module used a value the host never gave out, or a released one
        WideInteger    // an integer argument beyond the 32 bits the host keeps of it
    };
    Kind kind = Kind::Unreleased;
    std::string handle;      // "s3", "o2", "a1", or the raw value
    std::string description; // what it is: a string and its text, an instance and its class
    int count = 0;
};

// A text argument as the call log shows it: quoted, its first 200 bytes read; a count the
// host refuses is not read at all.
std::string ShownBytes(const void* data, std::int64_t count);

// Names of classes and properties, as the host compares them: without regard to ASCII case.
bool SameName(std::string_view a, std::string_view b);

// Text helpers shared by the host, the CLI and the tests.
std::string Quote(std::string_view bytes);    // a C-escaped, double-quoted text
std::string EncodingName(std::uint32_t code); // "UTF-8", "UTF-16", ..., or "0x00000202"
std::string FormatReal(double value);         // "0.0", "1.5", "2019.0": reads back the same
std::string ExceptionText(const RaisedException& e); // raises NilObjectException "device is nil" (ErrorNumber 0)
std::string MisuseText(const Misuse& leak);

} // namespace plugin_host
