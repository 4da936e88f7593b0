// What every report shares, whatever its format: stable names for the module's routines and
// the totals of what it registered.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/plugin_host.h"

namespace plugin_host {

// Stable names for routine addresses ("R1", "R2", ...) in the order they first appear in the
// classes: constructor, destructor, then each member's routine and setter. Addresses differ
// from run to run; the names do not. A routine bound to "Constructor" members and nothing else
// is "ctor" and takes no number: a part may give each class such a routine of its own (to find
// that class's instance data) where another shares one, and the names stay the same for both.
std::map<std::uintptr_t, std::string> RoutineLabels(const std::vector<ClassRecord>& classes);

struct Totals {
    int classes = 0, members = 0, shared_members = 0, events = 0, constants = 0;
    int properties = 0, shared_properties = 0, constructors = 0;
};
// What the module registered, the constructors among its members as the host read them.
Totals Count(const Module& module);

} // namespace plugin_host
