// libFuzzer target: the host string builder against hosts of every kind.
#include <cstdio>
#include <cstdlib>

#include "build_unicode_string_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string failure = fuzzing::CheckBuildUnicodeString(data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "REALBuildUnicodeString: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
