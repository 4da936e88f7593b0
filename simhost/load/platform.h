// The seam between loading and the platform: what each platform's file (posix.cpp,
// windows.cpp) gives, besides the functions of load.h it defines. Internal to this folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace plugin_host {

enum class ModuleFormat { Elf, Pe };

// One way of loading a module file of one format. A platform may have more than one; the
// loader is chosen by the file's format when the module is loaded.
struct Loader {
    ModuleFormat format;
    // Loads the file; null with why set (one line, in the tool's own words) when it cannot.
    void* (*open)(const std::filesystem::path& file, std::string& why);
    void* (*symbol)(void* library, const char* name);
    void (*close)(void* library);
    // A module that ran is closed at the end of the session (LoadLibrary), or stays mapped
    // until the process ends, as the real host keeps it (dlopen).
    bool closes_after_running;
    // The file must stay on disk while the module is loaded (Windows deletes an open file
    // only when it is closed).
    bool needs_file;
};

// This platform's loaders, one per format it loads.
const std::vector<const Loader*>& Loaders();
const Loader* LoaderFor(ModuleFormat format); // null: this host does not load the format

// Waits a moment before trying again to remove a file the system may still hold.
void PauseBeforeRetry();

} // namespace plugin_host
