/*
 * Takes the host's resolver, works out the definition version from the host's version, then
 * announces that version and registers the catalogue's classes. The resolver has to be stored
 * first, because host lookups go through it. The version has to be settled before it is announced
 * and before a legacy record copies it.
 */
#include "frame/entry.h"

#include "catalogue/catalogue.h"
#include "frame/host_api.h"
#include "frame/registration.h"
#include "frame/report.h"
#include "zrq_version.h"

HostResolver gResolver = nullptr;
double gHostVersion = 0.0;
std::int32_t gDefinitionVersion = kCurrentREALControlVersion;
const char* gpartname = nullptr;
const char* gVersionMarker = nullptr;
unsigned char gDebug = 0;

const char kVersionMarker[] = ZRQ_VERSION_MARKER;

namespace {

constexpr char kPartName[] = "DiscRecording";

struct VersionThreshold {
    double hostVersion; // at least this
    int definitionVersion;
};

// Newest first, since the first row reached wins: 2013.035 misses 2013.04 and gives 12, while
// 2011.4 misses every row and gives 9.
constexpr VersionThreshold kVersionThresholds[] = {
    {2013.04, 13},
    {2013.03, 12},
    {2013.0,  11},
    {2012.0,  10},
};
constexpr int kOldestDefinitionVersion = 9;

} // namespace

int DefinitionVersionFor(double hostVersion)
{
    for (const VersionThreshold& row : kVersionThresholds)
        if (hostVersion >= row.hostVersion) // false for NaN
            return row.definitionVersion;
    return kOldestDefinitionVersion;
}

void DetectHostVersion()
{
    if (gResolver != nullptr) {
        if (void* entry = AskResolver("REALGetRBVersion"))
            gHostVersion = reinterpret_cast<double (*)()>(entry)();
    }
    // Runs without an answer too: gHostVersion is then still 0.0, so the 13 set at load becomes 9.
    gDefinitionVersion = DefinitionVersionFor(gHostVersion);
}

void InitPluginPart(const char* partName)
{
    gpartname = partName;
    gVersionMarker = kVersionMarker;
    for (const char* p = partName; *p != '\0'; ++p)
        if (*p == ' ')
            DebugLogText("Warning: plugin name containts space character", partName);
}

void RegisterPluginClasses()
{
    for (ClassDefinition* record : kCatalogue)
        RegisterClassChecked(record);
}

void REALPluginMain(HostResolver resolver)
{
    gResolver = resolver;
    DetectHostVersion();
    if (gResolver == nullptr)
        return;
    if (void* entry = AskResolver("RegisterPluginVersion"))
        reinterpret_cast<void (*)(std::int32_t)>(entry)(gDefinitionVersion);
    InitPluginPart(kPartName);
    RegisterPluginClasses();
}
