// libFuzzer target: REALPluginMain against hosts of every shape, once or twice.
#include <cstdio>
#include <cstdlib>

#include "startup_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string failure = fuzzing::CheckStartup(data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "REALPluginMain: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
