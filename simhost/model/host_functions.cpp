// The host model: the entry points the resolver serves, and the reference-counted things
// they hand out.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <locale>
#include <new>
#include <string>
#include <typeinfo>

#include "host_model.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace plugin_host {

namespace {

// The model that the entry points and Resolve serve, one for the whole process, or null. The
// pointer does not own it: the constructor and SetActive set it, and the destructor puts the
// previous one back.
HostModel* gActive = nullptr;

// Host calls made while no module code runs (a module that kept working after returning).
int gStrayCalls = 0;

constexpr std::size_t kShownBytes = 200;   // bytes of a text shown in the call log
constexpr std::int32_t kMaxStringBytes = 1 << 28;

// The host's own exception classes, with the properties the module sets.
const std::vector<std::string> kExceptionClasses = {
    "RuntimeException",
    "OutOfMemoryException",
    "OutOfBoundsException",
    "IllegalCastException",
    "NilObjectException",
    "UnsupportedOperationException",
};

// Gives the host's own spelling whatever case was asked for, so NewException can store that one.
// The pointer leads into kExceptionClasses and is not the caller's to free.
const std::string* ExceptionClass(std::string_view name)
{
    for (const std::string& c : kExceptionClasses)
        if (SameName(c, name))
            return &c;
    return nullptr;
}

// The limit of 1024 bytes bounds the read when the name has no terminator.
std::string ShownName(const char* name)
{
    return name == nullptr ? "nil" : Quote(std::string_view(name, strnlen(name, 1024)));
}

// Differs from HostModel::Active in that a call which finds no model is counted in gStrayCalls. An
// entry point should ask once and keep the pointer, or one stray call would count several times.
HostModel* Active()
{
    if (gActive == nullptr)
        ++gStrayCalls;
    return gActive;
}

// Makes a string that the module owns with one reference, or gives 0 when the allocation fault is
// due. GiveString is the way around that fault, for strings the host hands over itself.
Handle MakeString(HostModel& s, std::string bytes, std::optional<std::uint32_t> encoding)
{
    if (s.AllocationFails())
        return 0;
    Entity& e = s.Make(Entity::Kind::String);
    e.text.bytes = std::move(bytes);
    e.text.encoding = encoding;
    e.module_refs = 1;
    return e.handle();
}

// A string entity the module may use, or null after recording why not.
Entity* LiveString(HostModel& s, Handle h, const char* caller)
{
    Entity* e = s.Find(h);
    if (e == nullptr) {
        // Nil is answered with null and no record, so callers can treat it as a plain failure.
        if (h != 0)
            s.Misuse(Leak::Kind::UnknownHandle, h, std::string(caller) + " with a value the host never gave out");
        return nullptr;
    }
    if (e->kind != Entity::Kind::String) {
        s.Misuse(Leak::Kind::UnknownHandle, h, std::string(caller) + " with " + s.Describe(h) + ", which is not a string");
        return nullptr;
    }
    // Find also gives released entities, so this test has to stand before the text is used.
    if (!e->alive) {
        s.Misuse(Leak::Kind::UnknownHandle, h, std::string(caller) + " with " + s.Describe(h) + ", already released");
        return nullptr;
    }
    return e;
}

// Accepts whatever is not a string, arrays included; the caller must cope with an entity that has
// no properties.
Entity* LiveObject(HostModel& s, Handle h, const char* caller)
{
    Entity* e = s.Find(h);
    if (e == nullptr) {
        if (h != 0)
            s.Misuse(Leak::Kind::UnknownHandle, h, std::string(caller) + " with a value the host never gave out");
        return nullptr;
    }
    if (e->kind == Entity::Kind::String) {
        s.Misuse(Leak::Kind::UnknownHandle, h, std::string(caller) + " with " + s.Describe(h) + ", which is a string");
        return nullptr;
    }
    if (!e->alive) {
        s.Misuse(Leak::Kind::UnknownHandle, h, std::string(caller) + " with " + s.Describe(h) + ", already released");
        return nullptr;
    }
    return e;
}

// ---- Conversions to UTF-8. Gives nothing for ill-formed input.
//
// Through the C++ library's own converters (UTF-16 on Windows through the system's). Not iconv:
// glibc converts UTF-16 and UTF-32 in loadable modules, which a cross C library under qemu-user
// does not have.

// Text in units of Unit, in the machine's order and without a byte-order mark.
template <typename Unit>
std::optional<std::string> UnitsToUtf8(const std::string& bytes)
{
    // Bytes that do not fill whole units are ill-formed: 3 bytes cannot be UTF-16, nor 6 bytes
    // UTF-32.
    if (bytes.size() % sizeof(Unit) != 0)
        return std::nullopt;
    std::basic_string<Unit> units(bytes.size() / sizeof(Unit), Unit{});
    // Copied instead of cast, because the byte buffer need not be aligned for Unit and must not be
    // read through another type.
    std::memcpy(units.data(), bytes.data(), bytes.size());
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    using Facet = std::codecvt<Unit, char, std::mbstate_t>;
    const Facet& facet = std::use_facet<Facet>(std::locale::classic());
#pragma GCC diagnostic pop
    // Four bytes per unit are enough: a UTF-32 unit needs at most 4 in UTF-8, a lone UTF-16 unit
    // at most 3, and a surrogate pair takes 4 for its two units. The converter therefore does not
    // stop for lack of room.
    std::string out(units.size() * 4, '\0');
    std::mbstate_t state{};
    const Unit* from_next = nullptr;
    char* to_next = nullptr;
    const auto result = facet.out(state, units.data(), units.data() + units.size(), from_next, out.data(),
                                  out.data() + out.size(), to_next);
    // Both an error and a partial result mean ill-formed text. An answer of noconv is accepted for
    // an empty text alone, where there is nothing to convert.
    if (result != Facet::ok && !(result == Facet::noconv && units.empty()))
        return std::nullopt;
    if (from_next != units.data() + units.size())
        return std::nullopt; // a lone high surrogate at the end
    // Cuts the buffer to what was written: three ASCII letters in UTF-16 reserve 12 bytes and end
    // up as 3.
    out.resize(static_cast<std::size_t>(to_next - out.data()));
    return out;
}

#if defined(_WIN32)
std::optional<std::string> Utf16ToUtf8(const std::string& bytes)
{
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    // WideCharToMultiByte treats a length of 0 as an error, so the empty text is answered before
    // it is called.
    if (bytes.empty())
        return std::string();
    const int units = static_cast<int>(bytes.size() / 2);
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    std::memcpy(wide.data(), bytes.data(), bytes.size());
    // The first call has no output buffer and just gives the size needed. WC_ERR_INVALID_CHARS
    // makes it return 0 for a lone surrogate, where it would otherwise put in a replacement
    // character.
    const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), units, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return std::nullopt;
    // The length was passed explicitly, so n counts no terminating zero and the string gets
    // exactly the text.
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), units, out.data(), n, nullptr, nullptr);
    return out;
}
#else
std::optional<std::string> Utf16ToUtf8(const std::string& bytes)
{
    return UnitsToUtf8<char16_t>(bytes);
}
#endif

std::optional<std::string> Utf32ToUtf8(const std::string& bytes)
{
    return UnitsToUtf8<char32_t>(bytes);
}

// Converts in one direction, to UTF-8 from ASCII, UTF-16 or UTF-32. Other pairs give nothing,
// which REALConvertString turns into nil.
std::optional<std::string> ConvertText(const StringValue& from, std::uint32_t to)
{
    if (!from.encoding)
        return std::nullopt; // bytes without an encoding cannot be read as text
    // With the same encoding on both sides the bytes are returned unchecked, even if they are
    // ill-formed or the encoding is one the switch below does not know.
    if (*from.encoding == to)
        return from.bytes;
    if (to != kEncodingUTF8)
        return std::nullopt;
    switch (*from.encoding) {
    case kEncodingASCII:
        // ASCII bytes are already UTF-8, provided that none has its top bit set. 0x41 passes,
        // while a single 0xE9 makes the whole conversion fail.
        if (std::any_of(from.bytes.begin(), from.bytes.end(), [](char c) { return (c & 0x80) != 0; }))
            return std::nullopt;
        return from.bytes;
    case kEncodingUTF16:
        return Utf16ToUtf8(from.bytes);
    case kEncodingUTF32:
        return Utf32ToUtf8(from.bytes);
    default:
        return std::nullopt;
    }
}

// ---- The entry points. Each records its call with its arguments and result; Enter applies
// the faults the model was given first.

using Args = std::vector<std::string>;

// Every integer arrives as one machine word, as the host's Integer is; the host keeps what fits
// its own 32-bit fields and records a value that does not as misuse.
std::int32_t Narrow(HostModel* s, std::intptr_t word, const char* what)
{
    // Without a model there is nowhere to record the excess, but the value is still narrowed, so
    // callers may narrow before they test for null.
    if (s != nullptr && (word < INT32_MIN || word > INT32_MAX))
        s->Misuse(Leak::Kind::WideInteger, 0, std::string(what) + " " + std::to_string(word) + " is beyond 32 bits");
    // Keeps the low 32 bits: 2147483648, one above the range, becomes -2147483648.
    return static_cast<std::int32_t>(word);
}

// The unsigned counterpart of Narrow. The call continues with the cut value, and that value is
// also what the call log shows.
std::uint32_t Encoding(HostModel* s, std::uintptr_t word)
{
    if (s != nullptr && word > 0xFFFFFFFFu)
        s->Misuse(Leak::Kind::WideInteger, 0, "an encoding " + std::to_string(word) + " beyond 32 bits");
    return static_cast<std::uint32_t>(word);
}

double REALGetRBVersion()
{
    HostModel* s = Active();
    // A false answer means that Enter has logged the call with the text 0.0, so the return value
    // here has to agree with that text.
    if (s == nullptr || !s->Enter(Entry::REALGetRBVersion, {}, "0.0"))
        return 0.0;
    const double v = s->settings.host_version.value_or(0.0);
    s->RecordCall(Entry::REALGetRBVersion, {}, FormatReal(v));
    return v;
}

void RegisterPluginVersion(std::intptr_t word)
{
    HostModel* s = Active();
    const std::int32_t version = Narrow(s, word, "RegisterPluginVersion: the version");
    Args args{std::to_string(version)};
    if (s == nullptr || !s->Enter(Entry::RegisterPluginVersion, args, ""))
        return;
    s->RecordCall(Entry::RegisterPluginVersion, std::move(args), "");
    // Each call adds its version, repeated ones too, and a call stopped by Enter adds none.
    s->plugin_versions.push_back(version);
}

void PluginRegisterClass(void* record)
{
    HostModel* s = Active();
    // The log says whether a record came but not its address, which could differ from run to run.
    Args args{record == nullptr ? "nil" : "record"};
    if (s == nullptr || !s->Enter(Entry::PluginRegisterClass, args, ""))
        return;
    s->RecordCall(Entry::PluginRegisterClass, std::move(args), "");
    s->registered.push_back(record);
    // Runs last, with the call logged and the pointer listed.
    s->OnRegisterClass(record);
}

// The one place where the builders check their input; 0 becomes nil for the module. The null test
// on the data matters because std::string must not be built from null with a nonzero count.
Handle BuildString(HostModel& s, const void* data, std::intptr_t count, std::optional<std::uint32_t> encoding)
{
    if (count < 0 || count > kMaxStringBytes || (data == nullptr && count != 0))
        return 0;
    if (count == 0)
        return MakeString(s, std::string(), encoding); // an empty text is a string too
    return MakeString(s, std::string(static_cast<const char*>(data), static_cast<std::size_t>(count)), encoding);
}

void* REALBuildString(const void* data, std::intptr_t count)
{
    HostModel* s = Active();
    Args args{ShownBytes(data, count), std::to_string(count)};
    if (s == nullptr || !s->Enter(Entry::REALBuildString, args, "nil"))
        return nullptr;
    // nullopt means bytes of unknown encoding, which is not the same as any encoding value, 0
    // included.
    const Handle h = BuildString(*s, data, count, std::nullopt);
    s->RecordCall(Entry::REALBuildString, std::move(args), s->Describe(h));
    return reinterpret_cast<void*>(h);
}

void* REALBuildStringWithEncoding(const void* data, std::intptr_t count, std::uintptr_t word)
{
    HostModel* s = Active();
    const std::uint32_t encoding = Encoding(s, word);
    Args args{ShownBytes(data, count), std::to_string(count), Hex(encoding, 8)};
    if (s == nullptr || !s->Enter(Entry::REALBuildStringWithEncoding, args, "nil"))
        return nullptr;
    // The count is checked, but the bytes need not be well-formed in the encoding; a mistake shows
    // later, when ConvertText reads them.
    const Handle h = BuildString(*s, data, count, encoding);
    s->RecordCall(Entry::REALBuildStringWithEncoding, std::move(args), s->Describe(h));
    return reinterpret_cast<void*>(h);
}

// Reads the source without taking a reference to it and gives the module a separate string.
void* REALConvertString(void* string, std::uintptr_t word)
{
    HostModel* s = Active();
    const std::uint32_t encoding = Encoding(s, word);
    if (s == nullptr)
        return nullptr;
    Args args{s->Describe(reinterpret_cast<Handle>(string)), Hex(encoding, 8)};
    if (!s->Enter(Entry::REALConvertString, args, "nil"))
        return nullptr;
    Handle result = 0;
    if (Entity* e = LiveString(*s, reinterpret_cast<Handle>(string), EntryName(Entry::REALConvertString))) {
        // A text that cannot be converted leaves the result nil without a misuse record, since the
        // module did nothing wrong with its references.
        if (std::optional<std::string> converted = ConvertText(e->text, encoding))
            result = MakeString(*s, std::move(*converted), encoding);
    }
    s->RecordCall(Entry::REALConvertString, std::move(args), s->Describe(result));
    return reinterpret_cast<void*>(result);
}

void REALSetStringEncoding(void* string, std::uintptr_t word)
{
    HostModel* s = Active();
    const std::uint32_t encoding = Encoding(s, word);
    if (s == nullptr)
        return;
    Args args{s->Describe(reinterpret_cast<Handle>(string)), Hex(encoding, 8)};
    if (!s->Enter(Entry::REALSetStringEncoding, args, ""))
        return;
    s->RecordCall(Entry::REALSetStringEncoding, std::move(args), "");
    // With a bad handle LiveString records the misuse and the call has no other effect.
    if (Entity* e = LiveString(*s, reinterpret_cast<Handle>(string), EntryName(Entry::REALSetStringEncoding)))
        e->text.encoding = encoding;
}

// The checks run from the least to the most specific: nil, unknown value, wrong kind, no reference
// left. The count is touched only after they have passed, so a misused call changes no entity.
void Unlock(Entry entry, Handle h, bool string)
{
    HostModel* s = Active();
    if (s == nullptr)
        return;
    const char* caller = EntryName(entry);
    Args args{s->Describe(h)};
    if (!s->Enter(entry, args, ""))
        return;
    s->RecordCall(entry, std::move(args), "");
    if (h == 0)
        return; // releasing nil is harmless, as in the host
    Entity* e = s->Find(h);
    if (e == nullptr) {
        s->Misuse(Leak::Kind::UnknownHandle, h, std::string(caller) + " with a value the host never gave out");
        return;
    }
    if ((e->kind == Entity::Kind::String) != string) {
        s->Misuse(Leak::Kind::UnknownHandle, h,
                  std::string(caller) + " with " + s->Describe(h) + (string ? ", which is not a string" : ", which is a string"));
        return;
    }
    // A string that the host alone still holds ends here as well, so the module cannot take away a
    // reference that belongs to the host.
    if (e->module_refs == 0) {
        s->Misuse(Leak::Kind::OverReleased, h, std::string(caller) + ": the module holds no reference to " + s->Describe(h));
        return;
    }
    --e->module_refs;
    // DropHostRef does the freeing because it also releases the strings held by the properties of
    // an object.
    if (e->module_refs == 0 && e->host_refs == 0)
        s->DropHostRef(h); // frees it (no host reference to drop)
}

void REALUnlockString(void* string)
{
    Unlock(Entry::REALUnlockString, reinterpret_cast<Handle>(string), true);
}

void REALUnlockObject(void* object)
{
    Unlock(Entry::REALUnlockObject, reinterpret_cast<Handle>(object), false);
}

// Queues the instance for the host and returns normally, so module code after the call still runs.
// Several raises in one phase are kept in order.
void RuntimeRaiseException(void* object)
{
    HostModel* s = Active();
    if (s == nullptr)
        return;
    const Handle h = reinterpret_cast<Handle>(object);
    Args args{s->Describe(h)};
    if (!s->Enter(Entry::RuntimeRaiseException, args, ""))
        return;
    s->RecordCall(Entry::RuntimeRaiseException, std::move(args), "");
    Entity* e = LiveObject(*s, h, EntryName(Entry::RuntimeRaiseException));
    if (e == nullptr)
        return;
    // The pending exception holds the instance until the routine returns to the host.
    s->AddHostRef(h);
    // The entry stands for the reference added above; whoever removes it from the list must also
    // drop that reference, as TakeExceptions does.
    s->phase.pending.push_back(h);
}

// The override is asked after the property has been handled, so it changes what the module is told
// and not what the object holds.
std::int32_t SetterResult(const HostModel& s, Entry entry, bool set)
{
    auto o = s.settings.overrides.find(EntryName(entry));
    if (o != s.settings.overrides.end() && o->second.result)
        return *o->second.result;
    return set ? 1 : 0;
}

std::int32_t REALSetPropValueString(void* object, const char* property, void* value)
{
    HostModel* s = Active();
    if (s == nullptr)
        return 0;
    const Handle h = reinterpret_cast<Handle>(object);
    const Handle v = reinterpret_cast<Handle>(value);
    Args args{s->Describe(h), ShownName(property), s->Describe(v)};
    if (!s->Enter(Entry::REALSetPropValueString, args, "0"))
        return 0;
    bool set = false;
    Entity* e = LiveObject(*s, h, EntryName(Entry::REALSetPropValueString));
    // LiveString is asked only for a nonzero value and a usable object, so a bad object handle
    // leads to one misuse record and not two.
    if (e != nullptr && property != nullptr && (v == 0 || LiveString(*s, v, EntryName(Entry::REALSetPropValueString)) != nullptr)) {
        for (auto& [name, held] : e->string_props) {
            if (!SameName(name, property))
                continue;
            // Order matters when a property is set to the string it already holds. With one host
            // reference the count goes 1, 2, 1; dropping first would take it to 0 and could free
            // the string.
            if (v != 0)
                s->AddHostRef(v);
            if (held != 0)
                s->DropHostRef(held);
            held = v;
            set = true;
        }
    }
    const std::int32_t result = SetterResult(*s, Entry::REALSetPropValueString, set);
    s->RecordCall(Entry::REALSetPropValueString, std::move(args), std::to_string(result));
    return result;
}

// The value is narrowed before Enter, so the log and the property get the same 32-bit number. A
// missing property leaves the object unchanged and leads to 0.
std::int32_t SetInteger(Entry entry, void* object, const char* property, std::intptr_t word)
{
    HostModel* s = Active();
    if (s == nullptr)
        return 0;
    const std::int32_t value = Narrow(s, word, (std::string(EntryName(entry)) + ": the value").c_str());
    const Handle h = reinterpret_cast<Handle>(object);
    Args args{s->Describe(h), ShownName(property), std::to_string(value)};
    if (!s->Enter(entry, args, "0"))
        return 0;
    bool set = false;
    if (Entity* e = LiveObject(*s, h, EntryName(entry)); e != nullptr && property != nullptr) {
        for (auto& [name, held] : e->int_props) {
            if (SameName(name, property)) {
                held = value;
                set = true;
            }
        }
    }
    const std::int32_t result = SetterResult(*s, entry, set);
    s->RecordCall(entry, std::move(args), std::to_string(result));
    return result;
}

// Shares its work with REALSetPropValueInt but has its own entry, so faults and call counts for
// the two names are kept apart.
std::int32_t REALSetPropValueInteger(void* object, const char* property, std::intptr_t value)
{
    return SetInteger(Entry::REALSetPropValueInteger, object, property, value);
}

std::int32_t REALSetPropValueInt(void* object, const char* property, std::intptr_t value)
{
    return SetInteger(Entry::REALSetPropValueInt, object, property, value);
}

void* RuntimeArrayCreateSingleDimBoundedArray(std::intptr_t element_word, std::intptr_t bound_word)
{
    HostModel* s = Active();
    const std::int32_t element_type = Narrow(s, element_word, "RuntimeArrayCreateSingleDimBoundedArray: the element type");
    const std::int32_t upper_bound = Narrow(s, bound_word, "RuntimeArrayCreateSingleDimBoundedArray: the upper bound");
    Args args{std::to_string(element_type), std::to_string(upper_bound)};
    if (s == nullptr || !s->Enter(Entry::RuntimeArrayCreateSingleDimBoundedArray, args, "nil"))
        return nullptr;
    Handle h = 0;
    // A bound below -1 gives nil before the allocation is counted. The element type is stored as
    // it came, without a check.
    if (upper_bound >= -1 && !s->AllocationFails()) {
        Entity& e = s->Make(Entity::Kind::Array);
        e.element_type = element_type;
        e.upper_bound = upper_bound;
        e.module_refs = 1;
        h = e.handle();
    }
    s->RecordCall(Entry::RuntimeArrayCreateSingleDimBoundedArray, std::move(args), s->Describe(h));
    return reinterpret_cast<void*>(h);
}

void* PluginNewInstance(const char* class_name)
{
    HostModel* s = Active();
    Args args{ShownName(class_name)};
    if (s == nullptr || !s->Enter(Entry::PluginNewInstance, args, "nil"))
        return nullptr;
    Handle h = 0;
    const std::string name = class_name == nullptr ? std::string() : std::string(class_name, strnlen(class_name, 1024));
    // Refused names are compared without regard to case, as class names are elsewhere in the
    // model.
    const bool refused = std::any_of(s->settings.refuse_classes.begin(), s->settings.refuse_classes.end(),
                                     [&](const std::string& r) { return SameName(r, name); });
    // AllocationFails comes last so that only an instance that would otherwise be made counts as
    // an allocation.
    if (class_name != nullptr && !refused && !s->AllocationFails()) {
        if (ExceptionClass(name) != nullptr)
            h = s->NewException(name);
        else
            h = s->NewModuleObject(name);
    }
    s->RecordCall(Entry::PluginNewInstance, std::move(args), s->Describe(h));
    return reinterpret_cast<void*>(h);
}

// The host's entry points, one row each, in the order of Entry (entry_names.h).
struct EntryPoint {
    // The key of the row; RowOf searches by it.
    Entry entry;
    // Kept as void* so that functions of different signatures fit one table. The module has to
    // call it through the right type.
    void* address;
};

const EntryPoint kEntryPoints[] = {
    {Entry::REALGetRBVersion,                        reinterpret_cast<void*>(&REALGetRBVersion)},
    {Entry::RegisterPluginVersion,                   reinterpret_cast<void*>(&RegisterPluginVersion)},
    {Entry::PluginRegisterClass,                     reinterpret_cast<void*>(&PluginRegisterClass)},
    {Entry::REALBuildString,                         reinterpret_cast<void*>(&REALBuildString)},
    {Entry::REALBuildStringWithEncoding,             reinterpret_cast<void*>(&REALBuildStringWithEncoding)},
    {Entry::REALConvertString,                       reinterpret_cast<void*>(&REALConvertString)},
    {Entry::REALSetStringEncoding,                   reinterpret_cast<void*>(&REALSetStringEncoding)},
    {Entry::REALUnlockString,                        reinterpret_cast<void*>(&REALUnlockString)},
    {Entry::REALUnlockObject,                        reinterpret_cast<void*>(&REALUnlockObject)},
    {Entry::RuntimeRaiseException,                   reinterpret_cast<void*>(&RuntimeRaiseException)},
    {Entry::REALSetPropValueString,                  reinterpret_cast<void*>(&REALSetPropValueString)},
    {Entry::REALSetPropValueInteger,                 reinterpret_cast<void*>(&REALSetPropValueInteger)},
    {Entry::REALSetPropValueInt,                     reinterpret_cast<void*>(&REALSetPropValueInt)},
    {Entry::RuntimeArrayCreateSingleDimBoundedArray, reinterpret_cast<void*>(&RuntimeArrayCreateSingleDimBoundedArray)},
    {Entry::PluginNewInstance,                       reinterpret_cast<void*>(&PluginNewInstance)},
};
// Ties the table to kEntryNames: a new Entry needs both a name and a row.
static_assert(std::size(kEntryPoints) == kEntryCount, "one row per entry point");

// The place of an entry in the per-entry arrays entry_calls_ and throw_base_. The value is not
// checked, so it has to be a real Entry.
std::size_t Index(Entry entry)
{
    return static_cast<std::size_t>(entry);
}

// Each Entry has a row, so Resolve can use the result without a null test.
const EntryPoint* RowOf(Entry entry)
{
    for (const EntryPoint& row : kEntryPoints)
        if (row.entry == entry)
            return &row;
    return nullptr;
}

// NativeName indexes this by the value of Native, so the names must stay in the order of that
// enum.
const char* const kNativeNames[kNativeCount] = {
    "bad_alloc", "range_error", "out_of_range", "overflow_error", "underflow_error", "length_error",
    "invalid_argument", "logic_error", "runtime_error", "bad_cast", "DerivedError", "int",
};

} // namespace

std::string ShownBytes(const void* data, std::int64_t count)
{
    if (data == nullptr)
        return "nil";
    // The check stands before the read, because this runs on the module's raw arguments before
    // BuildString has judged them.
    if (count < 0 || count > kMaxStringBytes)
        return "(bytes)";
    const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(count, kShownBytes));
    std::string text = Quote(std::string_view(static_cast<const char*>(data), n));
    // The dots go outside the quotes and show that bytes are missing: 201 bytes give 200 and the
    // dots, 200 bytes give no dots.
    if (static_cast<std::size_t>(count) > n)
        text += "...";
    return text;
}

// ---- Names.

bool SameName(std::string_view a, std::string_view b)
{
    // Sizes are compared first, so std::equal cannot read past the end of the second name.
    // "message" and "Message" match.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // std::tolower is undefined for negative values, which a plain char above 0x7F can
               // be, hence the casts.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}


// Needs the exact spelling, unlike SameName, so Resolve finds nothing for a name in the wrong
// case.
std::optional<Entry> EntryNamed(std::string_view name)
{
    for (std::size_t i = 0; i < kEntryCount; ++i)
        if (name == kEntryNames[i])
            return static_cast<Entry>(i);
    return std::nullopt;
}

const std::vector<Entry>& AllEntries()
{
    static const std::vector<Entry> all = [] {
        std::vector<Entry> out;
        for (std::size_t i = 0; i < kEntryCount; ++i)
            out.push_back(static_cast<Entry>(i));
        return out;
    }();
    return all;
}

const char* NativeName(Native kind)
{
    const auto i = static_cast<std::size_t>(kind);
    return i < std::size(kNativeNames) ? kNativeNames[i] : "?";
}

// The text the exception from ThrowNative carries, for comparing with what the module passes on.
// For bad_alloc and bad_cast the library is asked, since its wording differs between
// implementations.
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
        // A range_error, for example, says "range_error from the host".
        return std::string(NativeName(kind)) + " from the host";
    }
}

// Does not return. Called from Enter, it sends the exception through the entry point into the
// module's code.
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
    // Catches a value outside the listed cases, so that no path falls out of the function.
    throw kThrownNumber;
}

// ---- The resolver.

void* HostModel::Resolve(const char* name)
{
    // Inside the class this is HostModel::Active and not the function of that name above, so a
    // lookup without a model is not counted as a stray call.
    HostModel* s = Active();
    if (s == nullptr)
        return nullptr;
    void* address = nullptr;
    if (name != nullptr) {
        const std::string n(name, strnlen(name, 1024));
        const std::optional<Entry> entry = EntryNamed(n);
        // The null answers are used up first: with NullLookups(entry, 2) two lookups give null and
        // the third finds the address. The search is by the name's text.
        auto left = s->lookups_left_null_.find(n);
        if (left != s->lookups_left_null_.end() && left->second > 0)
            --left->second;
        else if (entry && !s->Lacks(*entry))
            address = RowOf(*entry)->address;
    }
    // Lookups go into the same list as calls, whether they succeed or not, so their order relative
    // to each other is kept.
    HostCall call;
    call.kind = HostCall::Kind::Lookup;
    call.name = name == nullptr ? "(null)" : std::string(name, strnlen(name, 1024));
    call.result = address != nullptr ? "found" : "null";
    s->phase.calls.push_back(std::move(call));
    return address;
}

HostModel* HostModel::Active()
{
    return gActive;
}

// Gives back the model that was active, so that the caller can restore it later. Null is accepted
// and leaves no model active.
HostModel* HostModel::SetActive(HostModel* model)
{
    HostModel* previous = gActive;
    gActive = model;
    return previous;
}

// ---- The model.

const std::vector<std::string>& HostModel::ExceptionClasses()
{
    return kExceptionClasses;
}

HostModel::HostModel(Settings settings_, bool activate) : settings(std::move(settings_))
{
    // Resolve counts these copies down, while the settings keep the configured numbers.
    for (const auto& [name, o] : settings.overrides)
        if (o.null_lookups > 0)
            lookups_left_null_[name] = o.null_lookups;
    // The first phase starts before the model becomes active, so a call finds a phase with a valid
    // id to record into.
    BeginPhase();
    if (activate) {
        // Models can be nested: the one active until now is remembered and comes back when this
        // one is destroyed. It is not owned, so it must outlive this model.
        previous_ = SetActive(this);
        activated_ = true;
    }
}

HostModel::~HostModel()
{
    // If another model has been made active in the meantime it stays so, and this one just goes.
    if (activated_ && gActive == this)
        gActive = previous_;
}

// Affects later lookups. An address the module already has keeps working, because Enter does not
// look at this set.
void HostModel::Lack(Entry entry)
{
    settings.lack.insert(EntryName(entry));
}

// Undoes Lack. REALGetRBVersion still stays missing while no host version is configured.
void HostModel::Offer(Entry entry)
{
    settings.lack.erase(EntryName(entry));
}

bool HostModel::Lacks(Entry entry) const
{
    return settings.lack.count(EntryName(entry)) != 0 || (entry == Entry::REALGetRBVersion && !settings.host_version);
}

// Makes the entry return its zero value without doing its work. A throw set for the same call
// comes first in Enter.
void HostModel::GiveZero(Entry entry)
{
    settings.overrides[EntryName(entry)].gives_zero = true;
}

void HostModel::Throw(Entry entry, Native kind, int on_call)
{
    EntryOverride& o = settings.overrides[EntryName(entry)];
    o.throws = kind;
    o.throw_on_call = on_call;
    // on_call counts from this moment. After 3 earlier calls the base is 3, so on_call 1 means the
    // fourth call, as 4 - 3 is 1; an on_call of 0 throws on each call.
    throw_base_[Index(entry)] = entry_calls_[Index(entry)];
}

// SetterResult is what reads this answer, so it matters for the property setters.
void HostModel::SetterAnswer(Entry entry, std::int32_t answer)
{
    settings.overrides[EntryName(entry)].result = answer;
}

void HostModel::NullLookups(Entry entry, int count)
{
    settings.overrides[EntryName(entry)].null_lookups = count;
    // The live counter has to be set too, since the constructor copied the settings only once.
    lookups_left_null_[EntryName(entry)] = count;
}

void HostModel::FailAllocation(int nth, bool keep_failing)
{
    settings.failing_allocation = nth;
    settings.allocations_keep_failing = keep_failing;
    // nth counts from here: with 5 allocations made so far and nth 2, the seventh fails. An nth of
    // 0 or less switches the fault off.
    allocation_base_ = allocations_;
}

// Each call counts as one allocation, so ask it exactly once for a thing about to be made. With
// nth 2 the second fails; if the fault persists, the third and later ones fail as well.
bool HostModel::AllocationFails()
{
    const int n = ++allocations_ - allocation_base_;
    const int nth = settings.failing_allocation;
    return nth > 0 && (n == nth || (settings.allocations_keep_failing && n > nth));
}

// Runs at the start of an entry point and decides whether it does its work. True leaves the
// recording to the entry point; on false or a throw the call is already recorded.
bool HostModel::Enter(Entry entry, const std::vector<std::string>& args, const char* zero)
{
    // Counted before the faults are looked at, so calls that throw or give zero count as well. The
    // count runs on across phases.
    const int calls = ++entry_calls_[Index(entry)];
    auto o = settings.overrides.find(EntryName(entry));
    if (o == settings.overrides.end())
        return true;
    const EntryOverride& fault = o->second;
    if (fault.throws && (fault.throw_on_call == 0 || fault.throw_on_call == calls - throw_base_[Index(entry)])) {
        // Recorded before the throw, since control does not come back to the entry point
        // afterwards.
        RecordCall(entry, args, std::string("throws ") + NativeName(*fault.throws));
        ThrowNative(*fault.throws);
    }
    if (fault.gives_zero) {
        RecordCall(entry, args, zero);
        return false;
    }
    return true;
}

void HostModel::OnRegisterClass(void*) {}

// Makes nothing, so with this version PluginNewInstance gives nil for a name that is not one of
// the host's exception classes.
Handle HostModel::NewModuleObject(std::string_view)
{
    return 0;
}

// entities_ owns the new entity and by_handle_ finds it. It starts with no reference set here, so
// the caller must set one, or the thing belongs to nobody.
Entity& HostModel::Make(Entity::Kind kind, std::size_t storage_size)
{
    auto e = std::make_unique<Entity>();
    e->kind = kind;
    // Each kind has its own numbering, which Describe shows after the kind's letter.
    e->id = next_id_[static_cast<int>(kind)]++;
    // Lets Leaks tell the things made in the current phase from earlier ones.
    e->phase = phase.id;
    e->storage_size = storage_size;
    e->storage = std::make_unique<unsigned char[]>(storage_size); // zeroed
    // Taken before the pointer is moved away. The entity itself stays where it is, so the
    // reference holds when entities_ grows.
    Entity& ref = *e;
    by_handle_[e->handle()] = e.get();
    entities_.push_back(std::move(e));
    return ref;
}

// Also gives entities that have been released; a caller that wants to use one must test alive.
Entity* HostModel::Find(Handle handle)
{
    auto it = by_handle_.find(handle);
    return it == by_handle_.end() ? nullptr : it->second;
}

const Entity* HostModel::Find(Handle handle) const
{
    auto it = by_handle_.find(handle);
    return it == by_handle_.end() ? nullptr : it->second;
}

std::string HostModel::Describe(Handle handle) const
{
    if (handle == 0)
        return "nil";
    const Entity* e = Find(handle);
    // An unknown value is shown with a question mark, as ?0x1F for 31.
    if (e == nullptr)
        return "?" + Hex(handle);
    // Indexed by Entity::Kind, so the letters must stand in the order of that enum. The
    // third-numbered string reads s3.
    static constexpr char kPrefix[] = {'s', 'o', 'a'};
    return kPrefix[static_cast<int>(e->kind)] + std::to_string(e->id);
}

void HostModel::AddHostRef(Handle handle)
{
    if (Entity* e = Find(handle))
        ++e->host_refs;
}

// Drops one host reference, if there is one, and frees the entity when nobody holds it. Unlock
// relies on the call working with the host count already at 0.
void HostModel::DropHostRef(Handle handle)
{
    Entity* e = Find(handle);
    if (e == nullptr || !e->alive)
        return;
    if (e->host_refs > 0)
        --e->host_refs;
    if (e->host_refs > 0 || e->module_refs > 0)
        return;
    // The entity stays in the tables and is only marked, so that later use of its handle can be
    // recognised. It is marked before its properties are released, so a nested call that came back
    // to it would return at once.
    e->alive = false;
    for (auto& [name, held] : e->string_props) {
        // The property is cleared before its string is dropped, so it never names a freed one. A
        // message that only the exception held goes from 1 to 0 here and is freed too.
        const Handle h = held;
        held = 0;
        if (h != 0)
            DropHostRef(h);
    }
}

void HostModel::Misuse(Leak::Kind kind, Handle handle, std::string description, int count)
{
    Leak leak;
    leak.kind = kind;
    // The handle is turned into text now, so the record does not depend on the entity later.
    leak.handle = Describe(handle);
    leak.description = std::move(description);
    leak.count = count;
    phase.misuse.push_back(std::move(leak));
}

Handle HostModel::NewException(std::string_view class_name)
{
    const std::string* name = ExceptionClass(class_name);
    if (name == nullptr)
        return 0;
    Entity& e = Make(Entity::Kind::Object);
    e.class_name = *name;
    // The setters fill in existing properties and create none, so both must be present from the
    // start. 0 means that no message is set.
    e.string_props["Message"] = 0;
    e.int_props["ErrorNumber"] = 0;
    e.module_refs = 1;
    return e.handle();
}

// Skips AllocationFails, so a string the host hands over neither fails nor shifts the count that
// FailAllocation works with.
Handle HostModel::GiveString(std::string_view bytes, std::optional<std::uint32_t> encoding)
{
    Entity& e = Make(Entity::Kind::String);
    e.text.bytes = std::string(bytes);
    e.text.encoding = encoding;
    e.module_refs = 1;
    return e.handle();
}

// Moves one reference from the module to the host, for a value the module passes on. The total
// stays the same, so nothing is freed here.
void HostModel::TakeOver(Handle handle)
{
    Entity* e = Find(handle);
    if (e == nullptr || e->module_refs == 0) {
        Misuse(Leak::Kind::OverReleased, handle, "the module passed on " + Describe(handle) + ", which it does not hold");
        return;
    }
    --e->module_refs;
    ++e->host_refs;
}

// Gives a copy of the text. A released string still answers, because alive is not tested.
std::optional<StringValue> HostModel::StringOf(Handle handle) const
{
    const Entity* e = Find(handle);
    if (e == nullptr || e->kind != Entity::Kind::String)
        return std::nullopt;
    return e->text;
}

void HostModel::RecordCall(Entry entry, std::vector<std::string> args, std::string result)
{
    HostCall call;
    call.kind = HostCall::Kind::Call;
    call.name = EntryName(entry);
    call.args = std::move(args);
    call.result = std::move(result);
    phase.calls.push_back(std::move(call));
}

// ---- What happened.

namespace {

// Copies the matching records in their original order; later calls do not change the copy.
std::vector<HostCall> OfKind(const std::vector<HostCall>& calls, HostCall::Kind kind)
{
    std::vector<HostCall> out;
    for (const HostCall& c : calls)
        if (c.kind == kind)
            out.push_back(c);
    return out;
}

} // namespace

std::vector<HostCall> HostModel::Lookups() const
{
    return OfKind(phase.calls, HostCall::Kind::Lookup);
}

std::vector<HostCall> HostModel::Calls() const
{
    return OfKind(phase.calls, HostCall::Kind::Call);
}

std::vector<std::string> HostModel::CallTexts() const
{
    std::vector<std::string> out;
    for (const HostCall& c : Calls())
        out.push_back(CallWithArguments(c));
    return out;
}

std::vector<std::string> HostModel::LookupNames() const
{
    std::vector<std::string> out;
    for (const HostCall& c : Lookups())
        out.push_back(c.name);
    return out;
}

// Counts the current phase only, whereas entry_calls_ runs over all phases. Calls that threw or
// gave zero are included, as Enter records them.
int HostModel::CallsOf(Entry entry) const
{
    const std::string name = EntryName(entry);
    return static_cast<int>(std::count_if(phase.calls.begin(), phase.calls.end(), [&](const HostCall& c) {
        return c.kind == HostCall::Kind::Call && c.name == name;
    }));
}

// Takes a text and not an Entry, so lookups of names the host does not have can be counted too.
int HostModel::LookupsOf(std::string_view name) const
{
    return static_cast<int>(std::count_if(phase.calls.begin(), phase.calls.end(), [&](const HostCall& c) {
        return c.kind == HostCall::Kind::Lookup && c.name == name;
    }));
}

std::vector<RaisedException> HostModel::Raised() const
{
    std::vector<RaisedException> raised;
    for (Handle h : phase.pending) {
        // RuntimeRaiseException queues a handle only after LiveObject has found it, and releasing
        // does not remove an entity, so it is found again here.
        const Entity* e = Find(h);
        RaisedException x;
        x.class_name = e->class_name;
        auto message = e->string_props.find("Message");
        // An instance without the property, or with a message never set, keeps the default
        // message.
        if (message != e->string_props.end() && message->second != 0)
            if (const Entity* s = Find(message->second))
                x.message = s->text;
        auto number = e->int_props.find("ErrorNumber");
        if (number != e->int_props.end())
            x.error_number = number->second;
        raised.push_back(std::move(x));
    }
    return raised;
}

std::vector<Leak> HostModel::Leaks() const
{
    std::vector<Leak> leaks;
    for (const auto& e : entities_) {
        // Left out are things from other phases, released ones, and those that the host alone
        // still holds. What remains is what the module failed to release.
        if (e->phase != phase.id || !e->alive || e->module_refs == 0)
            continue;
        Leak leak;
        leak.kind = Leak::Kind::Unreleased;
        leak.handle = Describe(e->handle());
        // How many releases are missing, not how many things: one string still held twice gives a
        // single entry with count 2.
        leak.count = e->module_refs;
        switch (e->kind) {
        case Entity::Kind::String:
            leak.description = "string " + Quote(e->text.bytes.substr(0, 200)) +
                               (e->text.encoding ? " (" + EncodingName(*e->text.encoding) + ")" : " (no encoding)");
            break;
        case Entity::Kind::Object:
            leak.description = "instance of " + e->class_name;
            break;
        case Entity::Kind::Array:
            leak.description = "array (upper bound " + std::to_string(e->upper_bound) + ")";
            break;
        }
        leaks.push_back(std::move(leak));
    }
    return leaks;
}

// Shows the misuse of the current phase; after EndPhaseLeaks the list is empty.
std::vector<std::string> HostModel::MisuseTexts() const
{
    std::vector<std::string> out;
    for (const Leak& m : phase.misuse)
        out.push_back(LeakText(m));
    return out;
}

void HostModel::BeginPhase()
{
    // Throws away the calls, pending exceptions and misuse records. Call TakeExceptions and
    // EndPhaseLeaks first: handles still pending would keep their host reference, and Leaks looks
    // at the current phase only.
    phase = Phase{};
    phase.id = ++phase_counter_;
}

std::vector<RaisedException> HostModel::TakeExceptions()
{
    // Read before the references are dropped, because freeing an instance clears its message
    // property.
    std::vector<RaisedException> raised = Raised();
    // The host has shown the exceptions to the user code; it lets go of them.
    for (Handle h : phase.pending)
        DropHostRef(h);
    phase.pending.clear();
    return raised;
}

// Gives the misuse first and then what is still unreleased. A second call in the same phase
// repeats the unreleased things but not the misuse.
std::vector<Leak> HostModel::EndPhaseLeaks()
{
    std::vector<Leak> leaks = std::move(phase.misuse);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly.
    phase.misuse.clear();
    for (Leak& leak : Leaks())
        leaks.push_back(std::move(leak));
    return leaks;
}

} // namespace plugin_host
