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

const char kVersionMarker[] = ZRQ_VERSION_MARKER;
