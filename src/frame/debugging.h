// The switch for the "ZRQ Debug: " lines, which a class can offer to user code as the
// hidden shared boolean property "Debugging". No class of this module lists it.
#pragma once

#include <cstdint>

#include "frame/records.h"

void SetDebugging(std::int32_t value); // on when the low 8 bits are non-zero
bool GetDebugging();

extern const PropertyDefinition kDebuggingProperty;
