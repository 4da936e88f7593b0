// The host functions the resolver serves, and the reference-counted things they hand out.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <locale>

#include "session.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <cerrno>
#include <iconv.h>
#endif

namespace plugin_host {

// Serves host functions to a module by name and keeps count of who holds what they hand out.
// HostResolver returns an address from the entry table; the function behind it then finds the
// session through this pointer, does its work on the session's entities and logs the call. Each
// entity has one reference count for the module and one for the host, and it dies when both are
// zero. Dead entities stay findable, so later use can be reported as misuse. The pointer must be
// set while module code runs, or the calls do nothing but count as stray.
Session* gActiveSession = nullptr;

namespace {

// Host calls made while no module code runs (a module that kept working after returning).
int gStrayCalls = 0;

constexpr std::size_t kShownBytes = 200;   // bytes of a text shown in the call log
// 268,435,456 bytes, which still fits the signed 32-bit count; BuildString answers a larger
// request with nil.
constexpr std::int32_t kMaxStringBytes = 1 << 28;

// The host's own exception classes, with the properties the module sets.
constexpr const char* kExceptionClasses[] = {
    "RuntimeException",
    "OutOfMemoryException",
    "OutOfBoundsException",
    "IllegalCastException",
    "NilObjectException",
    "UnsupportedOperationException",
};

// The sizes are compared first because std::equal takes its length from the first range alone. The
// casts matter too: tolower on a negative char is undefined.
bool SameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Gives back the table's own spelling, whatever case was asked for, as a pointer that stays valid
// for the whole run.
const char* ExceptionClass(std::string_view name)
{
    for (const char* c : kExceptionClasses)
        if (SameName(c, name))
            return c;
    return nullptr;
}

std::string Shown(const void* data, std::int64_t count)
{
    if (data == nullptr)
        return "nil";
    // A negative count gives no length to read by, so the data is not touched.
    if (count < 0)
        return "(bytes)";
    // At most 200 bytes are read, however large the count: 250 bytes show as the first 200 in
    // quotes followed by "...".
    const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(count, kShownBytes));
    std::string text = Quote(std::string_view(static_cast<const char*>(data), n));
    if (static_cast<std::size_t>(count) > n)
        text += "...";
    return text;
}

// The length is capped at 1024, so a name without a terminator does not make the log read on
// without end.
std::string ShownName(const char* name)
{
    return name == nullptr ? "nil" : Quote(std::string_view(name, strnlen(name, 1024)));
}

// Each entry point starts here and must handle null, which means no session is active; the call is
// then only counted.
Session* Active()
{
    if (gActiveSession == nullptr)
        ++gStrayCalls;
    return gActiveSession;
}

// The new string starts with one module reference, so the module owes one REALUnlockString for it.
// Callers must give the handle to the module or the count is wrong.
Handle MakeString(Session& s, std::string bytes, std::optional<std::uint32_t> encoding)
{
    Entity& e = s.Make(Entity::Kind::String);
    e.text.bytes = std::move(bytes);
    e.text.encoding = encoding;
    e.module_refs = 1;
    return e.handle();
}

// A string entity the module may use, or null after recording why not.
Entity* LiveString(Session& s, Handle h, const char* caller)
{
    Entity* e = s.Find(h);
    if (e == nullptr) {
        // Nil gives null without a misuse record, since passing nil is not the same as passing a
        // made-up value.
        if (h != 0)
            s.Misuse(Leak::Kind::UnknownHandle, h, std::string(caller) + " with a value the host never gave out");
        return nullptr;
    }
    if (e->kind != Entity::Kind::String) {
        s.Misuse(Leak::Kind::UnknownHandle, h, std::string(caller) + " with " + s.Describe(h) + ", which is not a string");
        return nullptr;
    }
    // A released entity is still in the handle map, which is why this can name it instead of
    // calling it unknown.
    if (!e->alive) {
        s.Misuse(Leak::Kind::UnknownHandle, h, std::string(caller) + " with " + s.Describe(h) + ", already released");
        return nullptr;
    }
    return e;
}

// The counterpart of LiveString for everything that is not a string, so arrays pass as well as
// objects. Null comes back for nil, unknown, string and released handles, and all but nil leave a
// misuse record.
Entity* LiveObject(Session& s, Handle h, const char* caller)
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

#if defined(_WIN32)
std::optional<std::string> Utf16ToUtf8(const std::string& bytes)
{
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    // WideCharToMultiByte treats a length of zero as an error, so empty text must return before
    // the call.
    if (bytes.empty())
        return std::string();
    const int units = static_cast<int>(bytes.size() / 2);
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    std::memcpy(wide.data(), bytes.data(), bytes.size());
    // The first call only measures. The flag makes an unpaired surrogate fail the conversion
    // instead of turning into a replacement character.
    const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), units, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return std::nullopt;
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), units, out.data(), n, nullptr, nullptr);
    return out;
}

std::optional<std::string> Utf32ToUtf8(const std::string& bytes)
{
    if (bytes.size() % 4 != 0)
        return std::nullopt;
    std::u32string points(bytes.size() / 4, U'\0');
    std::memcpy(points.data(), bytes.data(), bytes.size());
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    using Facet = std::codecvt<char32_t, char, std::mbstate_t>;
    const Facet& facet = std::use_facet<Facet>(std::locale::classic());
#pragma GCC diagnostic pop
    // A code point takes at most four bytes in UTF-8, so one pass is enough and the buffer never
    // has to grow.
    std::string out(points.size() * 4, '\0');
    std::mbstate_t state{};
    const char32_t* from_next = nullptr;
    char* to_next = nullptr;
    const auto result = facet.out(state, points.data(), points.data() + points.size(), from_next, out.data(),
                                  out.data() + out.size(), to_next);
    // Empty input may be reported as noconv rather than ok, and it still counts as a success.
    if (result != Facet::ok && !(result == Facet::noconv && points.empty()))
        return std::nullopt;
    out.resize(static_cast<std::size_t>(to_next - out.data()));
    return out;
}
#else
std::optional<std::string> Iconv(const std::string& bytes, const char* from)
{
    iconv_t cd = iconv_open("UTF-8", from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    // Twice the input is room enough: a 2-byte UTF-16 unit needs at most 3 bytes of UTF-8, and a
    // 4-byte UTF-32 unit at most 4. Ten bytes of UTF-16 need up to 15 and get 36.
    std::string out(bytes.size() * 2 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    char* to = out.data();
    std::size_t to_left = out.size();
    std::optional<std::string> result;
    // Both tests are needed for a whole result: ill-formed or cut-off input makes iconv return -1,
    // and no input may be left over.
    if (iconv(cd, &in, &in_left, &to, &to_left) != static_cast<std::size_t>(-1) && in_left == 0) {
        out.resize(out.size() - to_left);
        result = std::move(out);
    }
    // Success and failure both pass here, so the descriptor is closed once either way.
    iconv_close(cd);
    return result;
}

std::optional<std::string> Utf16ToUtf8(const std::string& bytes)
{
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    return Iconv(bytes, "UTF-16LE"); // the machine's order, without a byte-order mark
}

std::optional<std::string> Utf32ToUtf8(const std::string& bytes)
{
    if (bytes.size() % 4 != 0)
        return std::nullopt;
    return Iconv(bytes, "UTF-32LE");
}
#endif

std::optional<std::string> ConvertText(const StringValue& from, std::uint32_t to)
{
    if (!from.encoding)
        return std::nullopt; // bytes without an encoding cannot be read as text
    // Equal encodings return the bytes unchecked, and this works even for encodings the switch
    // below does not list.
    if (*from.encoding == to)
        return from.bytes;
    // Beyond that, UTF-8 is the one target; UTF-8 to UTF-16, for example, gives nothing.
    if (to != kEncodingUTF8)
        return std::nullopt;
    switch (*from.encoding) {
    case kEncodingASCII:
        // ASCII bytes are already valid UTF-8, so the text is only checked. A single byte of 128
        // or more makes the conversion fail.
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

// ---- The entry points.

double REALGetRBVersion()
{
    Session* s = Active();
    // Without a configured version this gives 0.0; HostResolver also answers null for the name in
    // that case.
    const double v = s != nullptr && s->settings.host_version ? *s->settings.host_version : 0.0;
    if (s != nullptr)
        s->RecordCall("REALGetRBVersion", {}, FormatReal(v));
    return v;
}

void RegisterPluginVersion(std::int32_t version)
{
    Session* s = Active();
    if (s == nullptr)
        return;
    s->RecordCall("RegisterPluginVersion", {std::to_string(version)}, "");
    // A repeated call overwrites the earlier version, while the log keeps both calls.
    s->startup.plugin_version = version;
}

void PluginRegisterClass(void* record)
{
    Session* s = Active();
    if (s == nullptr)
        return;
    // Logged before decoding with a placeholder argument that is replaced below. The replacement
    // edits the last entry of the log, so nothing in between may record another call.
    s->RecordCall("PluginRegisterClass", {record == nullptr ? "nil" : "record"}, "");
    // The order is taken before the push, so the first class gets 1.
    s->classes.push_back(DecodeClass(record, static_cast<int>(s->classes.size()) + 1));
    ClassRecord& c = s->classes.back();
    // Show which class it was in the log, once the record is read.
    s->phase.calls.back().args[0] = c.name ? Quote(*c.name) : "nil";
}

Handle BuildString(Session& s, const void* data, std::int32_t count, std::optional<std::uint32_t> encoding)
{
    // Nil is the answer to a bad request, with no misuse recorded. Null data is accepted only with
    // a count of 0: null and 0 give an empty string with a real handle, null and 3 give 0.
    if (count < 0 || count > kMaxStringBytes || (data == nullptr && count != 0))
        return 0;
    if (count == 0)
        return MakeString(s, std::string(), encoding); // an empty text is a string too
    return MakeString(s, std::string(static_cast<const char*>(data), static_cast<std::size_t>(count)), encoding);
}

void* REALBuildString(const void* data, std::int32_t count)
{
    Session* s = Active();
    if (s == nullptr)
        return nullptr;
    // A string built here has no encoding, so ConvertText refuses it until REALSetStringEncoding
    // has given it one.
    const Handle h = BuildString(*s, data, count, std::nullopt);
    s->RecordCall("REALBuildString", {Shown(data, count), std::to_string(count)}, s->Describe(h));
    return reinterpret_cast<void*>(h);
}

void* REALBuildStringWithEncoding(const void* data, std::int32_t count, std::uint32_t encoding)
{
    Session* s = Active();
    if (s == nullptr)
        return nullptr;
    // The encoding is stored as the module passed it, without checking the bytes against it.
    const Handle h = BuildString(*s, data, count, encoding);
    s->RecordCall("REALBuildStringWithEncoding", {Shown(data, count), std::to_string(count), Hex(encoding, 8)},
                  s->Describe(h));
    return reinterpret_cast<void*>(h);
}

void* REALConvertString(void* string, std::uint32_t encoding)
{
    Session* s = Active();
    if (s == nullptr)
        return nullptr;
    Handle result = 0;
    // The result is a new string even when the encoding is unchanged, and the source keeps its
    // references. The module therefore has two strings to release. A failed conversion gives nil.
    if (Entity* e = LiveString(*s, reinterpret_cast<Handle>(string), "REALConvertString")) {
        if (std::optional<std::string> converted = ConvertText(e->text, encoding))
            result = MakeString(*s, std::move(*converted), encoding);
    }
    s->RecordCall("REALConvertString", {s->Describe(reinterpret_cast<Handle>(string)), Hex(encoding, 8)},
                  s->Describe(result));
    return reinterpret_cast<void*>(result);
}

void REALSetStringEncoding(void* string, std::uint32_t encoding)
{
    Session* s = Active();
    if (s == nullptr)
        return;
    s->RecordCall("REALSetStringEncoding", {s->Describe(reinterpret_cast<Handle>(string)), Hex(encoding, 8)}, "");
    // Only the label changes, not the bytes. The entity is shared, so a property that holds this
    // string sees the new encoding too.
    if (Entity* e = LiveString(*s, reinterpret_cast<Handle>(string), "REALSetStringEncoding"))
        e->text.encoding = encoding;
}

// The shared release for both unlock functions; the flag tells which kind the caller expects. It
// takes away module references only, so a module cannot release what the host holds.
void Unlock(Session& s, Handle h, bool string, const char* caller)
{
    s.RecordCall(caller, {s.Describe(h)}, "");
    if (h == 0)
        return; // releasing nil is harmless, as in the host
    Entity* e = s.Find(h);
    if (e == nullptr) {
        s.Misuse(Leak::Kind::UnknownHandle, h, std::string(caller) + " with a value the host never gave out");
        return;
    }
    // Only string or not string is compared, which means arrays are released through
    // REALUnlockObject.
    if ((e->kind == Entity::Kind::String) != string) {
        s.Misuse(Leak::Kind::UnknownHandle, h,
                 std::string(caller) + " with " + s.Describe(h) + (string ? ", which is not a string" : ", which is a string"));
        return;
    }
    // This also catches entities already freed, since they have no module reference left.
    if (e->module_refs == 0) {
        s.Misuse(Leak::Kind::OverReleased, h, std::string(caller) + ": the module holds no reference to " + s.Describe(h));
        return;
    }
    --e->module_refs;
    // With a host reference left, the entity lives on: a string set as an exception's Message
    // outlasts the module's own unlock.
    if (e->module_refs == 0 && e->host_refs == 0)
        s.DropHostRef(h); // frees it (no host reference to drop)
}

void REALUnlockString(void* string)
{
    if (Session* s = Active())
        Unlock(*s, reinterpret_cast<Handle>(string), true, "REALUnlockString");
}

void REALUnlockObject(void* object)
{
    if (Session* s = Active())
        Unlock(*s, reinterpret_cast<Handle>(object), false, "REALUnlockObject");
}

void RuntimeRaiseException(void* object)
{
    Session* s = Active();
    if (s == nullptr)
        return;
    const Handle h = reinterpret_cast<Handle>(object);
    s->RecordCall("RuntimeRaiseException", {s->Describe(h)}, "");
    // Looked up after logging, so a raise with a bad handle still shows in the call log next to
    // its misuse record.
    Entity* e = LiveObject(*s, h, "RuntimeRaiseException");
    if (e == nullptr)
        return;
    // The pending exception holds the instance until the routine returns to the host.
    s->AddHostRef(h);
    s->phase.pending.push_back(h);
}

// An override changes only the number reported to the module. By then the property has been set or
// not, so a module can be told 0 although the value was stored.
std::int32_t SetterResult(Session& s, const char* entry, bool set)
{
    auto o = s.settings.overrides.find(entry);
    if (o != s.settings.overrides.end() && o->second.result)
        return *o->second.result;
    return set ? 1 : 0;
}

std::int32_t REALSetPropValueString(void* object, const char* property, void* value)
{
    Session* s = Active();
    if (s == nullptr)
        return 0;
    const Handle h = reinterpret_cast<Handle>(object);
    const Handle v = reinterpret_cast<Handle>(value);
    bool set = false;
    Entity* e = LiveObject(*s, h, "REALSetPropValueString");
    // Nil is a valid value and clears the property. The tests stop at the first failure, so a bad
    // object or a null property name leaves the value handle unchecked.
    if (e != nullptr && property != nullptr && (v == 0 || LiveString(*s, v, "REALSetPropValueString") != nullptr)) {
        // Only properties the entity already has can be set; an unknown name adds nothing and
        // leaves the result at 0.
        for (auto& [name, held] : e->string_props) {
            if (!SameName(name, property))
                continue;
            // The new reference is taken before the old one is dropped. If the property already
            // holds this very string as its last reference, the other order would free it and then
            // store a dead handle. The module's own reference is not used up.
            if (v != 0)
                s->AddHostRef(v);
            if (held != 0)
                s->DropHostRef(held);
            held = v;
            set = true;
        }
    }
    const std::int32_t result = SetterResult(*s, "REALSetPropValueString", set);
    s->RecordCall("REALSetPropValueString", {s->Describe(h), ShownName(property), s->Describe(v)},
                  std::to_string(result));
    return result;
}

// The entry name serves the log, the misuse text and the override lookup, so the two public names
// can be given different results in the settings.
std::int32_t SetInteger(const char* entry, void* object, const char* property, std::int32_t value)
{
    Session* s = Active();
    if (s == nullptr)
        return 0;
    const Handle h = reinterpret_cast<Handle>(object);
    bool set = false;
    if (Entity* e = LiveObject(*s, h, entry); e != nullptr && property != nullptr) {
        for (auto& [name, held] : e->int_props) {
            if (SameName(name, property)) {
                held = value;
                set = true;
            }
        }
    }
    const std::int32_t result = SetterResult(*s, entry, set);
    s->RecordCall(entry, {s->Describe(h), ShownName(property), std::to_string(value)}, std::to_string(result));
    return result;
}

std::int32_t REALSetPropValueInteger(void* object, const char* property, std::int32_t value)
{
    return SetInteger("REALSetPropValueInteger", object, property, value);
}

std::int32_t REALSetPropValueInt(void* object, const char* property, std::int32_t value)
{
    return SetInteger("REALSetPropValueInt", object, property, value);
}

void* RuntimeArrayCreateSingleDimBoundedArray(std::int32_t element_type, std::int32_t upper_bound)
{
    Session* s = Active();
    if (s == nullptr)
        return nullptr;
    Handle h = 0;
    // An upper bound of -1 makes an empty array and 4 makes five elements; anything lower gives
    // nil.
    if (upper_bound >= -1) {
        Entity& e = s->Make(Entity::Kind::Array);
        e.element_type = element_type;
        e.upper_bound = upper_bound;
        e.module_refs = 1;
        h = e.handle();
    }
    s->RecordCall("RuntimeArrayCreateSingleDimBoundedArray", {std::to_string(element_type), std::to_string(upper_bound)},
                  s->Describe(h));
    return reinterpret_cast<void*>(h);
}

void* PluginNewInstance(const char* class_name)
{
    Session* s = Active();
    if (s == nullptr)
        return nullptr;
    Handle h = 0;
    const std::string name = class_name == nullptr ? std::string() : std::string(class_name, strnlen(class_name, 1024));
    // Refusal is checked before either kind of class, so the settings can make exception classes
    // fail as well.
    const bool refused = std::any_of(s->settings.refuse_classes.begin(), s->settings.refuse_classes.end(),
                                     [&](const std::string& r) { return SameName(r, name); });
    if (class_name != nullptr && !refused) {
        // Exception names win over registered classes of the same name.
        if (ExceptionClass(name) != nullptr) {
            h = s->NewException(name);
        } else {
            // If a name was registered twice, the first record is used.
            for (const ClassRecord& c : s->classes) {
                if (c.name && SameName(*c.name, name)) {
                    h = s->NewModuleInstance(c, 0, true);
                    Entity* e = s->Find(h);
                    e->host_refs = 0; // the module's to release
                    e->module_refs = 1;
                    break;
                }
            }
        }
    }
    s->RecordCall("PluginNewInstance", {ShownName(class_name)}, s->Describe(h));
    return reinterpret_cast<void*>(h);
}

// The host's entry points by name, one row each; REALSetPropValueInt is the older name.
struct EntryPoint {
    const char* name;
    void* address;
};

// HostResolver finds names only through this table, so a new entry point needs a row here. The
// names are compared exactly, unlike class and property names, which ignore case.
const EntryPoint kEntryPoints[] = {
    {"REALGetRBVersion",                        reinterpret_cast<void*>(&REALGetRBVersion)},
    {"RegisterPluginVersion",                   reinterpret_cast<void*>(&RegisterPluginVersion)},
    {"PluginRegisterClass",                     reinterpret_cast<void*>(&PluginRegisterClass)},
    {"REALBuildString",                         reinterpret_cast<void*>(&REALBuildString)},
    {"REALBuildStringWithEncoding",             reinterpret_cast<void*>(&REALBuildStringWithEncoding)},
    {"REALConvertString",                       reinterpret_cast<void*>(&REALConvertString)},
    {"REALSetStringEncoding",                   reinterpret_cast<void*>(&REALSetStringEncoding)},
    {"REALUnlockString",                        reinterpret_cast<void*>(&REALUnlockString)},
    {"REALUnlockObject",                        reinterpret_cast<void*>(&REALUnlockObject)},
    {"RuntimeRaiseException",                   reinterpret_cast<void*>(&RuntimeRaiseException)},
    {"REALSetPropValueString",                  reinterpret_cast<void*>(&REALSetPropValueString)},
    {"REALSetPropValueInteger",                 reinterpret_cast<void*>(&REALSetPropValueInteger)},
    {"REALSetPropValueInt",                     reinterpret_cast<void*>(&REALSetPropValueInt)},
    {"RuntimeArrayCreateSingleDimBoundedArray", reinterpret_cast<void*>(&RuntimeArrayCreateSingleDimBoundedArray)},
    {"PluginNewInstance",                       reinterpret_cast<void*>(&PluginNewInstance)},
};

} // namespace

extern "C" void* HostResolver(const char* name)
{
    Session* s = Active();
    if (s == nullptr)
        return nullptr;
    void* address = nullptr;
    if (name != nullptr) {
        const std::string n(name, strnlen(name, 1024));
        // A name is lacking for the whole session, either because the settings list it or because
        // no host version is configured.
        const bool lacking = s->settings.lack.count(n) != 0 || (n == "REALGetRBVersion" && !s->settings.host_version);
        auto left = s->lookups_left_null.find(n);
        // Temporary failures are used up one per lookup: a count of 2 gives null twice, and the
        // third lookup finds the function unless it is lacking.
        if (left != s->lookups_left_null.end() && left->second > 0) {
            --left->second;
        } else if (!lacking) {
            for (const EntryPoint& entry : kEntryPoints)
                if (n == entry.name)
                    address = entry.address;
        }
    }
    // Failed lookups are logged too, even one with a null name, so the log shows what the module
    // tried to find.
    HostCall call;
    call.kind = HostCall::Kind::Lookup;
    call.name = name == nullptr ? "(null)" : std::string(name, strnlen(name, 1024));
    call.result = address != nullptr ? "found" : "null";
    s->phase.calls.push_back(std::move(call));
    return address;
}

// ---- Entities.

Session::Session(std::string path_, Settings settings_) : path(std::move(path_)), settings(std::move(settings_))
{
    // The loop reads the member, because the parameter has been moved from by now. The counts are
    // copied out so that lookups can use them up without changing the settings.
    for (const auto& [name, o] : settings.overrides)
        if (o.null_lookups > 0)
            lookups_left_null[name] = o.null_lookups;
}

Session::~Session()
{
    // Runs in the destructor body, while the entities and the log are still there for it to use.
    Unload();
}

// Creates an entity and files it under its handle. It sets neither reference count, so the caller
// must do that.
Entity& Session::Make(Entity::Kind kind, std::size_t storage_size)
{
    auto e = std::make_unique<Entity>();
    e->kind = kind;
    // Each kind has its own numbering, so a string and an object can share a number and differ by
    // prefix.
    e->id = next_id[static_cast<int>(kind)]++;
    e->phase = phase.id;
    e->storage_size = storage_size;
    e->storage = std::make_unique<unsigned char[]>(storage_size); // zeroed
    Entity& ref = *e;
    // The map holds plain pointers and the vector owns the entities. Each entity is allocated on
    // its own, so pointers and references stay valid when the vector grows.
    by_handle[e->handle()] = e.get();
    entities.push_back(std::move(e));
    return ref;
}

// Finds released entities as well, so a caller that needs a usable one must check alive itself.
Entity* Session::Find(Handle handle)
{
    auto it = by_handle.find(handle);
    return it == by_handle.end() ? nullptr : it->second;
}

const Entity* Session::Find(Handle handle) const
{
    auto it = by_handle.find(handle);
    return it == by_handle.end() ? nullptr : it->second;
}

std::string Session::Describe(Handle handle) const
{
    if (handle == 0)
        return "nil";
    const Entity* e = Find(handle);
    if (e == nullptr)
        return "?" + Hex(handle);
    // The letters are indexed by the kind's number and must follow the order of Entity::Kind. A
    // string with id 3 reads "s3", and it keeps that name after its release.
    static constexpr char kPrefix[] = {'s', 'o', 'a'};
    return kPrefix[static_cast<int>(e->kind)] + std::to_string(e->id);
}

// Nil and unknown handles are ignored without a misuse record.
void Session::AddHostRef(Handle handle)
{
    if (Entity* e = Find(handle))
        ++e->host_refs;
}

// Drops one host reference, if there is one, and frees the entity once neither side holds it.
// Unlock relies on the case of no host reference to free an entity after the module's last
// release.
void Session::DropHostRef(Handle handle)
{
    Entity* e = Find(handle);
    if (e == nullptr || !e->alive)
        return;
    if (e->host_refs > 0)
        --e->host_refs;
    if (e->host_refs > 0 || e->module_refs > 0)
        return;
    // Marked dead before its properties are released, so a path that leads back here stops at the
    // check above. Freeing is only this mark: the entity stays in the map.
    e->alive = false;
    for (auto& [name, held] : e->string_props) {
        // The slot is cleared before the drop, so the dead object no longer names a string that
        // may be freed next. A string the module still holds survives this.
        const Handle h = held;
        held = 0;
        if (h != 0)
            DropHostRef(h);
    }
}

// Misuse is only written to the current phase's list; the caller decides how to go on.
void Session::Misuse(Leak::Kind kind, Handle handle, std::string description, int count)
{
    Leak leak;
    leak.kind = kind;
    leak.handle = Describe(handle);
    leak.description = std::move(description);
    leak.count = count;
    phase.misuse.push_back(std::move(leak));
}

// The name must be one that ExceptionClass knows, which PluginNewInstance checks first.
Handle Session::NewException(const std::string& class_name)
{
    Entity& e = Make(Entity::Kind::Object);
    e.class_name = ExceptionClass(class_name);
    // The setters change existing properties only, so these two must be created here for the
    // module to fill in. Zero in Message means nil.
    e.string_props["Message"] = 0;
    e.int_props["ErrorNumber"] = 0;
    e.module_refs = 1;
    return e.handle();
}

// Appends to the current phase's log, which lookups share, so calls and lookups stay in the order
// they were recorded.
void Session::RecordCall(std::string name, std::vector<std::string> args, std::string result)
{
    HostCall call;
    call.kind = HostCall::Kind::Call;
    call.name = std::move(name);
    call.args = std::move(args);
    call.result = std::move(result);
    phase.calls.push_back(std::move(call));
}

} // namespace plugin_host
