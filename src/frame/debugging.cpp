/*
 * Holds the switch for debug lines in gDebug and describes it to the host as a hidden Boolean
 * property whose getter and setter are the two functions here.
 */
#include "frame/debugging.h"

#include "frame/globals.h"

namespace {
constexpr Attribute kHidden[] = {{.name = "Hidden", .value = ""}};
}

void SetDebugging(std::int32_t value)
{
    // Stored as exactly 1 or 0: 0x101 gives 1, 0x100 gives 0.
    gDebug = (value & 0xFF) != 0 ? 1 : 0;
}

bool GetDebugging()
{
    return gDebug != 0;
}

constinit const PropertyDefinition kDebuggingProperty = {
    .reservedPointer = nullptr,
    .name = "Debugging",
    .type = "Boolean",
    .flags = 0x26,
    .getter = Routine(&GetDebugging),
    .setter = Routine(&SetDebugging),
    .variableOffset = 0,
    .editor = nullptr,
    .enumCount = 0,
    .enumList = nullptr,
    .attributeCount = 1,
    .attributeList = kHidden,
};
