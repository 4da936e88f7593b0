// Start-up: the module's one export and the steps it runs.
#pragma once

#include "frame/host_types.h"

#if defined(_WIN32)
#define ZRQ_EXPORT extern "C" __declspec(dllexport)
#else
#define ZRQ_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Runs start-up on the first call of the load; every later call returns at once, touching
// neither the records nor the host. Expects one thread: the host's loading thread.
ZRQ_EXPORT void REALPluginMain(HostResolver resolver) noexcept;

// A host function of these that throws counts as one that gave nothing.
void DetectHostVersion() noexcept;
void InitPluginPart(const char* partName);
void RegisterPluginClasses();

// The definition version for a host version; NaN and 0.0 give 9.
int DefinitionVersionFor(double hostVersion);
