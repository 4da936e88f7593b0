// Fresh copies of a part, and a copy loaded: start-up writes the part's static records, so
// every measured load is of a file that was never loaded before.
#pragma once

#include <string>
#include <vector>

#include "load/library.h"

namespace bench {

using PluginMain = void (*)(void* (*)(const char*));

// Copies are written while no clock runs. The
// copies are loaded by the simulated host's loader of the part's format, chosen once.
class Copies {
public:
    Copies(const std::string& source, const std::string& folder, const char* stem);
    std::string Next(); // a fresh copy's path
    const std::vector<unsigned char>& bytes() const { return bytes_; }
    const plugin_host::LibraryLoader& loader() const { return loader_; }

private:
    std::vector<unsigned char> bytes_;
    plugin_host::LibraryLoader loader_;
    std::string folder_;
    std::string stem_;
    unsigned long counter_ = 0;
};

struct Loaded {
    plugin_host::Library library;
    PluginMain main = nullptr;
};

Loaded LoadCopy(const Copies& copies, const std::string& path);
void Unload(const Copies& copies, Loaded& loaded, const std::string& path); // and the copy removed

} // namespace bench
