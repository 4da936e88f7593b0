// Modules loaded where they stand, for a harness that times the load itself (bench/): the
// loader of the file's format, chosen once from the file's bytes after HeaderProblem's checks,
// then any number of copies of that file loaded and closed by it. None of LoadedModule's
// copying, watching or line capture, which are not the host's cost of a load. Only the harness
// uses it, but it stays in this room: it is a face of the platform loaders (platform.h), which
// no room above this one sees.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plugin_host {

struct Loader;

// One loaded copy.
struct Library {
    void* handle = nullptr;
    std::uintptr_t base = 0; // where the file's own addresses (PE RVAs, ELF p_vaddr) start
};

class LibraryLoader {
public:
    // The loader for a module of these bytes; throws LoadError (load.h) with HeaderProblem's
    // reason when this host cannot load it.
    explicit LibraryLoader(const std::vector<unsigned char>& file);

    // Loads the file at path (UTF-8, a path of this system's own: NativePath gives one); false
    // with why set when it cannot.
    bool Open(const std::string& path, Library& library, std::string& why) const;
    void* Symbol(const Library& library, const char* name) const;
    void Close(Library& library) const; // and library is empty again
    // The file name ending the system's loader expects: ".so" or ".dll".
    const char* Extension() const;

private:
    const Loader* loader_;
};

} // namespace plugin_host
