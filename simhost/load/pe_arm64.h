// Loading a Windows arm64 DLL on an aarch64 Linux host, as Windows' loader would: for
// non-variadic calls the two systems share one calling convention (AAPCS64), so once the
// image is mapped, moved and bound, the host calls the module's functions directly and the
// module calls the host's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pe_arm64_image.h"

namespace plugin_host::pe {

class MappedDll {
public:
    // Maps the image of the file away from its preferred base (so that every relocation is
    // applied), binds each import to the host's own equivalent, gives each section its
    // protection and calls the entry point with DLL_PROCESS_ATTACH. Null, with why set to one
    // line, when any step cannot be done: a damaged file, an import the host does not know,
    // an entry point that answers FALSE.
    static std::unique_ptr<MappedDll> Map(const std::vector<unsigned char>& file, std::string& why);
    ~MappedDll();
    MappedDll(const MappedDll&) = delete;
    MappedDll& operator=(const MappedDll&) = delete;

    // The address of an export, or null.
    void* Symbol(const char* name) const;
    std::uintptr_t Base() const { return base_; }
    const Image& image() const { return image_; }

private:
    MappedDll() = default;

    Image image_;
    std::uintptr_t base_ = 0;
    std::size_t length_ = 0;
    bool attached_ = false; // told DLL_PROCESS_ATTACH, and answered TRUE
};

// The KERNEL32 functions the host gives a module, by name; null for one it does not give.
void* HostEquivalent(const std::string& dll, const std::string& name);

} // namespace plugin_host::pe
