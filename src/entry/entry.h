// Start-up: the module's one export and the steps it runs.
#pragma once

#include "catalogue/catalogue.h"
#include "frame/host_types.h"

#if defined(_WIN32)
#define ZRQ_EXPORT extern "C" __declspec(dllexport)
#define ZRQ_INTERNAL
#else
#define ZRQ_EXPORT extern "C" __attribute__((visibility("default")))
#define ZRQ_INTERNAL __attribute__((visibility("hidden"))) // never replaced from outside: inlined
#endif

// Runs start-up on the first call of the load; every later call returns at once, touching
// neither the records nor the host. Expects one thread: the host's loading thread.
ZRQ_EXPORT void REALPluginMain(HostResolver resolver) noexcept;

// Start-up itself, over the classes given, in their order: what REALPluginMain runs on the
// first call of the load, with the catalogue. The steps below, in this order.
ZRQ_INTERNAL void StartUp(HostResolver resolver, ClassDefinition* const (&classes)[kCatalogueSize]) noexcept;

// A host function of these that throws counts as one that gave nothing.
void DetectHostVersion() noexcept;
void InitPluginPart(const char* partName);
void RegisterPluginClasses(ClassDefinition* const (&classes)[kCatalogueSize]);

// The definition version for a host version; NaN and 0.0 give 9.
int DefinitionVersionFor(double hostVersion);
