/*
 * Plays the host in-process: Resolve turns a name into the address of a plain function, and that
 * function works on FakeHost::current, so a FakeHost must exist before an entry point is called.
 * An entry point first passes through Enter, which logs the call and may throw or order a zero
 * result. It then looks up its handles with StringOf or ObjectOf, which note misuse and carry on.
 * Handles are the addresses of String and Object records, which the host keeps until its own end
 * even when their counts reach zero, so late uses can still be named. Tests read the outcome back
 * from the log, the raises and the remaining module references.
 */
#include "support/fake_host.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <ostream>
#include <stdexcept>
#include <typeinfo>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <locale>
#else
#include <cerrno>
#include <iconv.h>
#endif

#include "frame/globals.h"
#include "frame/host_api.h"
#include "frame/memory.h"
#include "frame/report.h"

namespace fakehost {

namespace {

constexpr TextEncoding kUTF16 = 0x00000100;
constexpr TextEncoding kASCII = 0x00000600;
constexpr TextEncoding kUTF8 = 0x08000100;
constexpr TextEncoding kUTF32 = 0x0C000100;

// Building a std::string from a null pointer is undefined, so null is logged as the word null.
// Callers that must tell a null name from that text test the pointer itself.
std::string Quote(const char* text)
{
    return text != nullptr ? std::string(text) : std::string("null");
}

#if defined(_WIN32)
// An odd byte count cannot be whole UTF-16 units and is refused. Empty input is answered early
// because WideCharToMultiByte treats a length of 0 as an error.
std::optional<std::string> Utf16ToUtf8(const std::string& bytes)
{
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    if (bytes.empty())
        return std::string();
    std::wstring units(bytes.size() / 2, L'\0');
    std::memcpy(units.data(), bytes.data(), bytes.size());
    const int length = static_cast<int>(units.size());
    // The first call has no output buffer and only returns the number of bytes needed.
    // WC_ERR_INVALID_CHARS makes an unpaired surrogate fail with 0 instead of becoming a
    // replacement character. As the length is passed explicitly, no terminator is counted.
    const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, units.data(), length, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return std::nullopt;
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, units.data(), length, out.data(), size, nullptr, nullptr);
    return out;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
// The destructor of std::codecvt is protected, so a facet can be a local variable only through a
// derived class with a public one.
struct Utf32Facet : std::codecvt<char32_t, char, std::mbstate_t> {
    ~Utf32Facet() override = default;
};

std::optional<std::string> Utf32ToUtf8(const std::string& bytes)
{
    if (bytes.size() % 4 != 0)
        return std::nullopt;
    if (bytes.empty())
        return std::string();
    std::u32string points(bytes.size() / 4, U'\0');
    std::memcpy(points.data(), bytes.data(), bytes.size());
    Utf32Facet facet;
    std::mbstate_t state{};
    // UTF-8 needs at most four bytes for a code point, so three points get 12 bytes and the output
    // cannot run out of room. The unused tail is cut off after the conversion.
    std::string out(points.size() * 4, '\0');
    const char32_t* next = nullptr;
    char* end = nullptr;
    const auto result = facet.out(state, points.data(), points.data() + points.size(), next, out.data(),
                                  out.data() + out.size(), end);
    // Anything but ok, such as an invalid code point, counts as a failed conversion, and no
    // partial text is returned.
    if (result != std::codecvt_base::ok)
        return std::nullopt;
    out.resize(static_cast<std::size_t>(end - out.data()));
    return out;
}
#pragma GCC diagnostic pop
#else
// Gives nullopt both when iconv does not know the encoding and when the input is malformed or ends
// inside a character.
std::optional<std::string> Iconv(const std::string& bytes, const char* from)
{
    iconv_t cd = iconv_open("UTF-8", from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    std::string in = bytes;
    // Twice the input plus four is enough for both sources: a 2-byte UTF-16 unit becomes at most 3
    // bytes and has room for 8, and a 4-byte UTF-32 unit becomes at most 4. The extra four bytes
    // also keep the buffer from being empty for empty input.
    std::string out(bytes.size() * 2 + 4, '\0');
    char* inPtr = in.data();
    std::size_t inLeft = in.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    const std::size_t done = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    // The descriptor is closed before the result is tested, so a failed conversion does not leak
    // it.
    iconv_close(cd);
    if (done == static_cast<std::size_t>(-1))
        return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

// With the byte order in the name, iconv does not look for a byte order mark to decide it.
std::optional<std::string> Utf16ToUtf8(const std::string& bytes) { return Iconv(bytes, "UTF-16LE"); }
std::optional<std::string> Utf32ToUtf8(const std::string& bytes) { return Iconv(bytes, "UTF-32LE"); }
#endif

// What REALConvertString makes of bytes; nullopt when this host cannot convert them.
std::optional<std::string> Convert(const String& source, TextEncoding target)
{
    // Equal encodings copy the bytes without checking them, even for codes the switch below does
    // not know. Otherwise UTF-8 is the only target served.
    if (source.encoding == target)
        return source.bytes;
    if (target != kUTF8)
        return std::nullopt;
    switch (source.encoding) {
    // ASCII text is already valid UTF-8, so the bytes stay as they are. A string with encoding 0,
    // as BuildString makes it, falls to the default and cannot be converted to UTF-8.
    case kASCII:
        return source.bytes;
    case kUTF16:
        return Utf16ToUtf8(source.bytes);
    case kUTF32:
        return Utf32ToUtf8(source.bytes);
    default:
        return std::nullopt;
    }
}

// --- the entry points, each a plain function as the host has them

FakeHost& Host()
{
    // There is no null test here: an entry point called after the last FakeHost is gone would
    // dereference null.
    return *FakeHost::current;
}

// The count is logged before it is checked, so refused calls show in the log too. Null data gives
// null even with a count of 0, while non-null data with a count of 0 gives an empty string. The
// new string has encoding 0.
HostString BuildString(const void* data, std::int32_t count)
{
    if (!Host().Enter("REALBuildString", std::to_string(count)))
        return nullptr;
    if (data == nullptr || count < 0)
        return nullptr;
    return Host().NewString(std::string(static_cast<const char*>(data), static_cast<std::size_t>(count)), 0);
}

HostString BuildStringWithEncoding(const void* data, std::int32_t count, TextEncoding encoding)
{
    if (!Host().Enter("REALBuildStringWithEncoding", std::to_string(count) + ", " + Hex(encoding)))
        return nullptr;
    if (data == nullptr || count < 0)
        return nullptr;
    // The explicit length keeps zero bytes inside the data; nothing is read up to a terminator.
    return Host().NewString(std::string(static_cast<const char*>(data), static_cast<std::size_t>(count)), encoding);
}

// The result is a new string with its own module reference, even when the encoding does not
// change. The source keeps its reference, so after converting s1 into s2 the module has both to
// release.
HostString ConvertString(HostString string, TextEncoding encoding)
{
    if (!Host().Enter("REALConvertString", Host().Name(string) + ", " + Hex(encoding)))
        return nullptr;
    String* source = Host().StringOf(string, "REALConvertString");
    if (source == nullptr)
        return nullptr;
    std::optional<std::string> converted = Convert(*source, encoding);
    if (!converted)
        return nullptr;
    return Host().NewString(std::move(*converted), encoding);
}

// Changes only the label of the existing record; the bytes stay, and whoever else holds the same
// handle sees the new encoding.
void SetStringEncoding(HostString string, TextEncoding encoding)
{
    if (!Host().Enter("REALSetStringEncoding", Host().Name(string) + ", " + Hex(encoding)))
        return;
    if (String* s = Host().StringOf(string, "REALSetStringEncoding"))
        s->encoding = encoding;
}

// Gives up one module reference and leaves host references alone. A null handle is not ignored:
// StringOf records it as an unknown string.
void UnlockString(HostString string)
{
    if (!Host().Enter("REALUnlockString", Host().Name(string)))
        return;
    if (String* s = Host().StringOf(string, "REALUnlockString"))
        Host().ReleaseString(s, true);
}

void UnlockObject(HostObject object)
{
    if (!Host().Enter("REALUnlockObject", Host().Name(object)))
        return;
    if (Object* o = Host().ObjectOf(object, "REALUnlockObject"))
        Host().ReleaseObject(o, true);
}

// Returns normally to the caller instead of throwing. The module's own reference is untouched by
// the raise, so the module still has to unlock the object.
void RaiseException(HostObject object)
{
    if (!Host().Enter("RuntimeRaiseException", Host().Name(object)))
        return;
    if (Object* o = Host().ObjectOf(object, "RuntimeRaiseException")) {
        ++o->hostRefs; // the host keeps the exception until the routine returns
        Host().NoteRaise(o);
    }
}

// Accepts only the property Message on an object that is not an array. A null value is allowed: it
// clears the message and counts as success. The module keeps its own reference to the value and
// must still release it.
std::int32_t SetString(HostObject object, const char* property, HostString value)
{
    const std::string entry = "REALSetPropValueString";
    // A zero ordered through GiveZero returns here directly, so an answer set with SetterAnswer
    // does not apply and the property is not touched.
    if (!Host().Enter(entry, Host().Name(object) + ", " + Quote(property) + ", " + Host().Name(value)))
        return 0;
    Object* o = Host().ObjectOf(object, entry.c_str());
    if (o == nullptr || property == nullptr || std::strcmp(property, "Message") != 0 || o->className == "Array")
        return Host().SetterResult(entry, 0);
    String* s = nullptr;
    if (value != nullptr && (s = Host().StringOf(value, entry.c_str())) == nullptr)
        return Host().SetterResult(entry, 0);
    // The new value is counted before the old one is dropped. When the same string is set again
    // its host count goes 1, 2, 1 and does not pass through 0.
    if (s != nullptr)
        ++s->hostRefs;
    if (o->message != nullptr)
        Host().ReleaseString(o->message, false);
    o->message = s;
    return Host().SetterResult(entry, 1);
}

// Shared body of the two integer setters. The entry name passed in selects the log text and the
// behaviour, so a test can make one of them fail while the other still works.
std::int32_t SetInteger(const std::string& entry, HostObject object, const char* property, std::int32_t value)
{
    if (!Host().Enter(entry, Host().Name(object) + ", " + Quote(property) + ", " + std::to_string(value)))
        return 0;
    Object* o = Host().ObjectOf(object, entry.c_str());
    if (o == nullptr || property == nullptr || std::strcmp(property, "ErrorNumber") != 0 || o->className == "Array")
        return Host().SetterResult(entry, 0);
    o->errorNumber = value;
    return Host().SetterResult(entry, 1);
}

std::int32_t SetInteger(HostObject object, const char* property, std::int32_t value)
{
    return SetInteger("REALSetPropValueInteger", object, property, value);
}

std::int32_t SetInt(HostObject object, const char* property, std::int32_t value)
{
    return SetInteger("REALSetPropValueInt", object, property, value);
}

// An array is an ordinary object record with the class name Array, counted and released like the
// others. The bounds are stored as given, without a range check.
HostArray CreateArray(std::int32_t elementType, std::int32_t upperBound)
{
    if (!Host().Enter("RuntimeArrayCreateSingleDimBoundedArray",
                      std::to_string(elementType) + ", " + std::to_string(upperBound)))
        return nullptr;
    HostObject array = Host().NewObject("Array");
    Object* o = Host().ObjectOf(array, "RuntimeArrayCreateSingleDimBoundedArray");
    o->elementType = elementType;
    o->upperBound = upperBound;
    return array;
}

// A class outside creatable gives null, which lets a test simulate a host that cannot make a
// certain exception.
HostObject NewInstance(const char* className)
{
    if (!Host().Enter("PluginNewInstance", Quote(className)))
        return nullptr;
    if (className == nullptr || Host().creatable.count(className) == 0)
        return nullptr;
    return Host().NewObject(className);
}

// The logged number is the position the record would take, so the first call logs #1. A call that
// Enter refuses stores nothing, and the next call logs the same number again. The pointer itself
// is kept, so later changes to the record are visible through it.
void RegisterClass(ClassDefinition* record)
{
    const std::string index = "#" + std::to_string(Host().registered.size() + 1);
    if (!Host().Enter("PluginRegisterClass", index))
        return;
    Host().registered.push_back(record);
}

double GetRBVersion()
{
    if (!Host().Enter("REALGetRBVersion", ""))
        return 0.0;
    // Without a version the resolver gives no address for this name, but an address obtained
    // earlier can still be called and then answers 0.0.
    return Host().version.value_or(0.0);
}

void RegisterPluginVersion(std::int32_t version)
{
    if (!Host().Enter("RegisterPluginVersion", std::to_string(version)))
        return;
    Host().pluginVersions.push_back(version);
}

struct EntryAddress {
    const char* name;
    void* address;
};

// Drops the function's type so that all entry points fit one table. The caller must cast back to
// the exact signature before calling.
template <typename F>
void* Address(F* function)
{
    return reinterpret_cast<void*>(function);
}

// Resolve searches this table by exact name, so a new entry point needs a row here to be found.
// SetInteger is overloaded, and its row spells out the function type to pick the three-argument
// form.
const EntryAddress kEntries[] = {
    {"PluginRegisterClass", Address(&RegisterClass)},
    {"REALBuildString", Address(&BuildString)},
    {"REALBuildStringWithEncoding", Address(&BuildStringWithEncoding)},
    {"REALConvertString", Address(&ConvertString)},
    {"REALSetStringEncoding", Address(&SetStringEncoding)},
    {"REALUnlockString", Address(&UnlockString)},
    {"REALUnlockObject", Address(&UnlockObject)},
    {"RuntimeRaiseException", Address(&RaiseException)},
    {"REALSetPropValueString", Address(&SetString)},
    {"REALSetPropValueInteger", Address<std::int32_t(HostObject, const char*, std::int32_t)>(&SetInteger)},
    {"REALSetPropValueInt", Address(&SetInt)},
    {"RuntimeArrayCreateSingleDimBoundedArray", Address(&CreateArray)},
    {"PluginNewInstance", Address(&NewInstance)},
    {"REALGetRBVersion", Address(&GetRBVersion)},
    {"RegisterPluginVersion", Address(&RegisterPluginVersion)},
};

// The hook is a plain function without an object, so it finds its host through current. The text
// is copied, so the caller may reuse its buffer.
void CaptureLine(const char* line)
{
    if (FakeHost::current != nullptr)
        FakeHost::current->lines.emplace_back(line);
}

} // namespace

FakeHost* FakeHost::current = nullptr;

// Each FakeHost starts with its own copy of this set in creatable, so a test can remove a class
// without affecting other hosts.
const std::set<std::string> FakeHost::kExceptionClasses = {
    "RuntimeException",   "OutOfMemoryException", "OutOfBoundsException",
    "IllegalCastException", "NilObjectException", "UnsupportedOperationException",
};

std::string Hex(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

// The texts of bad_alloc and bad_cast belong to the standard library and differ between
// implementations, so they are asked from an instance. The default builds a text such as
// "range_error from the fake host", the same one ThrowNative passes on.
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
        return std::string(NameOf(kind)) + " from the fake host";
    }
}

const char* NameOf(Native kind)
{
    switch (kind) {
    case Native::BadAlloc: return "bad_alloc";
    case Native::RangeError: return "range_error";
    case Native::OutOfRange: return "out_of_range";
    case Native::OverflowError: return "overflow_error";
    case Native::UnderflowError: return "underflow_error";
    case Native::LengthError: return "length_error";
    case Native::InvalidArgument: return "invalid_argument";
    case Native::LogicError: return "logic_error";
    case Native::RuntimeError: return "runtime_error";
    case Native::BadCast: return "bad_cast";
    case Native::Derived: return "DerivedError";
    case Native::Number: return "int";
    }
    // Reached only by a value outside the enumeration.
    return "?";
}

// Each case throws the concrete type, so that a handler for exactly that class, or for one of its
// bases, is the one exercised.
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
    // The function is declared noreturn, so even a value outside the enumeration must end in a
    // throw.
    throw kThrownNumber;
}

void PrintTo(const Raise& raise, std::ostream* out)
{
    *out << raise.className << "{Message " << (raise.message ? "\"" + *raise.message + "\"" : std::string("0"))
         << " (" << Hex(raise.messageEncoding) << "), ErrorNumber " << raise.errorNumber << "}";
}

// The previous host and hook are saved before the body replaces them, which allows hosts to nest.
// They must be destroyed in reverse order of creation, or current would be set back to a host that
// no longer exists.
FakeHost::FakeHost() : previous_(current), previousHook_(gDebugLineHook)
{
    current = this;
    gDebugLineHook = &CaptureLine;
}

FakeHost::~FakeHost()
{
    current = previous_;
    gDebugLineHook = previousHook_;
}

void FakeHost::GiveZero(const std::string& entry) { behaviour_[entry].giveZero = true; }

// The call count restarts here, so onCall counts from this moment: with 2 the next call passes,
// the one after throws and the third passes again. An entry has one planned exception, and a later
// Throw replaces it.
void FakeHost::Throw(const std::string& entry, Native kind, int onCall)
{
    Behaviour& b = behaviour_[entry];
    b.raise = kind;
    b.onCall = onCall;
    b.calls = 0;
}

void FakeHost::SetterAnswer(const std::string& entry, std::int32_t answer) { behaviour_[entry].setterAnswer = answer; }

void FakeHost::NullOnFirstLookup(const std::string& entry) { behaviour_[entry].nullOnFirstLookup = true; }

// The look-up is logged before anything is decided, so refused names are counted as well. The
// missing set comes first, then the absent version, then the one-time null, and last the table; a
// name not in the table gives null.
void* FakeHost::Resolve(const char* name)
{
    const std::string text = Quote(name);
    log.push_back("lookup " + text);
    if (name == nullptr || missing.count(text) != 0)
        return nullptr;
    if (text == "REALGetRBVersion" && !version)
        return nullptr;
    auto b = behaviour_.find(text);
    if (b != behaviour_.end() && b->second.nullOnFirstLookup && !b->second.looked) {
        // The mark is set before null is returned, so the one-time refusal is used up and the next
        // look-up reaches the table.
        b->second.looked = true;
        return nullptr;
    }
    for (const EntryAddress& entry : kEntries)
        if (text == entry.name)
            return entry.address;
    return nullptr;
}

// Logging comes first, so a call that throws still appears in the log. A planned exception takes
// precedence over giveZero. Calls are counted only for entries that have a behaviour.
bool FakeHost::Enter(const std::string& entry, const std::string& arguments)
{
    log.push_back(entry + "(" + arguments + ")");
    auto found = behaviour_.find(entry);
    if (found == behaviour_.end())
        return true;
    Behaviour& b = found->second;
    ++b.calls;
    if (b.raise && (b.onCall == 0 || b.onCall == b.calls))
        ThrowNative(*b.raise);
    return !b.giveZero;
}

// Replaces just the answer: a setter that succeeded has already stored its value, so a test can
// have the property changed and 0 reported.
std::int32_t FakeHost::SetterResult(const std::string& entry, std::int32_t normal) const
{
    auto found = behaviour_.find(entry);
    if (found != behaviour_.end() && found->second.setterAnswer)
        return *found->second.setterAnswer;
    return normal;
}

std::vector<std::string> FakeHost::Lookups() const
{
    std::vector<std::string> out;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. The prefix is 7 characters long, so substr(7) leaves the bare name.
    for (const std::string& entry : log)
        if (entry.rfind("lookup ", 0) == 0)
            out.push_back(entry.substr(7));
    return out;
}

std::vector<std::string> FakeHost::Calls() const
{
    std::vector<std::string> out;
    for (const std::string& entry : log)
        if (entry.rfind("lookup ", 0) != 0)
            out.push_back(entry);
    return out;
}

std::vector<std::string> FakeHost::CallNames() const
{
    std::vector<std::string> out;
    for (const std::string& call : Calls())
        out.push_back(call.substr(0, call.find('(')));
    return out;
}

int FakeHost::LookupsOf(const std::string& name) const
{
    const std::vector<std::string> all = Lookups();
    return static_cast<int>(std::count(all.begin(), all.end(), name));
}

int FakeHost::CallsOf(const std::string& name) const
{
    const std::vector<std::string> all = CallNames();
    return static_cast<int>(std::count(all.begin(), all.end(), name));
}

// Reads the objects as they are now, not as they were when raised, so a property set after the
// raise shows here. An object raised twice appears twice. The reference taken by the raise keeps
// the message attached after the module has unlocked the exception.
std::vector<Raise> FakeHost::Raises() const
{
    std::vector<Raise> out;
    for (const Object* o : raised_) {
        Raise r{o->className, std::nullopt, 0, o->errorNumber};
        if (o->message != nullptr) {
            r.message = o->message->bytes;
            r.messageEncoding = o->message->encoding;
        }
        out.push_back(r);
    }
    return out;
}

// Looks at module references only; what the host holds for a property or a raise is not a leak.
std::vector<std::string> FakeHost::Leaks() const
{
    std::vector<std::string> out;
    for (const auto& s : strings_)
        if (s->moduleRefs > 0)
            out.push_back("string " + Name(reinterpret_cast<HostString>(s.get())) + " \"" + s->bytes + "\" held " +
                          std::to_string(s->moduleRefs) + " time(s)");
    for (const auto& o : objects_)
        if (o->moduleRefs > 0)
            out.push_back("object " + Name(reinterpret_cast<HostObject>(o.get())) + " " + o->className + " held " +
                          std::to_string(o->moduleRefs) + " time(s)");
    return out;
}

// Compares addresses and does not dereference the handle, so a stale or invented one simply finds
// nothing. Released strings are still found, since their records stay in the list.
const String* FakeHost::Find(HostString string) const
{
    for (const auto& s : strings_)
        if (reinterpret_cast<HostString>(s.get()) == string)
            return s.get();
    return nullptr;
}

const Object* FakeHost::Find(HostObject object) const
{
    for (const auto& o : objects_)
        if (reinterpret_cast<HostObject>(o.get()) == object)
            return o.get();
    return nullptr;
}

const String& FakeHost::StringNumbered(int id) const
{
    // Ids start at 1 and follow the order of creation, so id 1 is index 0. An id outside the range
    // makes at() throw std::out_of_range.
    return *strings_.at(static_cast<std::size_t>(id - 1));
}

std::string FakeHost::Bytes(HostString string) const
{
    const String* s = Find(string);
    return s != nullptr ? s->bytes : std::string();
}

TextEncoding FakeHost::EncodingOf(HostString string) const
{
    const String* s = Find(string);
    return s != nullptr ? s->encoding : 0;
}

HostString FakeHost::MakeString(const std::string& bytes, TextEncoding encoding)
{
    return NewString(bytes, encoding);
}

// Moves a reference from one side to the other: the total does not change, so the object's message
// stays attached, and Leaks no longer counts this reference.
void FakeHost::TakeOver(HostObject object)
{
    if (Object* o = ObjectOf(object, "TakeOver")) {
        --o->moduleRefs;
        ++o->hostRefs;
    }
}

// Returns null only for an unknown handle. A released string is recorded in misuse but still
// returned, so the entry point goes on; a test has to check misuse to notice.
String* FakeHost::StringOf(HostString string, const char* use)
{
    String* s = const_cast<String*>(Find(string));
    if (s == nullptr)
        misuse.push_back(std::string(use) + ": unknown string " + Name(string));
    else if (s->moduleRefs + s->hostRefs == 0)
        misuse.push_back(std::string(use) + ": released string " + Name(string));
    return s;
}

Object* FakeHost::ObjectOf(HostObject object, const char* use)
{
    Object* o = const_cast<Object*>(Find(object));
    if (o == nullptr)
        misuse.push_back(std::string(use) + ": unknown object " + Name(object));
    else if (o->moduleRefs + o->hostRefs == 0)
        misuse.push_back(std::string(use) + ": released object " + Name(object));
    return o;
}

HostString FakeHost::NewString(std::string bytes, TextEncoding encoding)
{
    const int id = static_cast<int>(strings_.size()) + 1;
    // The record starts with one module reference and no host reference. Each one is allocated
    // separately because its address is the handle, and it must stay put when the vector grows.
    strings_.push_back(std::make_unique<String>(String{id, std::move(bytes), encoding, 1, 0}));
    return reinterpret_cast<HostString>(strings_.back().get());
}

HostObject FakeHost::NewObject(const std::string& className)
{
    const int id = static_cast<int>(objects_.size()) + 1;
    objects_.push_back(std::make_unique<Object>(Object{id, className, nullptr, 0, 1, 0, 0, 0}));
    return reinterpret_cast<HostObject>(objects_.back().get());
}

// The flag chooses whose count is lowered. Releasing at 0 is recorded and leaves the count at 0,
// so one release too many cannot hide a later reference.
void FakeHost::ReleaseString(String* string, bool module)
{
    int& refs = module ? string->moduleRefs : string->hostRefs;
    if (refs == 0) {
        misuse.push_back("string " + Name(reinterpret_cast<HostString>(string)) + " released more often than held");
        return;
    }
    --refs;
}

void FakeHost::ReleaseObject(Object* object, bool module)
{
    int& refs = module ? object->moduleRefs : object->hostRefs;
    if (refs == 0) {
        misuse.push_back("object " + Name(reinterpret_cast<HostObject>(object)) + " released more often than held");
        return;
    }
    --refs;
    // When the last reference of either side goes, the object gives up its host reference to the
    // message. The pointer is cleared so that a further release of the object cannot drop that
    // reference twice.
    if (object->moduleRefs + object->hostRefs == 0 && object->message != nullptr) {
        ReleaseString(object->message, false);
        object->message = nullptr;
    }
}

// Gives the short names used in logs: 0 for null, s3 for the third string, s? for an unknown
// handle. A released string keeps its number.
std::string FakeHost::Name(HostString string) const
{
    if (string == nullptr)
        return "0";
    const String* s = Find(string);
    return s != nullptr ? "s" + std::to_string(s->id) : "s?";
}

std::string FakeHost::Name(HostObject object) const
{
    if (object == nullptr)
        return "0";
    const Object* o = Find(object);
    return o != nullptr ? "o" + std::to_string(o->id) : "o?";
}

void* FakeResolve(const char* name)
{
    return FakeHost::current != nullptr ? FakeHost::current->Resolve(name) : nullptr;
}

// The cached addresses must be cleared along with the resolver; otherwise a test could reuse an
// earlier look-up and skip its own. The diagnostic hook is not reset here because FakeHost
// restores it itself.
void ResetModuleState()
{
    gResolver = nullptr;
    gHostVersion = 0.0;
    gDefinitionVersion = kCurrentREALControlVersion;
    gpartname = nullptr;
    gVersionMarker = nullptr;
    gDebug = 0;
    std::fill(std::begin(gHostEntries), std::end(gHostEntries), nullptr);
    AllocFailAfter(0, false);
}

void HostFixture::SetUp()
{
    // The reset sets the resolver to null, so the fake one has to be installed after it. The host
    // member already exists at this point, since GoogleTest constructs the fixture before calling
    // SetUp.
    ResetModuleState();
    gResolver = &FakeResolve;
}

void HostFixture::TearDown()
{
    // Runs before the host member is destroyed, so the module has let go of the resolver while the
    // host it serves is still there.
    ResetModuleState();
}

} // namespace fakehost
