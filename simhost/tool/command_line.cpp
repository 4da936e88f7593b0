// plugin-host's command line: the options declared with CLI11, the help made from them, and
// what was given read into Options, with what CLI11 says of a wrong one said in the tool's
// words.
#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "call_values.h"
#include "command_line.h"
#include "exit_status.h"
#include "help_format.h"
#include "model/entry_names.h"

namespace plugin_host {

namespace {

// A relative path made absolute while the working folder is still the caller's: the module's
// code may change it. One that names a root already is left as it is (under Wine "/x" is
// on the drive that maps the Unix root, which the working folder's need not be).
std::string Absolute(const std::string& utf8)
{
    const std::filesystem::path path(std::u8string(utf8.begin(), utf8.end()));
    std::error_code ec;
    const std::filesystem::path whole = std::filesystem::absolute(path, ec);
    if (path.has_root_directory() || path.has_root_name() || ec)
        return utf8;
    const std::u8string text = whole.u8string();
    return std::string(reinterpret_cast<const char*>(text.c_str()), text.size());
}

// What the help shows under the options.
constexpr const char kHelpValues[] =
    R"help(VALUE is read as the parameter's (or the member's) type: true or false for a
boolean, a number in the type's range for a number, a text for a string (passed
as UTF-8), nil for a string, an object, an array or a pointer. A call whose
values do not fit its declaration is refused, with nothing run.

An option's value may also be written --option=VALUE; after "--" every argument
is the module.)help";

constexpr const char kHelpExamples[] =
    R"help(Examples (from the project's folder, after scripts/build.sh):
  build/linux-x86-64/plugin-host build/linux-x86-64/ZRQDiscRecording.so
  WINEPREFIX=$PWD/build/wineprefix wine build/win32/plugin-host.exe \
      build/win32/ZRQDiscRecording.dll
  launchers/qemu-sysroot.sh aarch64-linux-gnu build/linux-arm64/plugin-host \
      build/linux-arm64/ZRQDiscRecording.so
  plugin-host --no-version MODULE              # an old host: legacy layout
  plugin-host --host-version 2012.5 --json MODULE
  plugin-host --lack PluginRegisterClass MODULE  # start-up without registration
  plugin-host --call "DRBurnZRQ.Constructor(device as DRDeviceZRQ)" MODULE
  plugin-host --call DREraseZRQ.Constructor --first-word 1 MODULE
  plugin-host --call "DRBurnZRQ.appendable" --assign=true MODULE
  plugin-host --call-all --strict MODULE
  plugin-host --reference docs/reference --class-notes docs/classes.txt \
      --member-notes docs/members.txt --page docs/platforms.md --strict MODULE)help";

// An option's description in lines that end within the help's width: CLI11 indents each line
// that follows a line end to the column of descriptions.
std::string Wrapped(std::string_view text)
{
    constexpr std::size_t kWidth = kHelpWidth - kHelpColumn;
    std::string out;
    std::size_t line = 0;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find(' '), text.size());
        const std::string_view word = text.substr(0, end);
        if (line > 0 && line + 1 + word.size() > kWidth) {
            out += '\n';
            line = 0;
        } else if (line > 0) {
            out += ' ';
            ++line;
        }
        out += word;
        line += word.size();
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return out;
}

// The options as CLI11 holds them, before they are read into Options.
struct CommandLine {
    CLI::App app{"Loads a plugin module (a Windows DLL with plugin-host.exe under Wine, a Linux\n"
                 "shared library with the native plugin-host) the way the host does: from a fresh\n"
                 "copy of the file, calling REALPluginMain with the host's resolver. Then shows\n"
                 "what the host received: the definition version, the RegisterPluginVersion call,\n"
                 "every class with its superclass, data size, members, events, constants and\n"
                 "shared members, and every diagnostic line the module wrote.\n",
                 "plugin-host"};
    std::string host_version;
    bool no_version = false; // flags hold booleans, so that "--json=false" means what it says
    std::vector<std::string> lack;
    std::string module;
    CLI::Option* version = nullptr;
    CLI::Option* call = nullptr;
    CLI::Option* arg = nullptr;
    CLI::Option* assign = nullptr;
    CLI::Option* first_word = nullptr;
    CLI::Option* reference = nullptr;
    CLI::Option* class_notes = nullptr;
    CLI::Option* member_notes = nullptr;
};

void DeclareHostOptions(CommandLine& c, Options& o)
{
    const char* host = "Host";
    c.version = c.app.add_option("--host-version", c.host_version,
                                 Wrapped("REALGetRBVersion answers V, any double (default 2019.0; \"nan\" for not a number)"))
                    ->type_name("V")->group(host);
    c.app.add_flag("--no-version", c.no_version, Wrapped("the host has no REALGetRBVersion (an old host: legacy records)"))
        ->excludes(c.version)->group(host);
    c.app.add_option("--lack", c.lack, Wrapped("the host has no entry point NAME (repeatable)"))
        ->type_name("NAME")->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)->group(host);
    c.app.add_flag("--null-resolver", o.null_resolver, Wrapped("call REALPluginMain with a null resolver"))->group(host);
}

void DeclareMemberOptions(CommandLine& c, Options& o)
{
    const char* members = "Members";
    const auto repeatable = CLI::MultiOptionPolicy::TakeAll;
    c.call = c.app.add_option("--call")->description(Wrapped("call one member after start-up (repeatable); the declaration as "
                                        "registered, or the member's bare name when that names one member"))
                 ->type_name("\"CLASS.DECLARATION\"")->multi_option_policy(repeatable)->group(members);
    c.arg = c.app.add_option("--arg")->description(Wrapped("an argument, in parameter order (repeatable); parameters left out receive "
                                      "their default value; without any --arg, every parameter receives its "
                                      "neutral value"))
                ->type_name("VALUE")->multi_option_policy(repeatable)->group(members);
    c.assign = c.app.add_option("--assign")->description(Wrapped("assign VALUE through the member's setter instead of calling it"))
                   ->type_name("VALUE")->multi_option_policy(repeatable)->group(members);
    c.first_word = c.app.add_option("--first-word")->description(Wrapped("the new instance's first data word (default 0); --arg, "
                                                    "--assign and --first-word go with the --call before them"))
                       ->type_name("N")->multi_option_policy(repeatable)->group(members);
    c.app.add_flag("--call-all", o.call_all,
                   Wrapped("call every member of every class with neutral arguments (and every setter), one line per member"))
        ->group(members);
}

void DeclareOutputOptions(CommandLine& c, Options& o)
{
    const char* output = "Output";
    c.app.add_flag("--json", o.json, Wrapped("everything as one JSON document on standard output"))->group(output);
    c.reference = c.app.add_option("--reference")->description(Wrapped("write the class reference into DIR (created when it is not "
                                                  "there): the help pages, one HTML page per class, index.html and "
                                                  "registration.html; a page whose name is not a plain file name is "
                                                  "not written (exit 1)"))
                      ->type_name("DIR")->group(output);
    c.class_notes = c.app.add_option("--class-notes")->description(Wrapped("what each class is, opening its page of the reference: one "
                                                      "line per class, \"ClassName: text\"; \"index: text\" opens "
                                                      "the index, \"page: text\" every class page, \"for: text\" and "
                                                      "\"gives: text\" end the headings of the tables' columns"))
                        ->type_name("FILE")->group(output);
    c.member_notes = c.app.add_option("--member-notes")->description(Wrapped("what each member, event and constant is for: "
                                                        "\"[ClassName]\", then \"NAME: text\", \"shared NAME: text\" "
                                                        "(NAME may hold * for a group), \"event NAME: text\", "
                                                        "\"constant NAME: text\"; with notes given, each class or item left "
                                                        "without one, and each note that names nothing of the module, is "
                                                        "one line on standard error"))
                         ->type_name("FILE")->group(output);
    c.app.add_option("--page", o.pages, Wrapped("a page written by hand (Markdown), linked from every page (repeatable)"))
        ->type_name("FILE")->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)->group(output);
    c.app.add_flag("--strict", o.strict,
                   Wrapped("exit with 3 when the module wrote a diagnostic line, a declaration is malformed, a record looks "
                   "wrong, a call fails or leaks, or the reference lacks a note or has one for nothing (a type the host "
                   "cannot resolve is a note, not a problem)"))
        ->group(output);
    c.app.set_help_flag("-h,--help", Wrapped("this text"))->group(output);
    c.app.set_version_flag("--version", "plugin-host " PLUGIN_HOST_VERSION, Wrapped("the version of plugin-host"))->group(output);
}

void DeclareOptions(CommandLine& c, Options& o)
{
    // Under Wine a module is often named by its Unix path: "/x" is a file, never an option.
    c.app.allow_windows_style_options(false);
    c.app.footer(std::string(kHelpValues) + "\n" + kExitStatusHelp + "\n\n" + kHelpExamples);
    c.app.formatter(std::make_shared<HelpFormatter>());
    DeclareHostOptions(c, o);
    DeclareMemberOptions(c, o);
    DeclareOutputOptions(c, o);
    c.app.add_option("MODULE", c.module, Wrapped("the module: a Windows DLL, or a Linux shared library"))->required();
    for (CLI::Option* once : {c.version, c.reference, c.class_notes, c.member_notes})
        once->multi_option_policy(CLI::MultiOptionPolicy::Throw);
}

// When no module is left, the option that took the last argument as its value, in words: an
// option written without its value ("--host-version MODULE", "--reference= MODULE") takes
// the module instead.
std::string ValueThatWasTheModule(const CLI::App& app, const std::string& last)
{
    for (const CLI::Option* option : app.get_options()) {
        const std::vector<std::string>& results = option->results();
        if (option->get_type_size() != 0 && std::find(results.begin(), results.end(), last) != results.end())
            return option->get_name() + " took \"" + last + "\" as its value, and no MODULE is left: " +
                   option->get_name() + " needs its " +
                   (option->get_type_name().empty() ? std::string("VALUE") : option->get_type_name()) + " first";
    }
    return {};
}

// CLI11 says "Could not convert: --json = maybe" of a flag given a value it does not read.
std::string FlagWithAValue(const std::string& message)
{
    constexpr std::string_view kStart = "Could not convert: ";
    const std::size_t equals = message.find(" = ");
    if (message.rfind(kStart, 0) != 0 || equals == std::string::npos)
        return message;
    const std::string name = message.substr(kStart.size(), equals - kStart.size());
    return name + " is a flag: it takes no value (or true or false), not \"" + message.substr(equals + 3) + "\"";
}

// What CLI11 did not take, in the tool's words: an option it does not know, or a second module.
// CLI11 says "The following argument was not expected" of both, and nothing of either when
// MODULE is missing too. Empty when every argument was taken.
std::string Unexpected(const CommandLine& c)
{
    std::vector<std::string> options, modules;
    bool only_modules = false; // after "--", which CLI11 keeps among what it did not take
    for (const std::string& a : c.app.remaining()) {
        if (a == "--" && !only_modules)
            only_modules = true;
        else
            (!only_modules && a.size() > 1 && a[0] == '-' ? options : modules).push_back(a);
    }
    std::string names;
    for (const std::string& o : options)
        names += (names.empty() ? "" : ", ") + o.substr(0, o.find('='));
    if (!options.empty())
        return (options.size() == 1 ? "unknown option " : "unknown options ") + names;
    if (!modules.empty())
        return "one MODULE at a time: \"" + c.module + "\" is taken, \"" + modules.front() + "\"" +
               (modules.size() > 1 ? " and " + std::to_string(modules.size() - 1) + " more are not" : " is not");
    return {};
}

void ReadArguments(CommandLine& c, int argc, char** argv)
{
    try {
        c.app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        throw HelpRequested{c.app.help()};
    } catch (const CLI::CallForVersion& e) {
        throw VersionRequested{e.what()};
    } catch (const CLI::ParseError& e) {
        std::string message = e.what();
        std::replace(message.begin(), message.end(), '\n', ' ');
        const std::string unexpected = Unexpected(c);
        // Only a MODULE missing can mean that an option took it: other errors say their own cause.
        if (e.get_name() == "RequiredError" && c.module.empty() && argc > 1)
            if (const std::string taken = ValueThatWasTheModule(c.app, argv[argc - 1]); !taken.empty())
                message = taken;
        if (e.get_name() == "ArgumentMismatch")
            for (const CLI::Option* once : {c.version, c.reference, c.class_notes, c.member_notes})
                if (once->count() > 1)
                    message = once->get_name() + " given " + std::to_string(once->count()) + " times: it takes one " +
                              once->get_type_name();
        if (e.get_name() == "ConversionError")
            message = FlagWithAValue(message);
        // CLI11 names an ExtrasError after the tool, so it is known by its type.
        if ((dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr || e.get_name() == "RequiredError") &&
            !unexpected.empty())
            message = unexpected;
        throw UsageError{message};
    }
}

// A --lack name must be one of the host's entry points: any other the host lacks anyway.
void CheckLacked(const std::vector<std::string>& lack)
{
    for (const std::string& name : lack)
        if (std::find(std::begin(kEntryNames), std::end(kEntryNames), name) == std::end(kEntryNames)) {
            std::string known;
            for (const char* entry : kEntryNames)
                known += std::string(known.empty() ? "" : ", ") + entry;
            throw UsageError{"--lack " + name + ": the host has no entry point of that name; it has " + known};
        }
}

void ReadHostAndOutput(const CommandLine& c, Options& o)
{
    o.module = c.module;
    CheckLacked(c.lack);
    o.settings.lack.insert(c.lack.begin(), c.lack.end());
    if (c.no_version)
        o.settings.host_version.reset();
    if (c.version->count() > 0) {
        double v = 0;
        if (!ParseNumber(c.host_version, v))
            throw UsageError{"--host-version needs a number that a double holds, not \"" + c.host_version + "\""};
        o.settings.host_version = v;
    }
    if (c.reference->count() > 0) {
        o.reference_dir = c.reference->as<std::string>();
        o.reference_at = Absolute(*o.reference_dir);
    }
    if (c.class_notes->count() > 0)
        o.class_notes = Absolute(c.class_notes->as<std::string>());
    if (c.member_notes->count() > 0)
        o.member_notes = Absolute(c.member_notes->as<std::string>());
    for (std::string& page : o.pages)
        page = Absolute(page);
}

// One --arg, --assign or --first-word value, for the --call before it.
void ReadCallValue(const CommandLine& c, const CLI::Option* option, const std::string& value, Options::Call& call)
{
    if (option == c.arg) {
        call.args.push_back(value);
    } else if (option == c.assign) {
        if (call.assign)
            throw UsageError{"one --assign for each --call"};
        call.assign = value;
    } else {
        std::int64_t v = 0;
        if (!ParseInteger(value, 32, false, v))
            throw UsageError{"--first-word needs a 32-bit number, not \"" + value + "\""};
        call.first_word = static_cast<std::uint32_t>(v);
    }
}

// --arg, --assign and --first-word go with the --call before them: walk the options in the
// order given, taking each one's values in turn.
void ReadCalls(const CommandLine& c, Options& o)
{
    std::map<const CLI::Option*, std::size_t> taken;
    for (const CLI::Option* option : c.app.parse_order()) {
        if (option != c.call && option != c.arg && option != c.assign && option != c.first_word)
            continue;
        const std::string value = option->results().at(taken[option]++);
        if (option == c.call) {
            o.calls.push_back({value});
            continue;
        }
        if (o.calls.empty())
            throw UsageError{option->get_name() + " goes after the --call it is for"};
        ReadCallValue(c, option, value, o.calls.back());
    }
}

void CheckCombinations(const Options& o)
{
    for (const Options::Call& c : o.calls)
        if (c.assign && !c.args.empty())
            throw UsageError{"--call " + c.target + ": --assign takes no --arg"};
    if ((o.class_notes || o.member_notes || !o.pages.empty()) && !o.reference_dir)
        throw UsageError{"--class-notes, --member-notes and --page go with --reference"};
    if (o.null_resolver && (!o.calls.empty() || o.call_all || o.reference_dir))
        throw UsageError{"--null-resolver registers no class: nothing to call"};
}

} // namespace

Options Parse(int argc, char** argv)
{
    CommandLine c;
    Options o;
    DeclareOptions(c, o);
    ReadArguments(c, argc, argv);
    ReadHostAndOutput(c, o);
    ReadCalls(c, o);
    CheckCombinations(o);
    return o;
}

} // namespace plugin_host
