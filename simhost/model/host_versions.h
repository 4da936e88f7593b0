// The host's versions that change what it expects of a module, stated once: which class
// definition version a host reads, and from which version on it builds UTF-32 strings itself.
// The host model, the fuzz targets' judges and the benchmark's shims all ask here. Header-only
// and constant.
#pragma once

namespace plugin_host {

// The model's host unless a test says otherwise (REALGetRBVersion's answer), and one from
// before 2012, which reads the legacy records.
inline constexpr double kCurrentHostVersion = 2019.0;
inline constexpr double kLegacyHostVersion = 2011.04;

// The class definition version a host of a version reads: 13 from 2013.04 on, down to 9 (the
// legacy layout) before 2012, not-a-number included.
struct DefinitionStep {
    double from;
    int definition;
};
inline constexpr DefinitionStep kDefinitionSteps[] = {{2013.04, 13}, {2013.03, 12}, {2013.0, 11}, {2012.0, 10}};
inline constexpr int kLegacyDefinition = 9;

constexpr int DefinitionVersionFor(double host_version)
{
    for (const DefinitionStep& step : kDefinitionSteps)
        if (host_version >= step.from)
            return step.definition;
    return kLegacyDefinition;
}

// Hosts from here on build a string from UTF-32 text themselves; before, the module converts it.
inline constexpr double kHostBuildsUtf32 = 2013.0;

static_assert(DefinitionVersionFor(kCurrentHostVersion) == 13 && DefinitionVersionFor(kLegacyHostVersion) == 9);

} // namespace plugin_host
