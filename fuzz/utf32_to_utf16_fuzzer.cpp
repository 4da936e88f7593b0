// libFuzzer target: the UTF-32 to UTF-16 converter against its reference.
#include <cstdio>
#include <cstdlib>

#include "utf32_to_utf16_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string failure = fuzzing::CheckUtf32ToUtf16(data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "Utf32ToUtf16: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
