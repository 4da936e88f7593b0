// Fresh copies of a built module, for loading it again and again. Start-up rewrites the
// module's static records, so every measured load must come from a file that has not been
// loaded before; copies are made outside the timed region.
#pragma once

#include <string>
#include <vector>

#include "frame/records.h"

namespace benchmodules {

const char* ModulePath();      // the product, ZRQDiscRecording.so
const char* EmptyModulePath(); // the limit: the same build settings, an empty export
const char* RelocsModulePath(); // the same with as many relocated addresses as the product

class CopyPool {
public:
    explicit CopyPool(const char* source);
    ~CopyPool();
    CopyPool(const CopyPool&) = delete;
    CopyPool& operator=(const CopyPool&) = delete;

    bool ok() const { return !bytes_.empty() && !dir_.empty(); }
    // A new file with the source's bytes, under a name not used before; empty on failure.
    std::string Next();
    static void Remove(const std::string& path);

private:
    std::string bytes_;
    std::string dir_;
    std::string stem_;
    unsigned long counter_ = 0;
};

using PluginMain = void (*)(void* (*resolver)(const char*));

// dlopen and the export; null handle on failure, with the reason in error.
struct Loaded {
    void* handle;
    PluginMain main;
};
Loaded Load(const std::string& path, std::string& error);

// True when dlclose really unmaps a module loaded from path: a later load then gets fresh
// static data even from the same file.
bool UnloadsCleanly(const char* source, std::string& error);

// After start-up on a host of definition version 9, the records point to legacy arrays that
// the module gives the host for good; a host that unloads the module may free them.
void FreeLegacyArrays(const std::vector<ClassDefinition*>& records);

// The product loaded once for the whole run (host version 2019.0) and the fourteen records it
// handed over, for the benchmarks that call members the way the host does.
const std::vector<ClassDefinition*>& ResidentModuleRecords(std::string& error);
// The empty module loaded once for the whole run: its export, an empty function in a shared
// library, for the calls the member calls are compared with.
PluginMain ResidentEmptyExport(std::string& error);

const MethodDefinition* FindMember(const ClassDefinition* record, const char* declaration, bool shared);

} // namespace benchmodules
