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

// The host model with a module loaded: the classes it registered, decoded, and instances of
// them laid out by the host.
class Session : public HostModel {
public:
    Session(std::string path, Settings settings);
    ~Session() override;

    // Loading (loader.cpp).
    void Load();
    void Unload();

    // Module instances (module.cpp).
    Handle NewModuleInstance(const ClassRecord& record, std::uint32_t first_word, bool run_constructors);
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

    std::string path;      // as given
    std::string copy_path; // the fresh copy that is loaded
    std::string copy_dir;
    void* library = nullptr;
    ModuleMain main = nullptr;

    bool started = false;
    Startup startup;
    std::vector<ClassRecord> classes;
    std::map<std::uintptr_t, std::string> routine_labels;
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

// Diagnostic lines (capture.cpp).
void BeginLineCapture();
std::vector<std::string> EndLineCapture();

// Why the bytes of a file cannot be a module for this host (a header, a section or segment
// table, a segment outside the file, another machine), or nothing (loader.cpp).
std::string HeaderProblem(const std::vector<unsigned char>& data);

// Record decoding (records.cpp).
ClassRecord DecodeClass(const void* record, int order);

// Text (text.cpp).
std::string ValueText(const CallResult& result);

} // namespace plugin_host
