// plugin-host: loads a plugin module the way the host does and shows what the host receives.
// It runs what the command line asks for in a watched session: the command line is read by
// command_line.cpp, the values of calls by call_values.cpp, the reports by report.cpp and
// json_report.cpp, the reference's pages by the room reference/, and the watching by load/.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "call_values.h"
#include "command_line.h"
#include "exit_status.h"
#include "options.h"
#include "host/plugin_host.h"
#include "reference/reference.h"
#include "reference/reference_files.h"
#include "report.h"
#include "streams.h"
#include "load/watch.h"

namespace {

using namespace plugin_host;

// Writes the reference; a page refused is said on standard error and fails the run, a thing
// without a note or a note for nothing is said there too and is a problem for --strict.
bool WriteReferenceOf(Module& module, const Options& o, Report& report, bool& problem)
{
    ReferenceNotes notes;
    if (o.class_notes)
        notes.classes = ReadClassNotes(TextOf(*o.class_notes));
    if (o.member_notes)
        notes.members = ReadMemberNotes(TextOf(*o.member_notes));
    for (const std::string& page : o.pages)
        notes.pages.emplace_back(std::filesystem::path(page).stem().string(), TextOf(page));
    Reference reference = BuildReference(module, notes);
    ReferenceWritten w = WriteReference(o.reference_at, reference.pages);
    w.problems = std::move(reference.problems);
    report.Reference(*o.reference_dir, w);
    for (const std::string& p : w.problems)
        std::fprintf(stderr, "plugin-host: %s\n", p.c_str());
    for (const std::string& r : w.refused)
        std::fprintf(stderr, "plugin-host: %s\n", r.c_str());
    problem = problem || !w.problems.empty();
    return w.refused.empty();
}

int Run(const Options& o)
{
    std::unique_ptr<Module> module = Module::Load(o.module, o.settings);
    module->Start(o.null_resolver ? Resolver::Null : Resolver::Host);
    const std::vector<DeclarationIssue> issues = module->CheckDeclarations();
    bool problem = StartupProblem(*module, issues);
    const std::vector<PreparedCall> prepared = PrepareCalls(*module, o.calls);

    const std::unique_ptr<Report> report = o.json ? JsonReport() : TextReport();
    report->Startup(*module, issues, !o.calls.empty() || o.call_all || o.reference_dir);
    int status = kExitOk;
    for (const PreparedCall& p : prepared) {
        const CallResult r = module->Call(p.member, p.options);
        problem = problem || HasProblem(r);
        report->Call(r);
    }
    if (o.call_all) {
        const std::vector<CallResult> results = module->CallAll();
        problem = problem || std::any_of(results.begin(), results.end(), HasProblem);
        report->CallAll(results);
    }
    if (o.reference_dir && !WriteReferenceOf(*module, o, *report, problem))
        status = kExitFailed;
    report->Finish();
    if (o.strict && problem && status == kExitOk)
        status = kExitProblems;
    return status;
}

// Standard output as a whole: a write that failed (a full disk) is a failure; one into a pipe
// whose reader has gone ends the tool quietly.
bool OutputWritten()
{
    // Flushing brings out what is still buffered; the error flag also catches a write that failed
    // earlier, which a successful last flush would hide.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return true;
    // A reader that has gone counts as written, so the session keeps its own status.
    if (OutputPipeClosed())
        return true;
    std::fprintf(stderr, "plugin-host: cannot write the output: %s\n", std::strerror(errno));
    return false;
}

// The session: the command line read, and run.
int RunSession(int argc, char** argv)
{
    std::vector<std::string> args = Utf8Arguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& a : args)
        pointers.push_back(a.data());
    int status = kExitFailed;
    try {
        status = Run(Parse(static_cast<int>(pointers.size()), pointers.data()));
    } catch (const HelpRequested& h) {
        std::fputs(h.text.c_str(), stdout);
        status = kExitOk;
    } catch (const VersionRequested& v) {
        std::printf("%s\n", v.text.c_str());
        status = kExitOk;
    } catch (const UsageError& e) {
        // A message of more lines offers the choices below its first: those, not --help, help.
        if (e.message.find('\n') == std::string::npos)
            std::fprintf(stderr, "plugin-host: %s (try --help)\n", e.message.c_str());
        else
            std::fprintf(stderr, "plugin-host: %s\n", e.message.c_str());
        status = kExitUsage;
    } catch (const LoadError& e) {
        std::fprintf(stderr, "plugin-host: %s\n", e.what());
    } catch (const HostError& e) {
        std::fprintf(stderr, "plugin-host: %s\n", e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "plugin-host: %s\n", e.what());
    }
    if (!OutputWritten())
        return kExitFailed;
    return status;
}

// The one line for a session whose process was taken down.
void ReportCrash(const SessionEnd& end)
{
    if (!end.cause.empty())
        std::fprintf(stderr, "plugin-host: %s%s\n", end.stage.empty() ? "" : ("during " + end.stage + ", ").c_str(),
                     end.cause.c_str());
    else if (end.stage.empty() && !end.after.empty()) // a module can damage memory that the host's code meets later
        std::fprintf(stderr, "plugin-host: after %s, plugin-host ended in its own code: %s\n", end.after.c_str(),
                     end.how.c_str());
    else if (end.stage.empty())
        std::fprintf(stderr, "plugin-host: plugin-host itself ended, outside the module's code: %s\n", end.how.c_str());
    else if (end.exited) // at the load, the system's loader may end it on the module's behalf
        std::fprintf(stderr, "plugin-host: during %s, the module%s ended the process with status %d\n", end.stage.c_str(),
                     end.stage == kLoadStage ? " or the system's loader" : "", end.status);
    else
        std::fprintf(stderr, "plugin-host: during %s, the module crashed: %s\n", end.stage.c_str(), end.how.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    HoldInterruptions();
    UseBinaryStandardStreams();
    const SessionEnd end = RunWatched([&] { return RunSession(argc, argv); });
    if (!end.crashed)
        return end.status;
    ReportCrash(end);
    return kExitCrashed;
}
