// How a class was registered, for its part of the registration page of the class reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "host/plugin_host.h"

namespace plugin_host {

// Where a class's registration differs from what a reader expects: its order, its data, the
// flags of the class and its members, and the routines the host calls (by their labels), as
// an HTML list.
std::string Registration(const Module& module, const ClassRecord& c, std::size_t total,
                         const std::map<std::uintptr_t, std::string>& routines);

} // namespace plugin_host
