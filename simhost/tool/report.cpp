// What plugin-host shows: the text for a reader, or the JSON document.
#include <cstdio>

#include <nlohmann/json.hpp>

#include "host/member_flags.h"
#include "json_report.h"
#include "report.h"

namespace plugin_host {

namespace {

// Prints what a run of the tool found, either as text written straight away or as one JSON
// document held until Finish. Both reports need Startup first: it stores the module pointer that
// Call and CallAll later use to look up a member's flags, so the module must outlive the report.
// The text report joins each call into one line through OneLine, while the JSON report adds calls
// to the document that Startup began. The functions at the end decide apart from either format
// what counts as a problem, and the text report also uses the flag check at start-up.
std::string MemberName(const CallResult& r)
{
    std::string text = r.class_name + "." + r.declaration;
    if (r.shared)
        text += " [shared]";
    if (r.assignment)
        text += " [assign]";
    return text;
}

// The record of the member a call called, for its flags; null for a call that found none.
const MethodRecord* RecordOf(const Module& module, const CallResult& r)
{
    // Looks the member up again by class name and declaration text, because a CallResult carries
    // no flags. The pointer returned points into the module's own lists, so it is good only as
    // long as they are unchanged.
    const ClassRecord* c = module.FindClass(r.class_name);
    if (c == nullptr)
        return nullptr;
    // An instance member and a shared one may have the same declaration, so r.shared picks the
    // list to search. A record without a declaration matches nothing, and the first match wins.
    for (const MethodRecord& m : r.shared ? c->shared_methods : c->methods)
        if (m.declaration == r.declaration)
            return &m;
    return nullptr;
}

// A private member runs as the runtime runs it from inside its class; a project cannot call it.
bool IsPrivate(const Module& module, const CallResult& r)
{
    const MethodRecord* m = RecordOf(module, r);
    // The qualifier is needed: this function hides the flag test of the same name in plugin_host.
    // A call with no record counts as not private.
    return m != nullptr && plugin_host::IsPrivate(m->flags);
}

// Builds the whole line before anything is printed: the member, its result after " -> ", then
// exceptions, leaks and diagnostic lines, each led by "; ". A call with none of these ends after
// its result.
std::string OneLine(const Module& module, const CallResult& r)
{
    std::string text = MemberName(r);
    if (IsPrivate(module, r))
        text += " [private: a project cannot call it, run as from inside its class]";
    text += " -> " + r.text;
    for (const RaisedException& e : r.exceptions)
        text += "; " + ExceptionText(e);
    for (const Misuse& l : r.leaks)
        text += "; leak: " + l.handle + " " + l.description + " (" + std::to_string(l.count) + ")";
    for (const std::string& line : r.lines)
        text += "; line: " + Quote(line);
    return text;
}

// Serves instance and shared members alike. The heading gives the count and, for an empty list, "
// none" on the same line. A setter other than 0 marks the member as assignable, and each problem
// with the flags follows its own member.
void PrintList(const char* title, const std::vector<MethodRecord>& list)
{
    std::printf("   %s (%zu):%s\n", title, list.size(), list.empty() ? " none" : "");
    for (const MethodRecord& m : list) {
        std::printf("     [0x%X: %s] %s%s\n", m.flags, FlagWords(m.flags).c_str(),
                    m.declaration ? m.declaration->c_str() : "(no declaration)", m.setter != 0 ? "  (assignable)" : "");
        for (const std::string& p : FlagProblems(m.flags))
            std::printf("       Problem: %s\n", p.c_str());
    }
}

void PrintHost(const Module& module)
{
    const Startup& s = module.startup();
    const Settings& settings = module.settings();
    std::printf("Module: %s\n", module.path().c_str());
    if (settings.host_version)
        std::printf("Host version: %s\n", FormatReal(*settings.host_version).c_str());
    else
        std::printf("Host version: none (the host has no REALGetRBVersion)\n");
    if (!settings.lack.empty()) {
        std::string lack;
        // The separator goes before each name but the first, so two names A and B give "A, B" with
        // no comma left over.
        for (const std::string& n : settings.lack)
            lack += (lack.empty() ? "" : ", ") + n;
        std::printf("The host lacks: %s\n", lack.c_str());
    }
    if (s.null_resolver)
        std::printf("Resolver: null\n");
    // The version registered by the module comes first, then the version in the first class
    // record. That record is read only after the list is known not to be empty; with neither
    // source the line says none.
    if (s.plugin_version)
        std::printf("Definition version: %d (RegisterPluginVersion(%d))\n", *s.plugin_version, *s.plugin_version);
    else if (!module.classes().empty())
        std::printf("Definition version: %d (from the records; RegisterPluginVersion was not called)\n",
                    module.classes().front().version);
    else
        std::printf("Definition version: none (RegisterPluginVersion was not called)\n");
}

// Name, superclass and the declarations are optional in a record, so each has a text to stand in
// for it. This matters because passing a null pointer to %s is undefined.
void PrintClass(const ClassRecord& c)
{
    std::printf("\n%d. %s\n", c.order, c.name ? c.name->c_str() : "(no name)");
    std::printf("   Superclass: %s\n", c.superclass ? c.superclass->c_str() : "none");
    std::printf("   Data size: %u\n", c.data_size);
    std::printf("   Record: version %d, %s layout (%zu bytes), class flags 0x%X\n", c.version,
                c.layout == Layout::Legacy ? "legacy" : "current", c.record_size, c.class_flags);
    for (const std::string& p : c.problems)
        std::printf("   Problem: %s\n", p.c_str());
    PrintList("Members", c.methods);
    std::printf("   Events (%zu):%s\n", c.events.size(), c.events.empty() ? " none" : "");
    for (const EventRecord& e : c.events)
        std::printf("     %s\n", e.declaration ? e.declaration->c_str() : "(no declaration)");
    std::printf("   Constants (%zu):%s\n", c.constants.size(), c.constants.empty() ? " none" : "");
    for (const ConstantRecord& k : c.constants)
        std::printf("     %s\n", k.declaration ? k.declaration->c_str() : "(no declaration)");
    PrintList("Shared members", c.shared_methods);
    // Unlike the lists above, properties get a line only when at least one of the two counts is
    // not zero.
    if (!c.properties.empty() || !c.shared_properties.empty())
        std::printf("   Properties: %zu, shared properties: %zu\n", c.properties.size(), c.shared_properties.size());
}

void PrintFindings(const Startup& s, const std::vector<DeclarationIssue>& issues)
{
    int errors = 0, notes = 0;
    // The conditional picks one of the two counters itself, and ++ then raises it, so the
    // parentheses are needed. Whatever is not an Error counts as a note.
    for (const DeclarationIssue& i : issues)
        (i.severity == DeclarationIssue::Severity::Error ? errors : notes)++;
    std::printf("Declarations: %d errors, %d notes\n", errors, notes);
    for (const DeclarationIssue& i : issues)
        std::printf("  %s: %s %s %s: %s\n", i.severity == DeclarationIssue::Severity::Error ? "error" : "note",
                    i.class_name.c_str(), i.where.c_str(), Quote(i.text).c_str(), i.message.c_str());
    // The string from to_string lives until the end of the whole printf statement, so its c_str()
    // is still valid while it prints.
    std::printf("Diagnostic lines: %s\n", s.lines.empty() ? "none" : std::to_string(s.lines.size()).c_str());
    for (const std::string& line : s.lines)
        std::printf("  %s\n", line.c_str());
    for (const RaisedException& e : s.exceptions)
        std::printf("Raised at start-up: %s\n", ExceptionText(e).c_str());
    std::printf("Leaks: %s\n", s.leaks.empty() ? "none" : std::to_string(s.leaks.size()).c_str());
    for (const Misuse& l : s.leaks)
        std::printf("  %s\n", l.description.c_str());
}

void PrintStartup(const Module& module, const std::vector<DeclarationIssue>& issues)
{
    PrintHost(module);
    const Totals t = Count(module);
    std::printf("Classes received: %d (%d members, %d shared members, %d events, %d constants)\n", t.classes,
                t.members, t.shared_members, t.events, t.constants);
    for (const ClassRecord& c : module.classes())
        PrintClass(c);
    std::printf("\n");
    PrintFindings(module.startup(), issues);
}

class Text : public Report {
public:
    void Startup(const Module& module, const std::vector<DeclarationIssue>& issues, bool actions) override
    {
        module_ = &module;
        // With no calls or reference to follow, start-up is the whole output and is printed in
        // full. Otherwise only diagnostic lines and flag problems are shown, ahead of the results.
        if (!actions) {
            PrintStartup(module, issues);
            return;
        }
        for (const std::string& line : module.startup().lines)
            std::printf("Diagnostic line at start-up: %s\n", line.c_str());
        for (const std::string& problem : FlagProblems(module))
            std::printf("Problem at start-up: %s\n", problem.c_str());
    }

    // The line --call-all prints for the member, then the host's functions the call used.
    void Call(const CallResult& r) override
    {
        std::printf("%s\n", OneLine(*module_, r).c_str());
        std::printf("  host calls:%s\n", r.calls.empty() ? " none" : "");
        for (const HostCall& c : r.calls)
            std::printf("    %s\n", CallWithResult(c).c_str());
    }

    void CallAll(const std::vector<CallResult>& results) override
    {
        // These count calls, not events: a call with three leaks and one exception adds 1 to
        // leaking and 1 to raising. One call can stand in several totals, so they need not add up
        // to results.size().
        int failed = 0, leaking = 0, raising = 0;
        for (const CallResult& r : results) {
            failed += r.error.empty() ? 0 : 1;
            leaking += r.leaks.empty() ? 0 : 1;
            raising += r.exceptions.empty() ? 0 : 1;
            std::printf("%s\n", OneLine(*module_, r).c_str());
        }
        std::printf("Called %zu: %d raised, %d leaked, %d could not be called\n", results.size(), raising, leaking,
                    failed);
    }

    void Reference(const std::string& dir, const ReferenceWritten& w) override
    {
        if (w.created)
            std::printf("Created the folder %s\n", dir.c_str());
        std::printf("Wrote %zu pages to %s\n", w.pages.size(), dir.c_str());
    }

private:
    const Module* module_ = nullptr;
};

class Json : public Report {
public:
    void Startup(const Module& module, const std::vector<DeclarationIssue>&, bool) override
    {
        module_ = &module;
        // This replaces the whole document, so it must run before Call, CallAll and Reference add
        // their keys. The issues and the actions flag are not used here.
        out_ = ToJson(module);
    }
    // Indexing with "calls" creates a null value if the key is absent, and push_back turns null
    // into an array, so the first call needs no set-up.
    void Call(const CallResult& r) override { out_["calls"].push_back(WithScope(r)); }
    void CallAll(const std::vector<CallResult>& results) override
    {
        // Starting from an explicit array makes an empty result list come out as [] and not as
        // null.
        nlohmann::json all = nlohmann::json::array();
        for (const CallResult& r : results)
            all.push_back(WithScope(r));
        out_["callAll"] = all;
    }
    void Reference(const std::string& dir, const ReferenceWritten& w) override
    {
        out_["reference"] = {{"dir", dir},         {"created", w.created},   {"pages", w.pages},
                             {"refused", w.refused}, {"problems", w.problems}};
    }
    // Whatever bytes the module wrote, the document stays valid UTF-8: a byte that is not
    // part of a valid sequence reads as U+FFFD.
    void Finish() override
    {
        // Nothing reaches standard output before this point, so a run that skips Finish shows no
        // JSON. Valid non-ASCII text is written as it is, and dump escapes a zero byte inside a
        // string, so %s does not stop early.
        std::printf("%s\n", out_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    }

private:
    // The call, and whether a project can call the member: not a private one, which the host
    // ran as from inside its class.
    nlohmann::json WithScope(const CallResult& r) const
    {
        nlohmann::json out = ToJson(r);
        out["projectCanCall"] = !IsPrivate(*module_, r);
        return out;
    }

    const Module* module_ = nullptr;
    nlohmann::json out_;
};

} // namespace

std::unique_ptr<Report> TextReport()
{
    return std::make_unique<Text>();
}

std::unique_ptr<Report> JsonReport()
{
    return std::make_unique<Json>();
}

// Whether what start-up gave counts as a problem for --strict.
bool StartupProblem(const Module& module, const std::vector<DeclarationIssue>& issues)
{
    // Any single cause is enough: a diagnostic line, a leak, a declaration issue of severity
    // Error, a problem in a class record or a bad member flag. Declaration notes alone do not
    // count.
    bool problem = !module.startup().lines.empty() || !module.startup().leaks.empty();
    for (const DeclarationIssue& i : issues)
        problem = problem || i.severity == DeclarationIssue::Severity::Error;
    for (const ClassRecord& c : module.classes())
        problem = problem || !c.problems.empty();
    return problem || !FlagProblems(module).empty();
}

std::vector<std::string> FlagProblems(const Module& module)
{
    std::vector<std::string> out;
    // The inner list holds pointers, so both member lists are walked without being copied. A
    // member gives one line for each problem in its flags, in registration order, with instance
    // members before shared ones.
    for (const ClassRecord& c : module.classes())
        for (const auto* list : {&c.methods, &c.shared_methods})
            for (const MethodRecord& m : *list)
                for (const std::string& p : FlagProblems(m.flags))
                    out.push_back(c.name.value_or("(no name)") + "." + m.declaration.value_or("(no declaration)") +
                                  ": " + p);
    return out;
}

// A raised exception alone is not a problem here; an error, a leak or a diagnostic line is.
bool HasProblem(const CallResult& r)
{
    return !r.error.empty() || !r.leaks.empty() || !r.lines.empty();
}

} // namespace plugin_host
