// Start-up: the module's one export and the steps it runs.
#pragma once

#include "frame/globals.h"

#if defined(_WIN32)
#define ZRQ_EXPORT extern "C" __declspec(dllexport)
#else
#define ZRQ_EXPORT extern "C" __attribute__((visibility("default")))
#endif

ZRQ_EXPORT void REALPluginMain(HostResolver resolver);

void DetectHostVersion();
void InitPluginPart(const char* partName);
void RegisterPluginClasses();

// The definition version for a host version; NaN and 0.0 give 9.
int DefinitionVersionFor(double hostVersion);
