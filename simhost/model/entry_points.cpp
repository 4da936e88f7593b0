// The host's entry points, which the resolver serves: each records its call with its arguments
// and result, and serves the active model.
#include <algorithm>
#include <cstring>
#include <string>

#include "host_model.h"
#include "model_internal.h"
#include "unicode.h"

namespace plugin_host {

namespace {

// Gives a module the C-style functions it calls back into, working on the entities of the active
// HostModel. An entry point turns its arguments into log text, passes them to
// CountCallAndApplyFaults, and stops with a nil, zero or empty result when that says no; otherwise
// it does its work and logs the call with RecordCall. Handles cross the boundary as void pointers,
// with 0 as nil, and LiveString or LiveObject checks one before its entity is used. Two counts,
// module_refs and host_refs, keep an entity alive between calls. EntryAddress hands out the
// functions by Entry, from a table made of the same list as the enum.
constexpr std::size_t kShownBytes = 200;   // bytes of a text shown in the call log
// The limit is inclusive: 268435456 bytes are accepted, one more is refused.
constexpr std::int32_t kMaxStringBytes = 1 << 28;

// Reads at most 1024 bytes, so a name without a terminator cannot send the log far past its start;
// a longer name is shown cut.
std::string ShownName(const char* name)
{
    return name == nullptr ? "nil" : Quote(std::string_view(name, strnlen(name, 1024)));
}

// Null when no model is active, so each entry point tests the result before it uses the model.
HostModel* Active()
{
    return HostModel::Active();
}

// Asks for the allocation fault before making anything, so a failed allocation leaves no entity
// behind and returns 0, which the module sees as nil. An encoding of nullopt records that none was
// given, as REALBuildString does.
Handle MakeString(HostModel& s, std::string bytes, std::optional<std::uint32_t> encoding)
{
    if (s.AllocationFails())
        return 0;
    Entity& e = s.Make(Entity::Kind::String);
    e.text.bytes = std::move(bytes);
    e.text.encoding = encoding;
    // The new string starts with one reference owned by the module, the one that REALUnlockString
    // later gives back.
    e.module_refs = 1;
    return e.handle();
}

// A string entity the module may use, or null after recording why not.
Entity* LiveString(HostModel& s, Handle h, const char* caller)
{
    Entity* e = s.Find(h);
    if (e == nullptr) {
        // Nil yields null without a misuse note; only a nonzero value that Find does not know is
        // recorded.
        if (h != 0)
            s.NoteMisuse(Misuse::Kind::UnknownHandle, h, std::string(caller) + " with a value the host never gave out");
        return nullptr;
    }
    // The kind is tested before the lifetime, so a released object passed here is reported as not
    // a string rather than as already released.
    if (e->kind != Entity::Kind::String) {
        s.NoteMisuse(Misuse::Kind::UnknownHandle, h, std::string(caller) + " with " + s.Describe(h) + ", which is not a string");
        return nullptr;
    }
    if (!e->alive) {
        s.NoteMisuse(Misuse::Kind::UnknownHandle, h, std::string(caller) + " with " + s.Describe(h) + ", already released");
        return nullptr;
    }
    return e;
}

// The counterpart of LiveString for anything that is not a string. Arrays pass too, since String
// is the only kind it turns away.
Entity* LiveObject(HostModel& s, Handle h, const char* caller)
{
    Entity* e = s.Find(h);
    if (e == nullptr) {
        if (h != 0)
            s.NoteMisuse(Misuse::Kind::UnknownHandle, h, std::string(caller) + " with a value the host never gave out");
        return nullptr;
    }
    if (e->kind == Entity::Kind::String) {
        s.NoteMisuse(Misuse::Kind::UnknownHandle, h, std::string(caller) + " with " + s.Describe(h) + ", which is a string");
        return nullptr;
    }
    if (!e->alive) {
        s.NoteMisuse(Misuse::Kind::UnknownHandle, h, std::string(caller) + " with " + s.Describe(h) + ", already released");
        return nullptr;
    }
    return e;
}

// ---- The entry points. Each records its call with its arguments and result; Enter applies
// the faults the model was given first.

using Args = std::vector<std::string>;

// Every integer arrives as one machine word, as the host's Integer is; the host keeps what fits
// its own 32-bit fields and records a value that does not as misuse.
std::int32_t Narrow(HostModel* s, std::intptr_t word, const char* what)
{
    // Some callers narrow their arguments before they test for an active model, so s may be null
    // here; the value is then narrowed without a note.
    if (s != nullptr && (word < INT32_MIN || word > INT32_MAX))
        s->NoteMisuse(Misuse::Kind::WideInteger, 0, std::string(what) + " " + std::to_string(word) + " is beyond 32 bits");
    // Keeps the low 32 bits: on a 64-bit host the word 0x100000005 is noted as misuse and becomes
    // 5, and the call goes on with 5.
    return static_cast<std::int32_t>(word);
}

// The unsigned form of Narrow: 0xFFFFFFFF still passes without a note, and a larger word loses its
// upper bits.
std::uint32_t Encoding(HostModel* s, std::uintptr_t word)
{
    if (s != nullptr && word > 0xFFFFFFFFu)
        s->NoteMisuse(Misuse::Kind::WideInteger, 0, "an encoding " + std::to_string(word) + " beyond 32 bits");
    return static_cast<std::uint32_t>(word);
}

// A model with no host version set answers 0.0, the same value the module gets when there is no
// model or a fault stops the call.
double REALGetRBVersion()
{
    HostModel* s = Active();
    if (s == nullptr || !s->CountCallAndApplyFaults(Entry::REALGetRBVersion, {}, "0.0"))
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
    if (s == nullptr || !s->CountCallAndApplyFaults(Entry::RegisterPluginVersion, args, ""))
        return;
    s->RecordCall(Entry::RegisterPluginVersion, std::move(args), "");
    // Reached only when no fault stopped the call, so plugin_versions holds the accepted versions
    // in call order, repeats included.
    s->plugin_versions.push_back(version);
}

void PluginRegisterClass(void* record)
{
    HostModel* s = Active();
    Args args{record == nullptr ? "nil" : "record"};
    if (s == nullptr || !s->CountCallAndApplyFaults(Entry::PluginRegisterClass, args, ""))
        return;
    s->RecordCall(Entry::PluginRegisterClass, std::move(args), "");
    // The pointer itself is kept, not a copy of the record, and a nil record is stored and passed
    // on like any other.
    s->registered.push_back(record);
    s->OnRegisterClass(record);
}

Handle BuildString(HostModel& s, const void* data, std::intptr_t count, std::optional<std::uint32_t> encoding)
{
    // The count is tested as the full machine word, before any narrowing, so a huge count cannot
    // shrink into the accepted range. Null data is accepted only with a count of 0.
    if (count < 0 || count > kMaxStringBytes || (data == nullptr && count != 0))
        return 0;
    if (count == 0)
        return MakeString(s, std::string(), encoding); // an empty text is a string too
    return MakeString(s, std::string(static_cast<const char*>(data), static_cast<std::size_t>(count)), encoding);
}

void* REALBuildString(const void* data, std::intptr_t count)
{
    HostModel* s = Active();
    // The arguments are formatted before BuildString has checked them, so ShownBytes has to cope
    // with null data and any count by itself.
    Args args{ShownBytes(data, count), std::to_string(count)};
    if (s == nullptr || !s->CountCallAndApplyFaults(Entry::REALBuildString, args, "nil"))
        return nullptr;
    const Handle h = BuildString(*s, data, count, std::nullopt);
    s->RecordCall(Entry::REALBuildString, std::move(args), s->Describe(h));
    return reinterpret_cast<void*>(h);
}

void* REALBuildStringWithEncoding(const void* data, std::intptr_t count, std::uintptr_t word)
{
    HostModel* s = Active();
    const std::uint32_t encoding = Encoding(s, word);
    Args args{ShownBytes(data, count), std::to_string(count), Hex(encoding, 8)};
    if (s == nullptr || !s->CountCallAndApplyFaults(Entry::REALBuildStringWithEncoding, args, "nil"))
        return nullptr;
    const Handle h = BuildString(*s, data, count, encoding);
    s->RecordCall(Entry::REALBuildStringWithEncoding, std::move(args), s->Describe(h));
    return reinterpret_cast<void*>(h);
}

void* REALConvertString(void* string, std::uintptr_t word)
{
    HostModel* s = Active();
    const std::uint32_t encoding = Encoding(s, word);
    // This test comes before the arguments are built, unlike in REALBuildString, because Describe
    // needs a model.
    if (s == nullptr)
        return nullptr;
    Args args{s->Describe(reinterpret_cast<Handle>(string)), Hex(encoding, 8)};
    if (!s->CountCallAndApplyFaults(Entry::REALConvertString, args, "nil"))
        return nullptr;
    Handle result = 0;
    if (Entity* e = LiveString(*s, reinterpret_cast<Handle>(string), EntryName(Entry::REALConvertString))) {
        // The result is a new string with its own module reference; the source keeps its bytes and
        // its counts, so the module still has to release both. Nil comes back when the source is
        // not a live string, when the text cannot be converted, or when the allocation fails.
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
    if (!s->CountCallAndApplyFaults(Entry::REALSetStringEncoding, args, ""))
        return;
    s->RecordCall(Entry::REALSetStringEncoding, std::move(args), "");
    if (Entity* e = LiveString(*s, reinterpret_cast<Handle>(string), EntryName(Entry::REALSetStringEncoding)))
        e->text.encoding = encoding;
}

// Shared by both release functions; the flag says whether the handle must be a string. The checks
// run from nil to unknown, wrong kind and no reference left, and each one that fails leaves the
// counts untouched.
void Unlock(Entry entry, Handle h, bool string)
{
    HostModel* s = Active();
    if (s == nullptr)
        return;
    const char* caller = EntryName(entry);
    Args args{s->Describe(h)};
    if (!s->CountCallAndApplyFaults(entry, args, ""))
        return;
    s->RecordCall(entry, std::move(args), "");
    if (h == 0)
        return; // releasing nil is harmless, as in the host
    Entity* e = s->Find(h);
    if (e == nullptr) {
        s->NoteMisuse(Misuse::Kind::UnknownHandle, h, std::string(caller) + " with a value the host never gave out");
        return;
    }
    if ((e->kind == Entity::Kind::String) != string) {
        s->NoteMisuse(Misuse::Kind::UnknownHandle, h,
                  std::string(caller) + " with " + s->Describe(h) + (string ? ", which is not a string" : ", which is a string"));
        return;
    }
    // Keeps the count from going below zero. A string just built has a count of 1: the first
    // release makes it 0, and a second one ends here as OverReleased.
    if (e->module_refs == 0) {
        s->NoteMisuse(Misuse::Kind::OverReleased, h, std::string(caller) + ": the module holds no reference to " + s->Describe(h));
        return;
    }
    --e->module_refs;
    // An entity the host still holds, for example as a property value, outlives the module's last
    // release until its host references are dropped too.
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

void RuntimeRaiseException(void* object)
{
    HostModel* s = Active();
    if (s == nullptr)
        return;
    const Handle h = reinterpret_cast<Handle>(object);
    Args args{s->Describe(h)};
    if (!s->CountCallAndApplyFaults(Entry::RuntimeRaiseException, args, ""))
        return;
    s->RecordCall(Entry::RuntimeRaiseException, std::move(args), "");
    Entity* e = LiveObject(*s, h, EntryName(Entry::RuntimeRaiseException));
    if (e == nullptr)
        return;
    // The pending exception holds the instance until the routine returns to the host.
    s->AddHostRef(h);
    // Nothing is thrown or unwound: the handle is queued and control returns to the module, so
    // several raises in one routine queue up in order.
    s->phase.pending.push_back(h);
}

// An override set for this entry's name replaces only the number returned. The property has
// already been written by then, so a forced 0 can go with a value that was stored.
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
    if (!s->CountCallAndApplyFaults(Entry::REALSetPropValueString, args, "0"))
        return 0;
    bool set = false;
    Entity* e = LiveObject(*s, h, EntryName(Entry::REALSetPropValueString));
    // A nil value is valid and clears the property. The value is checked only once the object and
    // the property name are good, so a bad object gives no second note about the value.
    if (e != nullptr && property != nullptr && (v == 0 || LiveString(*s, v, EntryName(Entry::REALSetPropValueString)) != nullptr)) {
        for (auto& [name, held] : e->string_props) {
            if (!SameName(name, property))
                continue;
            // The new value is held before the old one is dropped. Storing the string already
            // held, with host_refs at 1 and no module reference, goes to 2 and back to 1; the
            // other order would reach 0 and free it.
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

// Serves both integer setters. The entry passed in selects the name used for faults, the log and
// overrides, so each of the two can be made to fail separately.
std::int32_t SetInteger(Entry entry, void* object, const char* property, std::intptr_t word)
{
    HostModel* s = Active();
    if (s == nullptr)
        return 0;
    // Narrowed before the faults are applied, so a value that is too wide is noted even when the
    // call is then stopped.
    const std::int32_t value = Narrow(s, word, (std::string(EntryName(entry)) + ": the value").c_str());
    const Handle h = reinterpret_cast<Handle>(object);
    Args args{s->Describe(h), ShownName(property), std::to_string(value)};
    if (!s->CountCallAndApplyFaults(entry, args, "0"))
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
    if (s == nullptr || !s->CountCallAndApplyFaults(Entry::RuntimeArrayCreateSingleDimBoundedArray, args, "nil"))
        return nullptr;
    Handle h = 0;
    // A bound of -1 is the smallest accepted, and -2 gives nil. The test sees the narrowed bound,
    // and a refused bound does not reach AllocationFails.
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
    if (s == nullptr || !s->CountCallAndApplyFaults(Entry::PluginNewInstance, args, "nil"))
        return nullptr;
    Handle h = 0;
    const std::string name = class_name == nullptr ? std::string() : std::string(class_name, strnlen(class_name, 1024));
    // Refusal goes by SameName, the same comparison that finds properties, and ends as a logged
    // call with a nil result.
    const bool refused = std::any_of(s->settings.refuse_classes.begin(), s->settings.refuse_classes.end(),
                                     [&](const std::string& r) { return SameName(r, name); });
    if (class_name != nullptr && !refused && !s->AllocationFails()) {
        // Names known as exception classes become exceptions; every other name is handed to
        // NewModuleObject.
        if (ExceptionClassNamed(name) != nullptr)
            h = s->NewException(name);
        else
            h = s->NewModuleObject(name);
    }
    s->RecordCall(Entry::PluginNewInstance, std::move(args), s->Describe(h));
    return reinterpret_cast<void*>(h);
}

// The host's entry points, one row each, in the order of Entry: each entry's function is the
// one of its name above, so that a row cannot point at another entry's function.
struct EntryPoint {
    Entry entry;
    // The function with its type erased; a caller must cast it back to the exact signature before
    // calling it.
    void* address;
};

// The one token names both the enumerator and the function, so an entry added to the list without
// a function of that name here does not compile.
#define PLUGIN_HOST_ENTRY_POINT(entry) {Entry::entry, reinterpret_cast<void*>(&entry)},
const EntryPoint kEntryPoints[] = {PLUGIN_HOST_ENTRIES(PLUGIN_HOST_ENTRY_POINT)};
#undef PLUGIN_HOST_ENTRY_POINT
static_assert(std::size(kEntryPoints) == kEntryCount, "one row per entry point");

} // namespace

// Matches on the entry stored in the row, not on its position, and returns null for a value
// outside the list.
void* EntryAddress(Entry entry)
{
    for (const EntryPoint& row : kEntryPoints)
        if (row.entry == entry)
            return row.address;
    return nullptr;
}

std::string ShownBytes(const void* data, std::int64_t count)
{
    if (data == nullptr)
        return "nil";
    if (count < 0 || count > kMaxStringBytes)
        return "(bytes)";
    // A count of 500 shows the first 200 bytes and then "..." after the quoted text; a count of
    // exactly 200 is shown whole, without dots.
    const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(count, kShownBytes));
    std::string text = Quote(std::string_view(static_cast<const char*>(data), n));
    if (static_cast<std::size_t>(count) > n)
        text += "...";
    return text;
}

const std::vector<Entry>& AllEntries()
{
    // Built once, on the first call, and kept until the process ends, so the returned reference
    // stays valid.
    static const std::vector<Entry> all = [] {
        std::vector<Entry> out;
        for (std::size_t i = 0; i < kEntryCount; ++i)
            out.push_back(static_cast<Entry>(i));
        return out;
    }();
    return all;
}

} // namespace plugin_host
