// libFuzzer target: class checks and the legacy conversion on records built from the input.
#include <cstdio>
#include <cstdlib>

#include "register_class_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string failure = fuzzing::CheckRegisterClass(data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "RegisterClassChecked: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
