// libFuzzer target: the simulated host's check of a module file's header, which decides
// whether a file is handed to the system's loader. It must answer for any bytes without
// reading past them (AddressSanitizer stops at the first byte read outside).
#include <cstdint>
#include <vector>

#include "load.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A block of exactly the input's size, so that one byte past it is outside.
    const std::vector<unsigned char> bytes(data, data + size);
    (void)plugin_host::HeaderProblem(bytes);
    return 0;
}
