// The host's side of one loaded module: what it gave out, what it recorded, and the module
// itself. Internal to the host library.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plugin_host.h"

namespace plugin_host {

using ModuleMain = void (*)(void* (*resolver)(const char*));

// Something the host made: a string, an object (an instance of a class) or an array. Its handle
// is the address of storage the host keeps until the session ends, so that a module that holds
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
    std::vector<Leak> misuse;    // over-releases and unknown handles, as they happen
};

class Session {
public:
    Session(std::string path, Settings settings);
    ~Session();

    // Loading (loader.cpp).
    void Load();
    void Unload();

    // Entities (host_functions.cpp).
    Entity& Make(Entity::Kind kind, std::size_t storage_size = 32);
    Entity* Find(Handle handle);
    const Entity* Find(Handle handle) const;
    std::string Describe(Handle handle) const; // "s3", "o2", "a1", "nil" or "?0x..."
    void AddHostRef(Handle handle);
    void DropHostRef(Handle handle);
    // Misuse of a handle by the module, recorded in the current phase.
    void Misuse(Leak::Kind kind, Handle handle, std::string description, int count = 1);
    Handle NewException(const std::string& class_name);
    Handle NewModuleInstance(const ClassRecord& record, std::uint32_t first_word, bool run_constructors);
    void DestroyModuleInstance(Handle instance);

    // Phases (module.cpp).
    void BeginPhase();
    std::vector<RaisedException> TakeExceptions(); // and lets go of the raised instances
    std::vector<Leak> EndPhaseLeaks();
    // A class and its superclasses registered by the module, root first, by index.
    std::vector<std::size_t> ClassChain(std::size_t index) const;
    std::optional<std::size_t> ClassIndex(std::string_view name) const;

    void RecordCall(std::string name, std::vector<std::string> args, std::string result);

    std::string path;      // as given
    std::string copy_path; // the fresh copy that is loaded
    std::string copy_dir;
    Settings settings;
    void* library = nullptr;
    ModuleMain main = nullptr;

    bool started = false;
    Startup startup;
    std::vector<ClassRecord> classes;
    std::map<std::string, int> lookups_left_null; // from overrides: null answers still to give

    std::vector<std::unique_ptr<Entity>> entities;
    std::map<Handle, Entity*> by_handle;
    int next_id[3] = {1, 1, 1};

    Phase phase;
    int phase_counter = 0;
    std::map<std::uintptr_t, std::string> routine_labels;
};

// The session whose module is running now; host functions find their state through it.
extern Session* gActiveSession;

// Runs module code with gActiveSession set and the module's diagnostic lines captured.
class ModuleScope {
public:
    explicit ModuleScope(Session& session);
    ~ModuleScope();
    std::vector<std::string> TakeLines(); // ends the capture early, once

private:
    Session* previous_;
    bool ended_ = false;
    std::vector<std::string> lines_;
};

// Diagnostic lines (capture.cpp).
void BeginLineCapture();
std::vector<std::string> EndLineCapture();

// The resolver handed to REALPluginMain (host_functions.cpp).
extern "C" void* HostResolver(const char* name);

// Record decoding (records.cpp).
ClassRecord DecodeClass(const void* record, int order);

// Text (text.cpp).
std::string Hex(std::uint64_t value, int digits = 0);
std::string ValueText(const CallResult& result);

} // namespace plugin_host
