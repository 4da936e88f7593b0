// Inputs of the start-up fuzz target kept as raw bytes: each one found a fault of start-up
// (when the fault is put back, the target stops on it), decoded here exactly as the fuzzer does.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "startup_check.h"

namespace {

struct Finding {
    const char* context;
    std::basic_string<std::uint8_t> bytes;
};

const Finding kFindings[] = {
    // No REALGetRBVersion (legacy records), allocation failing from the 7th request on, then a
    // second call with the same resolver: it read the legacy records as current ones and
    // crashed reading address 4.
    {"second call after an old host", {0x0d, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x07, 0x01, 0x00, 0x01}},
    // A current host whose resolver throws at the first look-up of PluginRegisterClass: the
    // exception left REALPluginMain.
    {"resolver throws for PluginRegisterClass", {0, 0, 0, 0, 0, 0, 0, 0x05, 0, 0, 0, 0, 0, 0x01}},
};

TEST(StartupRegression, FindingsOfTheFuzzTarget)
{
    for (const Finding& f : kFindings)
        EXPECT_EQ(fuzzing::CheckStartup(f.bytes.data(), f.bytes.size()), "") << f.context;
}

} // namespace
