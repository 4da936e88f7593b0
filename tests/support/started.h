// How the tests through the simulated host begin: a module loaded and started, a host of a
// given version. (testhost, beside it, is the in-process host over the host model.)
#pragma once

#include <memory>
#include <optional>

#include "host/plugin_host.h"

namespace loaded_module {

// The module at path, loaded and started with the host's resolver.
inline std::unique_ptr<plugin_host::Module> Started(const char* path, const plugin_host::Settings& settings = {})
{
    auto module = plugin_host::Module::Load(path, settings);
    module->Start();
    return module;
}

// A host of that version; unset: a host without REALGetRBVersion.
inline plugin_host::Settings HostVersion(std::optional<double> version)
{
    plugin_host::Settings s;
    s.host_version = version;
    return s;
}

} // namespace loaded_module
