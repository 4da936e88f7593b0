// The host model: the resolver, the faults it is given, and the store of what it hands out
// with reference counts (what each phase recorded: phases.cpp).
#include <algorithm>
#include <cstring>
#include <string>

#include "host_model.h"
#include "model_internal.h"

namespace plugin_host {

namespace {

// Not an owning pointer: a model's constructor or SetActive puts it here, and the destructor puts
// back the earlier one.
HostModel* gActive = nullptr;

// The host's own exception classes, with the properties the module sets.
const std::vector<std::string> kExceptionClasses = {
    "RuntimeException",
    "OutOfMemoryException",
    "OutOfBoundsException",
    "IllegalCastException",
    "NilObjectException",
    "UnsupportedOperationException",
};

std::size_t Index(Entry entry)
{
    return static_cast<std::size_t>(entry);
}

} // namespace

// The result points into the constant list above, so it stays valid and carries the host's own
// spelling whatever case the caller used.
const std::string* ExceptionClassNamed(std::string_view name)
{
    for (const std::string& c : kExceptionClasses)
        if (SameName(c, name))
            return &c;
    return nullptr;
}

// ---- The resolver.

void* HostModel::Resolve(const char* name)
{
    HostModel* s = Active();
    if (s == nullptr)
        return nullptr;
    void* address = nullptr;
    if (name != nullptr) {
        // At most 1024 bytes of the name are read, so an unterminated name cannot run on without
        // end.
        const std::string n(name, strnlen(name, 1024));
        const std::optional<Entry> entry = EntryNamed(n);
        auto left = s->lookups_left_null_.find(n);
        // A forced null is used up first, even for a name that is no entry or that the host lacks.
        // After NullLookups(entry, 2), two look-ups give null and the third gives the address if
        // the entry is not lacking.
        if (left != s->lookups_left_null_.end() && left->second > 0)
            --left->second;
        else if (entry && !s->Lacks(*entry))
            address = EntryAddress(*entry);
    }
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

HostModel::HostModel(Settings settings_, Inactive) : settings(std::move(settings_))
{
    // Resolve counts down this copy, so the settings keep the number originally asked for.
    for (const auto& [name, o] : settings.overrides)
        if (o.null_lookups > 0)
            lookups_left_null_[name] = o.null_lookups;
    BeginPhase();
}

HostModel::HostModel(Settings settings_) : HostModel(std::move(settings_), Inactive{})
{
    previous_ = SetActive(this);
    activated_ = true;
}

HostModel::~HostModel()
{
    // A model that is no longer the active one leaves the current one in place.
    if (activated_ && gActive == this)
        gActive = previous_;
}

void HostModel::Lack(Entry entry)
{
    settings.lack.insert(EntryName(entry));
}

void HostModel::Offer(Entry entry)
{
    settings.lack.erase(EntryName(entry));
}

bool HostModel::Lacks(Entry entry) const
{
    // Without a host_version the version entry counts as lacking whatever the lack set holds, so
    // Offer alone does not bring it back.
    return settings.lack.count(EntryName(entry)) != 0 || (entry == Entry::REALGetRBVersion && !settings.host_version);
}

void HostModel::GiveZero(Entry entry)
{
    settings.overrides[EntryName(entry)].gives_zero = true;
}

void HostModel::Throw(Entry entry, Native kind, int on_call)
{
    EntryOverride& o = settings.overrides[EntryName(entry)];
    o.throws = kind;
    o.throw_on_call = on_call;
    // Remembers the calls made so far, so that on_call is relative: with 3 calls behind it and
    // on_call 2, the fifth call throws (5 - 3 = 2). An on_call of 0 throws on each call.
    throw_base_[Index(entry)] = entry_calls_[Index(entry)];
}

void HostModel::SetterAnswer(Entry entry, std::int32_t answer)
{
    settings.overrides[EntryName(entry)].result = answer;
}

void HostModel::NullLookups(Entry entry, int count)
{
    settings.overrides[EntryName(entry)].null_lookups = count;
    lookups_left_null_[EntryName(entry)] = count;
}

void HostModel::FailAllocation(int nth, bool keep_failing)
{
    settings.failing_allocation = nth;
    settings.allocations_keep_failing = keep_failing;
    allocation_base_ = allocations_;
}

bool HostModel::AllocationFails()
{
    // The total never restarts; the base makes it relative. If 5 were counted when
    // FailAllocation(2) was set, the sixth gives n = 1 and passes, the seventh gives n = 2 and
    // fails, and later ones fail only with keep_failing. An nth of 0 fails none.
    const int n = ++allocations_ - allocation_base_;
    const int nth = settings.failing_allocation;
    return nth > 0 && (n == nth || (settings.allocations_keep_failing && n > nth));
}

bool HostModel::CountCallAndApplyFaults(Entry entry, const std::vector<std::string>& args, const char* zero)
{
    // Counted before any fault is looked up, so calls made to throw or to give zero count too.
    const int calls = ++entry_calls_[Index(entry)];
    auto o = settings.overrides.find(EntryName(entry));
    if (o == settings.overrides.end())
        return true;
    const EntryOverride& fault = o->second;
    if (fault.throws && (fault.throw_on_call == 0 || fault.throw_on_call == calls - throw_base_[Index(entry)])) {
        // Recorded first, because the throw leaves this function and the log would otherwise miss
        // the call. A throw also wins over gives_zero.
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

Handle HostModel::NewModuleObject(std::string_view)
{
    return 0;
}

// Both reference counts start at 0; the caller sets the one that applies. Entities are held by
// pointer, so the returned reference survives growth of the vector.
Entity& HostModel::Make(Entity::Kind kind, std::size_t storage_size)
{
    auto e = std::make_unique<Entity>();
    e->kind = kind;
    e->id = next_id_[static_cast<int>(kind)]++;
    e->phase = phase.id;
    e->storage_size = storage_size;
    e->storage = std::make_unique<unsigned char[]>(storage_size); // zeroed
    Entity& ref = *e;
    // Must come before the move below, which empties e.
    by_handle_[e->handle()] = e.get();
    entities_.push_back(std::move(e));
    return ref;
}

// Released handles are still found, since DropHostRef clears alive but keeps the entry.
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
    if (e == nullptr)
        return "?" + Hex(handle);
    // In the order of Entity::Kind, which indexes it: the third string made reads "s3".
    static constexpr char kPrefix[] = {'s', 'o', 'a'};
    return kPrefix[static_cast<int>(e->kind)] + std::to_string(e->id);
}

void HostModel::AddHostRef(Handle handle)
{
    if (Entity* e = Find(handle))
        ++e->host_refs;
}

void HostModel::DropHostRef(Handle handle)
{
    Entity* e = Find(handle);
    if (e == nullptr || !e->alive)
        return;
    if (e->host_refs > 0)
        --e->host_refs;
    // The entity lives on while either side holds a reference.
    if (e->host_refs > 0 || e->module_refs > 0)
        return;
    e->alive = false;
    for (auto& [name, held] : e->string_props) {
        const Handle h = held;
        // The property is cleared and alive is already false before the recursion, so entities
        // that refer to each other cannot release the same reference twice.
        held = 0;
        if (h != 0)
            DropHostRef(h);
    }
}

void HostModel::NoteMisuse(Misuse::Kind kind, Handle handle, std::string description, int count)
{
    Misuse leak;
    leak.kind = kind;
    leak.handle = Describe(handle);
    leak.description = std::move(description);
    leak.count = count;
    phase.misuse.push_back(std::move(leak));
}

Handle HostModel::NewException(std::string_view class_name)
{
    const std::string* name = ExceptionClassNamed(class_name);
    if (name == nullptr)
        return 0;
    Entity& e = Make(Entity::Kind::Object);
    e.class_name = *name;
    // A Message of 0 stands for nil.
    e.string_props["Message"] = 0;
    e.int_props["ErrorNumber"] = 0;
    e.module_refs = 1;
    return e.handle();
}

Handle HostModel::GiveString(std::string_view bytes, std::optional<std::uint32_t> encoding)
{
    Entity& e = Make(Entity::Kind::String);
    e.text.bytes = std::string(bytes);
    e.text.encoding = encoding;
    // The module starts with one reference, which it must release or pass back through TakeOver.
    e.module_refs = 1;
    return e.handle();
}

void HostModel::TakeOver(Handle handle)
{
    Entity* e = Find(handle);
    // Passing on a reference the module does not hold is recorded as misuse and leaves both counts
    // alone.
    if (e == nullptr || e->module_refs == 0) {
        NoteMisuse(Misuse::Kind::OverReleased, handle, "the module passed on " + Describe(handle) + ", which it does not hold");
        return;
    }
    // The reference changes sides and the total stays the same, so nothing can die here.
    --e->module_refs;
    ++e->host_refs;
}

std::optional<StringValue> HostModel::StringOf(Handle handle) const
{
    // A released string still gives its text; an unknown handle or another kind gives nothing.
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

} // namespace plugin_host
