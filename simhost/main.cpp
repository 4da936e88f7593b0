// plugin-host: loads a plugin module the way the host does and shows what the host receives.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "json_report.h"
#include "plugin_host.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace {

using namespace plugin_host;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;   // the module could not be loaded, or a call could not be made
constexpr int kExitUsage = 2;
constexpr int kExitProblems = 3; // --strict: the module showed a problem

constexpr const char kHelp[] =
    R"help(Usage: plugin-host [OPTIONS] MODULE

Loads a plugin module (a Windows DLL with plugin-host.exe under Wine, a Linux shared
library with the native plugin-host) the way the host does: from a fresh copy of the
file, calling REALPluginMain with the host's resolver. Then shows what the host
received: the definition version, the RegisterPluginVersion call, every class with its
superclass, data size, members, events, constants and shared members, and every
diagnostic line the module wrote.

Host:
  --host-version V   REALGetRBVersion answers V (default 2019.0; "nan" for not a number)
  --no-version       the host has no REALGetRBVersion (an old host: legacy records)
  --lack NAME        the host has no entry point NAME (repeatable)
  --null-resolver    call REALPluginMain with a null resolver

Members:
  --call "CLASS.DECLARATION"
                     call one member after start-up (repeatable); the declaration as
                     registered, or the member's bare name when that names one member
  --arg VALUE        an argument, in parameter order (repeatable)
  --assign VALUE     assign VALUE through the member's setter instead of calling it
  --first-word N     the new instance's first data word (default 0)
                     (--arg, --assign and --first-word go with the --call before them)
  --call-all         call every member of every class with neutral arguments
                     (and every setter), one line per member
  VALUE is true, false, nil, a number, or a text (passed as a UTF-8 string).

Output:
  --json             everything as one JSON document on standard output
  --reference DIR    write the class reference into DIR: one Markdown page per class
                     and index.md
  --class-notes FILE what each class is, opening its page of the reference: one line
                     per class, "ClassName: text"
  --strict           exit with 3 when the module wrote a diagnostic line, a declaration
                     does not resolve, a record looks wrong, a call fails or leaks
  --help             this text

Exit status: 0 success, 1 the module could not be loaded or a call could not be made,
2 wrong usage, 3 a problem found with --strict.

Examples:
  plugin-host build/linux/ZRQDiscRecording.so
  wine build/win32/plugin-host.exe build/win32/ZRQDiscRecording.dll
  plugin-host --no-version MODULE                  # legacy layout, definition version 9
  plugin-host --host-version 2012.5 --json MODULE
  plugin-host --lack PluginRegisterClass MODULE    # start-up without registration
  plugin-host --call "DRBurnZRQ.Constructor(device as DRDeviceZRQ)" MODULE
  plugin-host --call DREraseZRQ.Constructor --first-word 1 MODULE
  plugin-host --call "DRBurnZRQ.appendable" --assign true MODULE
  plugin-host --call-all --strict MODULE
  plugin-host --reference docs/reference --class-notes docs/classes.txt MODULE
)help";

struct Options {
    Settings settings;
    bool null_resolver = false;
    bool json = false;
    bool strict = false;
    bool call_all = false;
    struct Call {
        std::string member;
        std::vector<std::string> args;
        std::optional<std::string> assign;
        std::uint32_t first_word = 0;
    };
    std::vector<Call> calls;
    std::optional<std::string> reference_dir;
    std::optional<std::string> class_notes;
    std::string module;
};

struct UsageError {
    std::string message;
};

bool ParseNumber(const std::string& text, double& out)
{
    if (text == "nan" || text == "NaN") {
        out = std::nan("");
        return true;
    }
    char* end = nullptr;
    errno = 0;
    out = std::strtod(text.c_str(), &end);
    return !text.empty() && end != nullptr && *end == '\0' && errno == 0;
}

Options Parse(int argc, char** argv)
{
    Options o;
    bool version_set = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw UsageError{a + " needs a value"};
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kHelp, stdout);
            std::exit(kExitOk);
        } else if (a == "--host-version") {
            if (version_set)
                throw UsageError{"one of --host-version and --no-version, once"};
            double v;
            const std::string text = value();
            if (!ParseNumber(text, v))
                throw UsageError{"--host-version needs a number, not \"" + text + "\""};
            o.settings.host_version = v;
            version_set = true;
        } else if (a == "--no-version") {
            if (version_set)
                throw UsageError{"one of --host-version and --no-version, once"};
            o.settings.host_version.reset();
            version_set = true;
        } else if (a == "--lack") {
            o.settings.lack.insert(value());
        } else if (a == "--null-resolver") {
            o.null_resolver = true;
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--strict") {
            o.strict = true;
        } else if (a == "--call") {
            o.calls.push_back({value()});
        } else if ((a == "--arg" || a == "--assign" || a == "--first-word") && o.calls.empty()) {
            throw UsageError{a + " goes after the --call it is for"};
        } else if (a == "--arg") {
            o.calls.back().args.push_back(value());
        } else if (a == "--assign") {
            o.calls.back().assign = value();
        } else if (a == "--first-word") {
            const std::string text = value();
            char* end = nullptr;
            const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
            if (text.empty() || *end != '\0' || v > 0xFFFFFFFFull)
                throw UsageError{"--first-word needs a 32-bit number, not \"" + text + "\""};
            o.calls.back().first_word = static_cast<std::uint32_t>(v);
        } else if (a == "--call-all") {
            o.call_all = true;
        } else if (a == "--reference") {
            o.reference_dir = value();
        } else if (a == "--class-notes") {
            o.class_notes = value();
        } else if (a.size() > 1 && a[0] == '-') {
            throw UsageError{"unknown option " + a};
        } else if (o.module.empty()) {
            o.module = a;
        } else {
            throw UsageError{"one module at a time (" + o.module + ", " + a + ")"};
        }
    }
    if (o.module.empty())
        throw UsageError{"no module given"};
    if (o.class_notes && !o.reference_dir)
        throw UsageError{"--class-notes goes with --reference"};
    if (o.null_resolver && (!o.calls.empty() || o.call_all || o.reference_dir))
        throw UsageError{"--null-resolver registers no class: nothing to call"};
    return o;
}

Value ParseValue(Module& module, const std::string& text)
{
    if (text == "true" || text == "false")
        return Value::Bool(text == "true");
    if (text == "nil")
        return Value::Of(0);
    char* end = nullptr;
    const long long integer = std::strtoll(text.c_str(), &end, 0);
    if (!text.empty() && *end == '\0')
        return Value::Int(integer);
    double real;
    if (ParseNumber(text, real))
        return Value::Real(real);
    return Value::Of(module.NewString(text));
}

std::string CallText(const HostCall& c)
{
    if (c.kind == HostCall::Kind::Lookup)
        return "look-up " + c.name + ": " + c.result;
    std::string text = c.name + "(";
    for (std::size_t i = 0; i < c.args.size(); ++i)
        text += (i ? ", " : "") + c.args[i];
    text += ")";
    if (!c.result.empty())
        text += " -> " + c.result;
    return text;
}

std::string MemberName(const CallResult& r)
{
    std::string text = r.class_name + "." + r.declaration;
    if (r.shared)
        text += " [shared]";
    if (r.assignment)
        text += " [assign]";
    return text;
}

std::string OneLine(const CallResult& r)
{
    std::string text = MemberName(r) + " -> " + r.text;
    for (const RaisedException& e : r.exceptions)
        text += "; " + ExceptionText(e);
    for (const Leak& l : r.leaks)
        text += "; leak: " + l.handle + " " + l.description + " (" + std::to_string(l.count) + ")";
    for (const std::string& line : r.lines)
        text += "; line: " + Quote(line);
    return text;
}

bool HasProblem(const CallResult& r)
{
    return !r.error.empty() || !r.leaks.empty() || !r.lines.empty();
}

void PrintList(const char* title, const std::vector<MethodRecord>& list)
{
    std::printf("   %s (%zu):%s\n", title, list.size(), list.empty() ? " none" : "");
    for (const MethodRecord& m : list)
        std::printf("     [0x%X] %s%s\n", m.flags, m.declaration ? m.declaration->c_str() : "(no declaration)",
                    m.setter != 0 ? "  (assignable)" : "");
}

void PrintStartup(const Module& module, const std::vector<DeclarationIssue>& issues)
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
        for (const std::string& n : settings.lack)
            lack += (lack.empty() ? "" : ", ") + n;
        std::printf("The host lacks: %s\n", lack.c_str());
    }
    if (s.null_resolver)
        std::printf("Resolver: null\n");
    if (s.plugin_version)
        std::printf("Definition version: %d (RegisterPluginVersion(%d))\n", *s.plugin_version, *s.plugin_version);
    else if (!module.classes().empty())
        std::printf("Definition version: %d (from the records; RegisterPluginVersion was not called)\n",
                    module.classes().front().version);
    else
        std::printf("Definition version: none (RegisterPluginVersion was not called)\n");

    const Totals t = Count(module.classes());
    std::printf("Classes received: %d (%d members, %d shared members, %d events, %d constants)\n", t.classes,
                t.members, t.shared_members, t.events, t.constants);
    for (const ClassRecord& c : module.classes()) {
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
        if (!c.properties.empty() || !c.shared_properties.empty())
            std::printf("   Properties: %zu, shared properties: %zu\n", c.properties.size(), c.shared_properties.size());
    }
    std::printf("\n");
    int errors = 0, notes = 0;
    for (const DeclarationIssue& i : issues)
        (i.severity == DeclarationIssue::Severity::Error ? errors : notes)++;
    std::printf("Declarations: %d errors, %d notes\n", errors, notes);
    for (const DeclarationIssue& i : issues)
        std::printf("  %s: %s %s %s: %s\n", i.severity == DeclarationIssue::Severity::Error ? "error" : "note",
                    i.class_name.c_str(), i.where.c_str(), Quote(i.text).c_str(), i.message.c_str());
    std::printf("Diagnostic lines: %s\n", s.lines.empty() ? "none" : std::to_string(s.lines.size()).c_str());
    for (const std::string& line : s.lines)
        std::printf("  %s\n", line.c_str());
    for (const RaisedException& e : s.exceptions)
        std::printf("Raised at start-up: %s\n", ExceptionText(e).c_str());
    std::printf("Leaks: %s\n", s.leaks.empty() ? "none" : std::to_string(s.leaks.size()).c_str());
    for (const Leak& l : s.leaks)
        std::printf("  %s\n", l.description.c_str());
}

int Run(const Options& o)
{
    std::unique_ptr<Module> module = Module::Load(o.module, o.settings);
    const Startup& startup = module->Start(o.null_resolver);
    const std::vector<DeclarationIssue> issues = module->CheckDeclarations();
    bool problem = !startup.lines.empty() || !startup.leaks.empty();
    for (const DeclarationIssue& i : issues)
        problem = problem || i.severity == DeclarationIssue::Severity::Error;
    for (const ClassRecord& c : module->classes())
        problem = problem || !c.problems.empty();

    nlohmann::json out;
    if (o.json)
        out = ToJson(*module);
    const bool actions = !o.calls.empty() || o.call_all || o.reference_dir;
    if (!o.json && !actions)
        PrintStartup(*module, issues);
    if (!o.json && actions) {
        for (const std::string& line : startup.lines)
            std::printf("Diagnostic line at start-up: %s\n", line.c_str());
    }

    int status = kExitOk;
    if (!o.calls.empty()) {
        nlohmann::json calls = nlohmann::json::array();
        for (const Options::Call& call : o.calls) {
            const std::string& member = call.member;
            const std::size_t dot = member.find('.');
            if (dot == std::string::npos || dot == 0 || dot + 1 == member.size())
                throw HostError("--call takes \"CLASS.DECLARATION\", not \"" + member + "\"");
            CallOptions options;
            options.first_word = call.first_word;
            for (const std::string& a : call.args)
                options.arguments.push_back(ParseValue(*module, a));
            if (call.assign)
                options.assign = ParseValue(*module, *call.assign);
            const CallResult r = module->Call(member.substr(0, dot), member.substr(dot + 1), options);
            problem = problem || HasProblem(r);
            if (o.json) {
                calls.push_back(ToJson(r));
                continue;
            }
            std::printf("%s: %s\n", MemberName(r).c_str(), r.text.c_str());
            for (const RaisedException& e : r.exceptions)
                std::printf("  %s\n", ExceptionText(e).c_str());
            std::printf("  leaks: %s\n", r.leaks.empty() ? "none" : "");
            for (const Leak& l : r.leaks)
                std::printf("    %s %s (%d)\n", l.handle.c_str(), l.description.c_str(), l.count);
            for (const std::string& line : r.lines)
                std::printf("  line: %s\n", line.c_str());
            std::printf("  host calls:%s\n", r.calls.empty() ? " none" : "");
            for (const HostCall& c : r.calls)
                std::printf("    %s\n", CallText(c).c_str());
        }
        if (o.json)
            out["calls"] = calls;
    }
    if (o.call_all) {
        const std::vector<CallResult> results = module->CallAll();
        nlohmann::json all = nlohmann::json::array();
        int failed = 0, leaking = 0, raising = 0;
        for (const CallResult& r : results) {
            problem = problem || HasProblem(r);
            failed += r.error.empty() ? 0 : 1;
            leaking += r.leaks.empty() ? 0 : 1;
            raising += r.exceptions.empty() ? 0 : 1;
            if (o.json)
                all.push_back(ToJson(r));
            else
                std::printf("%s\n", OneLine(r).c_str());
        }
        if (o.json)
            out["callAll"] = all;
        else
            std::printf("Called %zu: %d raised, %d leaked, %d could not be called\n", results.size(), raising,
                        leaking, failed);
    }
    if (o.reference_dir) {
        std::map<std::string, std::string> notes;
        if (o.class_notes) {
            const std::string native_notes = NativePath(*o.class_notes);
            std::ifstream file(std::filesystem::path(std::u8string(native_notes.begin(), native_notes.end())),
                               std::ios::binary);
            if (!file)
                throw HostError("cannot read " + *o.class_notes);
            const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            notes = ReadClassNotes(text);
        }
        const std::map<std::string, std::string> pages = BuildReference(*module, notes);
        const std::string native = NativePath(*o.reference_dir);
        const std::filesystem::path dir(std::u8string(native.begin(), native.end()));
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        nlohmann::json written = nlohmann::json::array();
        for (const auto& [name, text] : pages) {
            std::ofstream file(dir / name, std::ios::binary | std::ios::trunc);
            file << text;
            if (!file)
                throw HostError("cannot write " + *o.reference_dir + "/" + name);
            written.push_back(name);
        }
        if (o.json)
            out["reference"] = {{"dir", *o.reference_dir}, {"pages", written}};
        else
            std::printf("Wrote %zu pages to %s\n", pages.size(), o.reference_dir->c_str());
    }
    if (o.json)
        std::printf("%s\n", out.dump(2).c_str());
    std::fflush(stdout);
    if (o.strict && problem)
        status = kExitProblems;
    return status;
}

} // namespace

int main(int argc, char** argv)
{
#if defined(_WIN32)
    // The same bytes on every platform: line ends are "\n", also in files and pipes.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    Options options;
    try {
        options = Parse(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "plugin-host: %s (try --help)\n", e.message.c_str());
        return kExitUsage;
    }
    try {
        return Run(options);
    } catch (const LoadError& e) {
        std::fprintf(stderr, "plugin-host: %s\n", e.what());
    } catch (const HostError& e) {
        std::fprintf(stderr, "plugin-host: %s\n", e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "plugin-host: %s\n", e.what());
    }
    std::fflush(stdout);
    return kExitFailed;
}
