// What the host saw, as JSON (nlohmann/json), for plugin-host --json and for tests.
#pragma once

#include <map>
#include <nlohmann/json.hpp>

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
Totals Count(const std::vector<ClassRecord>& classes);

nlohmann::json ToJson(const HostCall& call);
nlohmann::json ToJson(const RaisedException& e);
nlohmann::json ToJson(const Leak& leak);
nlohmann::json ToJson(const ClassRecord& c, const std::map<std::uintptr_t, std::string>& routines);
nlohmann::json ToJson(const DeclarationIssue& issue);
nlohmann::json ToJson(const CallResult& r);
nlohmann::json ToJson(const Totals& t);
// The whole start-up: look-ups and calls, lines, version, classes, totals, declarations.
nlohmann::json ToJson(const Module& module);

} // namespace plugin_host
