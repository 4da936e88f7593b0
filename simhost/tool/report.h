// What plugin-host shows, as text or as one JSON document: chosen once, for the whole run.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/plugin_host.h"
#include "reference/reference_files.h"

namespace plugin_host {

class Report {
public:
    virtual ~Report() = default;
    // What start-up gave; `actions`: calls or a reference follow.
    virtual void Startup(const Module& module, const std::vector<DeclarationIssue>& issues, bool actions) = 0;
    virtual void Call(const CallResult& r) = 0; // one --call, as it returns
    virtual void CallAll(const std::vector<CallResult>& results) = 0;
    virtual void Reference(const std::string& dir, const ReferenceWritten& w) = 0;
    virtual void Finish() {}
};

std::unique_ptr<Report> TextReport();
std::unique_ptr<Report> JsonReport();

// What counts as a problem for --strict: in what start-up gave, in a call.
bool StartupProblem(const Module& module, const std::vector<DeclarationIssue>& issues);
bool HasProblem(const CallResult& r);
// Each member's flags that hold a bit the interface does not define, or two scopes: "Class.member: why".
std::vector<std::string> FlagProblems(const Module& module);

} // namespace plugin_host
