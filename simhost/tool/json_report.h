// What the host saw, as JSON (nlohmann/json), for plugin-host --json and for tests.
#pragma once

#include <map>
#include <nlohmann/json.hpp>

#include "host/plugin_host.h"
#include "reference/summary.h"

namespace plugin_host {

nlohmann::json ToJson(const HostCall& call);
nlohmann::json ToJson(const RaisedException& e);
nlohmann::json ToJson(const Misuse& leak);
nlohmann::json ToJson(const ClassRecord& c, const std::map<std::uintptr_t, std::string>& routines);
nlohmann::json ToJson(const DeclarationIssue& issue);
nlohmann::json ToJson(const CallResult& r);
nlohmann::json ToJson(const Totals& t);
// The whole start-up: look-ups and calls, lines, version, classes, totals, declarations.
nlohmann::json ToJson(const Module& module);

} // namespace plugin_host
