// libFuzzer target: the simulated host's check of a module file's header, which decides
// whether a file is handed to the system's loader, and the reading of a Windows arm64 DLL,
// which the host maps itself on aarch64 Linux (on any machine here: reading runs nothing).
// Both must answer for any bytes without reading past them (AddressSanitizer stops at the
// first byte read outside).
#include <cstdint>
#include <vector>

#include "load/load.h"
#include "load/pe_arm64_image.h"

// The target allocates and reads, and a read outside a block is what it looks for: the stacks
// of allocations and the quarantine of freed blocks would cost half its speed for what it
// cannot find. ASAN_OPTIONS given to a run still decide.
extern "C" const char* __asan_default_options()
{
    return "malloc_context_size=0:quarantine_size_mb=0";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A block of exactly the input's size, so that one byte past it is outside.
    const std::vector<unsigned char> bytes(data, data + size);
    (void)plugin_host::HeaderProblem(bytes);
    plugin_host::pe::Image image;
    (void)plugin_host::pe::ReadImage(bytes, image);
    return 0;
}
