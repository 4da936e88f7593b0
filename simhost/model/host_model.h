// The host model: the host's entry points and the store behind them (strings, objects,
// arrays and raised exceptions with their reference counts), the misuse it notices, the log
// of every look-up and call, and the faults it can be told to show. One model serves every
// test: a test that links the module's code into its own program makes a HostModel active
// and hands Resolve to the module; the plugin-host library builds its loaded-module session
// on the same model.
//
//     plugin_host::HostModel host;                      // active from here to the end of scope
//     host.Throw(plugin_host::Entry::REALBuildString, plugin_host::Native::BadAlloc, 2);
//     REALPluginMain(&plugin_host::HostModel::Resolve);
//     // host.Calls(), host.Leaks(), host.Raised(), host.phase.misuse
//
// The model keeps its own names and signatures of the entry points; it shares no header with
// the module, so that a name or a signature the module gets wrong shows.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "entry_names.h"
#include "hex.h"
#include "host_log.h"
#include "host_settings.h"
#include "host_versions.h"

namespace plugin_host {

// A host string, object or array as the module sees it: a pointer-sized opaque value, 0 for none.
using Handle = std::uintptr_t;

inline constexpr std::uint32_t kEncodingUTF16 = 0x00000100;
inline constexpr std::uint32_t kEncodingASCII = 0x00000600;
inline constexpr std::uint32_t kEncodingUTF8 = 0x08000100;
inline constexpr std::uint32_t kEncodingUTF32 = 0x0C000100;

const std::vector<Entry>& AllEntries(); // in table order

// ---------------------------------------------------------------------------------------------
// The store

// Something the host made: a string, an object (an instance of a class) or an array. Its handle
// is the address of storage the host keeps until the model ends, so that a module that holds
// on to a released handle reads host memory, not freed memory.
struct Entity {
    enum class Kind { String, Object, Array };
    Kind kind = Kind::String;
    int id = 0;                // s1, o1, a1: numbered per kind, in the order made
    int phase = 0;             // the start-up or call during which it was made
    int module_refs = 0;       // references the module holds
    int host_refs = 0;         // references the host holds (its own instances, properties, raises)
    bool alive = true;
    std::unique_ptr<unsigned char[]> storage;
    std::size_t storage_size = 0;

    StringValue text;                             // strings
    std::string class_name;                       // objects
    std::map<std::string, Handle> string_props;   // objects: string properties (the host holds them)
    std::map<std::string, std::int32_t> int_props;
    std::vector<std::size_t> chain;               // module instances: classes, root first
    std::int32_t element_type = 0;                // arrays
    std::int32_t upper_bound = -1;

    Handle handle() const { return reinterpret_cast<Handle>(storage.get()); }
};

// What one start-up or one member call recorded.
struct Phase {
    int id = 0;
    std::vector<HostCall> calls;
    std::vector<RaisedException> exceptions;
    std::vector<Handle> pending; // raised instances, held by the host until the call ends
    std::vector<Misuse> misuse;    // over-releases and unknown handles, as they happen
};

class HostModel {
public:
    // The six exception classes of the host, with the Message and ErrorNumber the module sets.
    static const std::vector<std::string>& ExceptionClasses();

    // Becomes the active model, the one the entry points serve, until it ends (and the one
    // active before it takes over again): for models made and ended in turn, as a test's
    // locals are. Starts the first phase.
    explicit HostModel(Settings settings = {});
    virtual ~HostModel();
    HostModel(const HostModel&) = delete;
    HostModel& operator=(const HostModel&) = delete;

    // The resolver handed to the module: serves the active model.
    static void* Resolve(const char* name);
    static HostModel* Active();
    static HostModel* SetActive(HostModel* model); // gives the one active before

    Settings settings;

    // ---- Faults, by entry (the same as editing settings).
    void Lack(Entry entry);
    void Offer(Entry entry); // no longer lacks it
    void GiveZero(Entry entry);
    void Throw(Entry entry, Native kind, int on_call = 0); // on_call counts from now
    void SetterAnswer(Entry entry, std::int32_t answer);
    void NullLookups(Entry entry, int count);
    void FailAllocation(int nth, bool keep_failing = false); // counts from now
    bool Lacks(Entry entry) const;

    // ---- What happened in the current phase.
    Phase phase;
    std::vector<void*> registered;               // every record PluginRegisterClass received
    std::vector<std::int32_t> plugin_versions;   // every version RegisterPluginVersion received
    std::vector<HostCall> Lookups() const;
    std::vector<HostCall> Calls() const;
    std::vector<std::string> CallTexts() const;  // CallWithArguments of every call, in order
    std::vector<std::string> LookupNames() const;
    int CallsOf(Entry entry) const;
    int LookupsOf(std::string_view name) const;
    std::vector<RaisedException> Raised() const;  // the raises still pending, in order
    std::vector<Misuse> Leaks() const;              // references of this phase the module still holds
    std::vector<std::string> MisuseTexts() const; // MisuseText of each misuse so far

    // ---- Phases: a start-up or one member call.
    void BeginPhase();
    std::vector<RaisedException> TakeExceptions(); // and lets go of the raised instances
    std::vector<Misuse> EndPhaseLeaks();             // misuse, then unreleased references

    // ---- The store.
    Entity& Make(Entity::Kind kind, std::size_t storage_size = 32);
    // Counts one allocation an entry point makes for the module; true when it is made to fail.
    bool AllocationFails();
    Entity* Find(Handle handle);
    const Entity* Find(Handle handle) const;
    std::string Describe(Handle handle) const; // "s3", "o2", "a1", "nil" or "?0x..."
    int Made(Entity::Kind kind) const { return next_id_[static_cast<int>(kind)] - 1; }
    void AddHostRef(Handle handle);
    void DropHostRef(Handle handle);
    // Misuse of a handle by the module, recorded in the current phase.
    void NoteMisuse(Misuse::Kind kind, Handle handle, std::string description, int count = 1);
    // An instance of one of the host's exception classes, one module reference; 0 if the
    // name is none of them.
    Handle NewException(std::string_view class_name);
    // A string made by the host as user code makes one; the module is given the reference.
    Handle GiveString(std::string_view bytes, std::optional<std::uint32_t> encoding);
    // The host takes over the module's reference (a member's result passed back to it).
    void TakeOver(Handle handle);
    std::optional<StringValue> StringOf(Handle handle) const;

    // ---- For the entry points.
    void RecordCall(Entry entry, std::vector<std::string> args, std::string result);
    // Counts the call and applies its faults; says whether the entry goes on to do its work.
    // Throws (after recording the call) for an entry made to throw; false for one made to give
    // zero (after recording it with `zero` as its result).
    bool CountCallAndApplyFaults(Entry entry, const std::vector<std::string>& args, const char* zero);

    // What a session does with a registered record and with PluginNewInstance of a class the
    // host does not own; a model without a loaded module keeps the record and makes none.
    virtual void OnRegisterClass(void* record);
    virtual Handle NewModuleObject(std::string_view class_name);

protected:
    // A model that is active only while module code runs, as a session's is (SetActive).
    struct Inactive {};
    HostModel(Settings settings, Inactive);

private:
    HostModel* previous_ = nullptr;
    bool activated_ = false;
    std::vector<std::unique_ptr<Entity>> entities_;
    std::map<Handle, Entity*> by_handle_;
    int next_id_[3] = {1, 1, 1};
    int phase_counter_ = 0;
    int entry_calls_[kEntryCount] = {};   // calls per entry, for throw_on_call
    int throw_base_[kEntryCount] = {};    // the count when the throw was set
    int allocations_ = 0;
    int allocation_base_ = 0;
    std::map<std::string, int> lookups_left_null_;
};

} // namespace plugin_host
