#include "entry/entry.h"

#include <cstdint>

#include "catalogue/catalogue.h"
#include "frame/globals.h"
#include "frame/host_api.h"
#include "frame/registration.h"
#include "frame/report.h"

namespace {

constexpr char kPartName[] = "DiscRecording";

struct VersionThreshold {
    double hostVersion; // at least this
    int definitionVersion;
};

constexpr VersionThreshold kVersionThresholds[] = {
    {2013.04, 13},
    {2013.03, 12},
    {2013.0,  11},
    {2012.0,  10},
};
constexpr int kOldestDefinitionVersion = 9;

// RegisterPluginVersion is asked for once and not cached; a host without it is not told.
void TellPluginVersion() noexcept
{
    try {
        if (void* entry = AskResolver(kRegisterPluginVersionName))
            reinterpret_cast<void (*)(std::intptr_t)>(entry)(gDefinitionVersion); // a machine word, as every integer
    } catch (...) {
        // Told or not, start-up goes on as with a host that lacks the function.
    }
}

} // namespace

int DefinitionVersionFor(double hostVersion)
{
    for (const VersionThreshold& row : kVersionThresholds)
        if (hostVersion >= row.hostVersion) // false for NaN
            return row.definitionVersion;
    return kOldestDefinitionVersion;
}

void DetectHostVersion() noexcept
{
    if (gResolver != nullptr) {
        try {
            if (void* entry = AskResolver(kREALGetRBVersionName))
                gHostVersion = reinterpret_cast<double (*)()>(entry)();
        } catch (...) {
            // No answer: the stored version stands, as with a host that has no such function.
        }
    }
    gDefinitionVersion = DefinitionVersionFor(gHostVersion);
}

void InitPluginPart(const char* partName)
{
    gpartname = partName;
    gVersionMarker = kVersionMarker;
    for (const char* p = partName; *p != '\0'; ++p)
        if (*p == ' ')
            // The host's text, typo included: keep it exactly as it is.
            DebugLogText("Warning: plugin name containts space character", partName);
}

void RegisterPluginClasses(ClassDefinition* const (&classes)[kCatalogueSize])
{
    for (ClassDefinition* record : classes)
        RegisterClassChecked(record);
}

// Inlined into REALPluginMain, so that the part holds start-up as one routine, as it always has;
// the tests call the routine of its own that is kept beside it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes" // "might not be inlinable": it is, where it is called
[[gnu::always_inline]] void StartUp(HostResolver resolver, ClassDefinition* const (&classes)[kCatalogueSize]) noexcept
{
    try {
        gResolver = resolver;
        DetectHostVersion();
        if (gResolver == nullptr)
            return;
        TellPluginVersion();
        InitPluginPart(kPartName);
        RegisterPluginClasses(classes);
    } catch (...) {
        // Each host call of start-up already catches what it throws; nothing native may reach
        // the host whatever else gives way.
    }
}
#pragma GCC diagnostic pop

// The host calls this once, on the thread that loads the module, and the globals are written
// without a lock on that promise. A second call would find the records already rewritten for
// the first host (for an old host, in a layout the checks cannot read), so it is refused
// before anything is touched. The flag is set first, so that a call made from inside a host
// function during start-up is refused too.
void REALPluginMain(HostResolver resolver) noexcept
{
    if (gStarted)
        return;
    gStarted = true;
    StartUp(resolver, kCatalogue);
}
