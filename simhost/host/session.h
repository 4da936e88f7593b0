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

// The least instance data the host lays out for an object of any class.
inline constexpr std::size_t kMinimumData = 16;

// The host model with a module loaded: the classes it registered, decoded, and instances of
// them laid out by the host.
class Session : public HostModel {
public:
    Session(std::string path, Settings settings);
    ~Session() override;

    // Module instances (session.cpp).
    // An instance laid out by the host, its class constructors run, root first.
    Handle NewModuleInstance(const ClassRecord& record, std::uint32_t first_word);
    // Where each registered class's instance data begins (header, then its superclasses' data),
    // written into each record's forSystemUse word. Run at each registration and once more when
    // start-up is over, for classes registered before their superclass.
    void PlaceInstanceData();
    std::size_t HeaderBytes() const { return settings.instance_header_bytes.value_or(kInstanceHeaderBytes); }
    void DestroyModuleInstance(Handle instance);
    // A class and its superclasses registered by the module, root first, by index.
    std::vector<std::size_t> ClassChain(std::size_t index) const;
    std::optional<std::size_t> ClassIndex(std::string_view name) const;

    // The model's hooks: records are decoded, module classes instantiated.
    void OnRegisterClass(void* record) override;
    Handle NewModuleObject(std::string_view class_name) override;

    // One call of REALPluginMain, with the host's resolver or a null one: what it did. The
    // classes received are those this call registered.
    Startup RunMain(Resolver resolver);
    // Every member, event and constant of the classes received, read once (members.cpp): when
    // start-up is over, and again after each further call of REALPluginMain.
    void KeepMembers();

    std::string path; // as given
    std::unique_ptr<LoadedModule> loaded;

    bool started = false;
    Startup startup;
    std::vector<ClassRecord> classes;
    std::vector<Member> members; // class by class, the instance list first
    std::vector<ClassDeclarations> declarations; // one for each class, in the order of classes
};

// Runs module code with the session as the active host model and the module's diagnostic
// lines captured.
class ModuleScope {
public:
    explicit ModuleScope(Session& session);
    ~ModuleScope();
    std::vector<std::string> TakeLines(); // ends the capture early, once

private:
    HostModel* previous_;
    bool ended_ = false;
    std::vector<std::string> lines_;
};

// Record decoding (records.cpp).
ClassRecord DecodeClass(const void* record, int order);

// The text of a value a member gave (value_text.cpp).
std::string ValueText(const CallResult& result);

} // namespace plugin_host
