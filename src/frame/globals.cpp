#include "frame/globals.h"

#include "frame/records.h"
#include "zrq_version.h"

HostResolver gResolver = nullptr;
double gHostVersion = 0.0;
std::int32_t gDefinitionVersion = kCurrentREALControlVersion;
const char* gpartname = nullptr;
const char* gVersionMarker = nullptr;
unsigned char gDebug = 0;
bool gStarted = false;

// Kept though nothing reads it: link-time optimisation, and on ELF the linker's collection of
// unused sections, would otherwise drop it.
#if defined(_WIN32)
[[gnu::used]]
#else
[[gnu::used, gnu::retain]]
#endif
const char kVersionMarker[] = ZRQ_VERSION_MARKER;
