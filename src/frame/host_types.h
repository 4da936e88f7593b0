// The host's value types as the module passes them: opaque handles, encoding codes and the
// resolver that start-up receives.
#pragma once

#include <cstdint>

struct HostStringData;
struct HostObjectData;
using HostString = HostStringData*; // reference-counted host string; null means none
using HostObject = HostObjectData*; // reference-counted host object; null means none
using HostArray = HostObject;       // a host array is a host object
using TextEncoding = std::uint32_t;

// Gives the address of the host's entry point of that name, or null when it has none.
using HostResolver = void* (*)(const char* name);
