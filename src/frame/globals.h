// Process-wide state of the module, set at start-up. Written without synchronisation: the
// host calls REALPluginMain once and every routine from its own thread.
#pragma once

#include <cstdint>

#include "frame/host_types.h"

extern HostResolver gResolver;
extern double gHostVersion;           // 0.0 until the host answers
extern std::int32_t gDefinitionVersion; // 9 to 13; 13 at load
// The part name that start-up was given; spelled as the registration's "gpartname is nil!?"
// line names it, which is what a reader of the debug output searches the code for.
extern const char* gpartname;
extern const char* gVersionMarker;
extern unsigned char gDebug;          // 0 off, 1 on; only SetDebugging changes it
extern bool gStarted;                 // set by the first REALPluginMain of the load

// The marker text that start-up keeps in gVersionMarker.
extern const char kVersionMarker[];
