// plugin-host: loads a plugin module the way the host does and shows what the host receives.
#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "entry_names.h"
#include "json_report.h"
#include "plugin_host.h"
#include "watch.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>
#endif

namespace {

using namespace plugin_host;

// Turns a command line into one session with a plugin module and reports the outcome as text or as
// one JSON document. main hands RunSession to RunWatched and tells a crash in one line; RunSession
// passes the options from Parse to Run. Run loads and starts the module, reads the --call values
// against the declarations before the first call, makes the calls, writes the reference and
// settles the exit status. Failures travel as exceptions up to RunSession, which maps them to a
// status, and a failed write to standard output overrides that status.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;   // the module could not be loaded, or a call could not be made
// Reached through UsageError, which both Parse and CallOptionsFor throw: a value that does not fit
// a declaration counts as wrong usage, although the module has been loaded and started by then.
constexpr int kExitUsage = 2;
// Given only in place of kExitOk: when a reference page was refused, Run keeps kExitFailed, so 1
// outranks 3.
constexpr int kExitProblems = 3; // --strict: the module showed a problem
// Returned by main itself, since a session that crashed has no status of its own to hand back.
constexpr int kExitCrashed = 4;  // the module crashed, or ended the process

// RunSession prints this text as it stands. It is not built from the options that Parse registers,
// so an option that is added, renamed or given another default has to be changed in both places.
constexpr const char kHelp[] =
    R"help(Usage: plugin-host [OPTIONS] MODULE

Loads a plugin module (a Windows DLL with plugin-host.exe under Wine, a Linux shared
library with the native plugin-host) the way the host does: from a fresh copy of the
file, calling REALPluginMain with the host's resolver. Then shows what the host
received: the definition version, the RegisterPluginVersion call, every class with its
superclass, data size, members, events, constants and shared members, and every
diagnostic line the module wrote.

Host:
  --host-version V   REALGetRBVersion answers V, any double (default 2019.0; "nan"
                     for not a number)
  --no-version       the host has no REALGetRBVersion (an old host: legacy records)
  --lack NAME        the host has no entry point NAME (repeatable)
  --null-resolver    call REALPluginMain with a null resolver

Members:
  --call "CLASS.DECLARATION"
                     call one member after start-up (repeatable); the declaration as
                     registered, or the member's bare name when that names one member
  --arg VALUE        an argument, in parameter order (repeatable); parameters left
                     out receive their default value; without any --arg, every
                     parameter receives its neutral value
  --assign VALUE     assign VALUE through the member's setter instead of calling it
  --first-word N     the new instance's first data word (default 0)
                     (--arg, --assign and --first-word go with the --call before them)
  --call-all         call every member of every class with neutral arguments
                     (and every setter), one line per member
  VALUE is read as the parameter's (or the member's) type: true or false for a
  boolean, a number in the type's range for a number, a text for a string (passed
  as UTF-8), nil for a string, an object, an array or a pointer. A call whose values
  do not fit its declaration is refused, with nothing run.

Output:
  --json             everything as one JSON document on standard output
  --reference DIR    write the class reference into DIR (created when it is not there):
                     the help pages, one HTML page per class, index.html and
                     registration.html; a page whose name is not a plain file name is
                     not written (exit 1)
  --class-notes FILE what each class is, opening its page of the reference: one line
                     per class, "ClassName: text"; "index: text" opens the index
  --member-notes FILE
                     what each member, event and constant is for: "[ClassName]", then
                     "NAME: text", "shared NAME: text" (NAME may hold * for a group),
                     "event NAME: text", "constant NAME: text"
  --page FILE        a page written by hand (Markdown), linked from every page
                     (repeatable)
                     With notes given, each class or item left without one, and each
                     note that names nothing of the module, is one line on standard
                     error.
  --strict           exit with 3 when the module wrote a diagnostic line, a declaration
                     is malformed, a record looks wrong, a call fails or leaks, or the
                     reference lacks a note or has one for nothing (a type the host
                     cannot resolve is a note, not a problem)
  --help             this text
  --version          the version of plugin-host

An option's value may also be written --option=VALUE; after "--" every argument is
the module.

Exit status: 0 success, 1 the module could not be loaded, a call could not be made or
the output could not be written, 2 wrong usage (also values that do not fit a call),
3 a problem found with --strict, 4 the module crashed or ended the process (a signal, a
Windows exception, or an exit of its own or of the system's loader on its behalf), told in
one line with the stage: the load, start-up, which call. The session runs in a process of
its own that plugin-host watches, and the temporary copy of the module is removed in every
case.

Examples:
  plugin-host build/linux/ZRQDiscRecording.so
  wine build/win32/plugin-host.exe build/win32/ZRQDiscRecording.dll
  plugin-host --no-version MODULE                  # legacy layout, definition version 9
  plugin-host --host-version 2012.5 --json MODULE
  plugin-host --lack PluginRegisterClass MODULE    # start-up without registration
  plugin-host --call "DRBurnZRQ.Constructor(device as DRDeviceZRQ)" MODULE
  plugin-host --call DREraseZRQ.Constructor --first-word 1 MODULE
  plugin-host --call "DRBurnZRQ.appendable" --assign=true MODULE
  plugin-host --call-all --strict MODULE
  plugin-host --reference docs/reference --class-notes docs/classes.txt \
      --member-notes docs/members.txt --page docs/platforms.md --strict MODULE
)help";

// What Parse makes of the command line and Run reads without changing it. An unset optional means
// that the option was not given, which differs from one given with an empty text.
struct Options {
    Settings settings;
    bool null_resolver = false;
    bool json = false;
    bool strict = false;
    bool call_all = false;
    // One --call with the options that followed it. The values stay text here, because their types
    // are known only once the module has registered its declarations; CallOptionsFor reads them
    // then.
    struct Call {
        std::string member;
        std::vector<std::string> args;
        // Excludes args: Parse refuses a call that has both, so CallOptionsFor can return as soon
        // as it has handled the assignment.
        std::optional<std::string> assign;
        std::uint32_t first_word = 0;
    };
    // In command-line order, which is also the order in which Run makes the calls and lists their
    // results.
    std::vector<Call> calls;
    std::optional<std::string> reference_dir;
    std::optional<std::string> class_notes;
    std::optional<std::string> member_notes;
    std::vector<std::string> pages;
    std::string module;
};

// Not derived from std::exception, so it needs its own handler in RunSession; there the message
// gets the program's name in front and a hint at --help behind, and the status becomes 2.
struct UsageError {
    std::string message;
};
// Thrown to leave Parse early without an error: RunSession prints the text and returns 0, and no
// module is needed on the command line.
struct HelpRequested {};
struct VersionRequested {
    std::string text;
};

// A double as strtod reads it, all of the text; a value too large for a double is refused,
// one too small to be told from 0 is taken as what strtod makes of it.
bool ParseNumber(const std::string& text, double& out)
{
    // Taken before strtod, so that both spellings give the same quiet NaN; this is how
    // --host-version answers with not a number.
    if (text == "nan" || text == "NaN") {
        out = std::nan("");
        return true;
    }
    // strtod skips leading blanks by itself, so " 1" would pass if it were not refused here.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
        return false;
    // strtod reports a range error only through errno and does not reset it on success, so errno
    // is cleared first; a value left by an earlier call would otherwise look like an overflow.
    char* end = nullptr;
    errno = 0;
    out = std::strtod(text.c_str(), &end);
    // Refuses trailing text such as "12abc". It also catches a text with no number in it: end then
    // points at the start of the text, which is not empty.
    if (end == nullptr || *end != '\0')
        return false;
    // ERANGE covers both ends of the range, and the size of the result tells them apart: "1e999"
    // gives infinity and is refused, while "1e-999" gives a value near 0 and is accepted.
    return errno != ERANGE || std::fabs(out) < 1.0; // ERANGE: overflow gives HUGE_VAL, underflow a tiny value
}

// An integer in the range of `bits` bits, signed or not: decimal, 0x hexadecimal or 0 octal.
bool ParseInteger(const std::string& text, int bits, bool is_signed, std::int64_t& out)
{
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
        return false;
    char* end = nullptr;
    errno = 0;
    if (is_signed) {
        const long long v = std::strtoll(text.c_str(), &end, 0);
        if (*end != '\0' || errno == ERANGE)
            return false;
        // For 8 bits this is 127, and the test below accepts -128 to 127. 64 bits take the
        // library's maximum, because shifting a signed 1 by 63 places and subtracting 1 would
        // leave the range of long long.
        const long long most = bits == 64 ? std::numeric_limits<long long>::max() : (1LL << (bits - 1)) - 1;
        if (v > most || v < -most - 1)
            return false;
        out = v;
        return true;
    }
    // strtoull accepts a minus sign and wraps the result, so "-1" would come back as
    // 18446744073709551615 instead of failing.
    if (text[0] == '-')
        return false;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (*end != '\0' || errno == ERANGE)
        return false;
    // The test of bits comes first because shifting a 64-bit 1 by 64 places is undefined. For 32
    // bits the largest value accepted is 4294967295.
    if (bits < 64 && v > (1ULL << bits) - 1)
        return false;
    // An unsigned 64-bit value above the signed maximum keeps its bit pattern and turns negative
    // here: 18446744073709551615 is stored as -1. A caller that wants the unsigned number has to
    // cast it back.
    out = static_cast<std::int64_t>(v);
    return true;
}

// When no module is left, the option that took the last argument as its value, in words: an
// option written without its value ("--host-version MODULE", "--reference= MODULE") takes
// the module instead.
std::string ValueThatWasTheModule(const CLI::App& app, const std::string& last)
{
    for (const CLI::Option* option : app.get_options()) {
        const std::vector<std::string>& results = option->results();
        // Flags have a type size of 0 and take no separate value, so they are passed over. With
        // "--host-version a.so" the option's results hold "a.so", and the message says that
        // --host-version needs its V first.
        if (option->get_type_size() != 0 && std::find(results.begin(), results.end(), last) != results.end())
            return option->get_name() + " took \"" + last + "\" as its value, and no MODULE is left: " +
                   option->get_name() + " needs its " + (option->get_type_name().empty() ? "VALUE" : option->get_type_name()) +
                   " first";
    }
    return {};
}

// Registers the options, lets CLI11 split the command line, then checks what the library cannot:
// names, number ranges, and which options belong together. The checks run before a module is
// loaded, so a mistake found here costs no start-up. Throws UsageError, HelpRequested or
// VersionRequested instead of returning a partly filled result.
Options Parse(int argc, char** argv)
{
    CLI::App app("plugin-host", "plugin-host");
    // Under Wine a module is often named by its Unix path: "/x" is a file, never an option.
    app.allow_windows_style_options(false);
    // Without a name this drops the library's own help flag. The callback that replaces it throws
    // CallForHelp, which the handler below turns into HelpRequested, so the user sees kHelp and
    // not a generated text.
    app.set_help_flag();
    app.add_flag_callback("-h,--help", [] { throw CLI::CallForHelp(); });
    app.set_version_flag("--version", "plugin-host " PLUGIN_HOST_VERSION);
    const auto repeatable = CLI::MultiOptionPolicy::TakeAll;
    std::string host_version;
    std::vector<std::string> lack;
    std::string first_word_text, module;
    CLI::Option* version = app.add_option("--host-version", host_version)->type_name("V");
    // Flags hold booleans, so that "--json=false" means what it says.
    bool no_version_set = false;
    // The flags and --page are bound to fields of this object, and the parser writes into them
    // during app.parse; it therefore has to exist before they are registered and stay in place
    // until parsing is over.
    Options o;
    CLI::Option* no_version = app.add_flag("--no-version", no_version_set);
    // Giving both is a parse error, so the two blocks that set host_version further down cannot
    // contradict each other.
    version->excludes(no_version);
    app.add_option("--lack", lack)->multi_option_policy(repeatable);
    app.add_flag("--null-resolver", o.null_resolver);
    app.add_flag("--json", o.json);
    app.add_flag("--strict", o.strict);
    app.add_flag("--call-all", o.call_all);
    // These four options are bound to no variable. Their values are read from results() after
    // parsing, because a plain list for each would lose which --arg belongs to which --call.
    CLI::Option* call = app.add_option("--call")->multi_option_policy(repeatable);
    CLI::Option* arg = app.add_option("--arg")->multi_option_policy(repeatable);
    CLI::Option* assign = app.add_option("--assign")->multi_option_policy(repeatable);
    CLI::Option* first_word = app.add_option("--first-word")->multi_option_policy(repeatable);
    CLI::Option* reference = app.add_option("--reference")->type_name("DIR");
    CLI::Option* class_notes = app.add_option("--class-notes")->type_name("FILE");
    CLI::Option* member_notes = app.add_option("--member-notes")->type_name("FILE");
    app.add_option("--page", o.pages)->multi_option_policy(repeatable);
    app.add_option("MODULE", module)->required();
    // A second --reference or --host-version is an error here, so that no value given by the user
    // is dropped without a word.
    for (CLI::Option* once : {version, reference, class_notes, member_notes})
        once->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    try {
        // Fills the bound variables. The handlers for help and version must stay ahead of the one
        // for ParseError, which is a base class of both; in the other order a request for help
        // would be reported as wrong usage.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        throw HelpRequested{};
    } catch (const CLI::CallForVersion& e) {
        throw VersionRequested{e.what()};
    } catch (const CLI::ParseError& e) {
        std::string message = e.what();
        // The library may spread a message over several lines; an error of this tool is one line.
        std::replace(message.begin(), message.end(), '\n', ' ');
        // With no module read, the likeliest cause is an option that swallowed it, and naming that
        // option helps more than the library's "required" message. The argc test makes sure that
        // there is a last argument besides the program's name.
        if (module.empty() && argc > 1)
            if (const std::string taken = ValueThatWasTheModule(app, argv[argc - 1]); !taken.empty())
                message = taken;
        throw UsageError{message};
    }

    o.module = module;
    for (const std::string& name : lack)
        if (std::find(std::begin(kEntryNames), std::end(kEntryNames), name) == std::end(kEntryNames)) {
            // The refusal lists the names that exist, so that a misspelt entry point is noticed;
            // otherwise the session would run with nothing lacking and look like a valid result.
            std::string known;
            for (const char* entry : kEntryNames)
                known += std::string(known.empty() ? "" : ", ") + entry;
            throw UsageError{"--lack " + name + ": the host has no entry point of that name; it has " + known};
        }
    o.settings.lack.insert(lack.begin(), lack.end());
    // An empty host_version stands for a host without REALGetRBVersion. When neither option is
    // given, the default from Settings stays.
    if (no_version_set)
        o.settings.host_version.reset();
    if (version->count() > 0) {
        double v = 0;
        if (!ParseNumber(host_version, v))
            throw UsageError{"--host-version needs a number that a double holds, not \"" + host_version + "\""};
        o.settings.host_version = v;
    }
    if (reference->count() > 0)
        o.reference_dir = reference->as<std::string>();
    if (class_notes->count() > 0)
        o.class_notes = class_notes->as<std::string>();
    if (member_notes->count() > 0)
        o.member_notes = member_notes->as<std::string>();

    // --arg, --assign and --first-word go with the --call before them: walk the options in the
    // order given, taking each one's values in turn.
    std::map<const CLI::Option*, std::size_t> taken;
    for (const CLI::Option* option : app.parse_order()) {
        if (option != call && option != arg && option != assign && option != first_word)
            continue;
        // parse_order names an option once for each time it was given, and the counter, which
        // starts at 0, picks the matching value. For "--call A --arg 1 --call B --arg 2" the
        // results of --arg are 1 and 2; the walk meets call, arg, call, arg, and so gives 1 to A
        // and 2 to B.
        const std::string value = option->results().at(taken[option]++);
        const std::string name = option->get_name();
        if (option == call) {
            o.calls.push_back({value});
            continue;
        }
        if (o.calls.empty())
            throw UsageError{name + " goes after the --call it is for"};
        // The reference is used within this pass only; the next --call appends to the vector and
        // may move its elements.
        Options::Call& c = o.calls.back();
        if (option == arg) {
            c.args.push_back(value);
        } else if (option == assign) {
            // The optional doubles as the mark that an --assign was seen, so an empty value such
            // as "--assign=" counts as given too.
            if (c.assign)
                throw UsageError{"one --assign for each --call"};
            c.assign = value;
        } else {
            std::int64_t v = 0;
            if (!ParseInteger(value, 32, false, v))
                throw UsageError{"--first-word needs a 32-bit number, not \"" + value + "\""};
            c.first_word = static_cast<std::uint32_t>(v);
        }
    }
    for (const Options::Call& c : o.calls)
        if (c.assign && !c.args.empty())
            throw UsageError{"--call " + c.member + ": --assign takes no --arg"};
    if ((o.class_notes || o.member_notes || !o.pages.empty()) && !o.reference_dir)
        throw UsageError{"--class-notes, --member-notes and --page go with --reference"};
    // Actions that need registered classes are refused up front, because a start-up with a null
    // resolver gives the module no way to reach the host's entry points.
    if (o.null_resolver && (!o.calls.empty() || o.call_all || o.reference_dir))
        throw UsageError{"--null-resolver registers no class: nothing to call"};
    return o;
}

// "a Double", "an Int8", "a UInt32": the host's type names that start with U sound "you".
std::string A(const std::string& name)
{
    // An empty name counts as starting with x, which keeps the index valid and gives "a ".
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(name.empty() ? 'x' : name[0])));
    return (std::strchr("aeio", c) != nullptr ? "an " : "a ") + name;
}

// A --arg or --assign read as the type it is for; unset, with `why` filled, when the type
// cannot take it.
std::optional<Value> ValueFor(Module& module, const std::string& text, const TypeRef& type, std::string& why)
{
    const bool nil = text == "nil";
    const std::string type_name = type.text + (type.array ? "()" : "");
    // Comes before the switch, since the kind describes the element: without this test an array of
    // integers would accept a single number.
    if (type.array) {
        // Value::Of(0) is the null that the word nil stands for; arrays, pointers, objects and
        // strings share this form.
        if (nil)
            return Value::Of(0);
        why = "an array (" + type_name + ") takes only nil here";
        return std::nullopt;
    }
    int bits = 0;
    bool is_signed = false;
    switch (ShapeOf(type.kind)) {
    case TypeShape::Boolean:
        if (text == "true" || text == "false")
            return Value::Bool(text == "true");
        why = "a boolean is true or false";
        return std::nullopt;
    case TypeShape::Integer: {
        // Sets the width and the sign for ParseInteger, and both appear again in the refusal, so
        // the text names the range that was tested.
        IntegerWidth(type.kind, bits, is_signed);
        if (type.kind == TypeKind::Currency) {
            // Currency travels as a count of ten-thousandths.
            double v = 0;
            // An amount of 1.5 is passed as 15000. The limit keeps llround in range:
            // 922337203685477 times 10000 is 9223372036854770000, just below the largest signed
            // 64-bit number, 9223372036854775807. The test for a finite value comes first because
            // ParseNumber lets nan through, and llround has no defined result for it.
            if (ParseNumber(text, v) && std::isfinite(v) && std::fabs(v) < 922337203685477.0)
                return Value::Int(static_cast<std::int64_t>(std::llround(v * 10000.0)));
            why = "a currency takes a number within +/-922337203685477";
            return std::nullopt;
        }
        std::int64_t v = 0;
        if (ParseInteger(text, bits, is_signed, v))
            return Value::Int(v);
        why = A(type.text) + " takes a whole number of " + std::to_string(bits) + " bits" +
              (is_signed ? "" : " without a sign");
        return std::nullopt;
    }
    case TypeShape::Real: {
        double v = 0;
        // For a single, 1e39 is refused, since narrowing it to a float would leave the range.
        // Values that are not finite skip the size test, because a float can hold them as well.
        if (ParseNumber(text, v) && (type.kind != TypeKind::Single || !std::isfinite(v) || std::fabs(v) <= FLT_MAX))
            return Value::Real(v);
        why = A(type.text) + " takes a number" + (type.kind == TypeKind::Single ? " a single holds" : "");
        return std::nullopt;
    }
    case TypeShape::Pointer:
        if (nil)
            return Value::Of(0);
        why = A(type.text) + " takes only nil here";
        return std::nullopt;
    case TypeShape::Reference:
        // Tested before the string case, so the word nil gives a null string and not a text of
        // three letters.
        if (nil)
            return Value::Of(0);
        if (type.kind == TypeKind::String)
            return Value::Of(module.NewString(text));
        why = A(type.text) + " takes only nil here";
        return std::nullopt;
    case TypeShape::None:
        // Reached by an --assign or a parameter whose type has no shape to hold a value; the
        // caller puts the name of the call in front of this reason.
        why = "the member has no type";
        return std::nullopt;
    case TypeShape::Unknown:
        break;
    }
    why = "the host does not know the type " + type.text;
    return std::nullopt;
}

// A parameter's default value as the host passes it: a literal read as its type (a text
// between quotes with "" for a quote, &h, &o and &b integers, &c colours); the neutral value
// for none, and for a default the host cannot evaluate (a constant's or an enumeration's name).
Value DefaultValue(Module& module, const Parameter& p)
{
    // The neutral value also stands in for a ParamArray, whatever default its declaration carries.
    if (!p.default_value || p.paramarray)
        return Value{};
    std::string text = *p.default_value;
    if (text.size() >= 2 && text.front() == '"' && p.type.kind == TypeKind::String && !p.type.array) {
        std::string unquoted;
        // Starts behind the opening quote and stops before the closing one. For the text "a""b" it
        // takes a, then one quote and steps over its twin, then b, which gives a"b.
        for (std::size_t i = 1; i + 1 < text.size(); ++i) {
            unquoted += text[i];
            if (text[i] == '"')
                ++i; // "" stands for one quote
        }
        return Value::Of(module.NewString(unquoted));
    }
    // Both spellings of nil pass on to the lower-casing below and end as a null string in
    // ValueFor.
    if (p.type.kind == TypeKind::String && text != "nil" && text != "Nil")
        return Value{}; // a constant's name: not the host's to evaluate
    // ValueFor knows only the lower-case words, so True and NIL have to be folded first. The
    // string literal was handled above, and its case is therefore kept.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool negative = !text.empty() && text[0] == '-';
    const std::string digits = text.substr(negative ? 1 : 0);
    // More than two characters are required so that at least one digit follows the prefix. The
    // sign was split off before, which lets -&h10 be read as well.
    if (digits.size() > 2 && digits[0] == '&') {
        const int base = digits[1] == 'h' || digits[1] == 'c' ? 16 : digits[1] == 'o' ? 8 : digits[1] == 'b' ? 2 : 0;
        if (base == 0)
            return Value{};
        char* end = nullptr;
        const unsigned long long v = std::strtoull(digits.c_str() + 2, &end, base);
        if (*end != '\0')
            return Value{};
        // The number goes on as decimal text, so that ValueFor applies the same range checks to it
        // as to a plain literal: &hFF becomes "255", and -&h10 becomes "-16".
        text = std::to_string(v);
        if (negative)
            text = "-" + text;
    }
    std::string why;
    // The reason is dropped on purpose: a default that cannot be read is no mistake of the user,
    // and the neutral value takes its place.
    return ValueFor(module, text, p.type, why).value_or(Value{});
}

std::string Plural(std::size_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The options of one --call, its values read as the declaration's types; refused (a usage
// error) when they do not fit it.
CallOptions CallOptionsFor(Module& module, const Options::Call& call, const std::string& class_name,
                           const std::string& member)
{
    // The member may be given by its bare name, so the types and parameters come from the module's
    // declaration and not from the text of the option.
    const Declaration d = module.Declared(class_name, member);
    const std::string what = "--call " + call.member;
    CallOptions options;
    options.first_word = call.first_word;
    if (call.assign) {
        // Checked before the value is read, so that a member without a setter is reported as such
        // and not as a value of the wrong type.
        if (!module.Assignable(class_name, member))
            throw UsageError{what + ": cannot assign \"" + *call.assign + "\": " + class_name + "." + member +
                             " has no setter"};
        std::string why;
        std::optional<Value> v = ValueFor(module, *call.assign, d.result, why);
        if (!v)
            throw UsageError{what + ": cannot assign \"" + *call.assign + "\": " + why};
        options.assign = *v;
        return options;
    }
    // No --arg at all differs from a few: here no default value is looked at, whereas one given
    // value makes the loop at the end fill the rest with their defaults.
    if (call.args.empty())
        return options; // every parameter neutral, as --call-all passes them
    const Arity arity = ArityOf(d);
    const std::size_t n = call.args.size();
    // An unset most means that there is no upper bound. With required 1 and most 3, giving 4
    // values is refused with "4 values given, the declaration takes 1 to 3".
    if (n < arity.required || (arity.most && n > *arity.most)) {
        const std::string wanted = !arity.most                    ? "at least " + std::to_string(arity.required)
                                   : *arity.most == arity.required ? std::to_string(arity.required)
                                                                   : std::to_string(arity.required) + " to " +
                                                                         std::to_string(*arity.most);
        throw UsageError{what + ": " + Plural(n, "value", "values") + " given, the declaration takes " + wanted};
    }
    for (std::size_t i = 0; i < n; ++i) {
        // Without an upper bound there can be more values than parameters; the surplus ones are
        // then matched to the last parameter, which keeps the index inside the list.
        const Parameter& p = d.parameters[std::min(i, d.parameters.size() - 1)];
        if (p.paramarray)
            throw UsageError{what + ": the host passes the ParamArray " + p.name +
                             " as an empty array; it takes no --arg"};
        std::string why;
        std::optional<Value> v = ValueFor(module, call.args[i], p.type, why);
        if (!v)
            throw UsageError{what + ": parameter " + p.name + " cannot be \"" + call.args[i] + "\": " + why};
        // Values are appended in declaration order, so position i belongs to parameter i. With
        // three parameters and one --arg, the loop below adds the defaults of the second and
        // third.
        options.arguments.push_back(*v);
    }
    // The parameters left out get their default values, as the compiler fills them in.
    for (std::size_t i = n; i < d.parameters.size(); ++i)
        options.arguments.push_back(DefaultValue(module, d.parameters[i]));
    return options;
}

// Gives one line for one thing the module asked of the host. A look-up shows the name and what
// came of it; a call shows its arguments in brackets and, when there is one, its result, as in
// "NAME(a, b) -> r".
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

// The marks tell apart results that would otherwise read alike, such as reading a property and
// assigning to it, which share one declaration.
std::string MemberName(const CallResult& r)
{
    std::string text = r.class_name + "." + r.declaration;
    if (r.shared)
        text += " [shared]";
    if (r.assignment)
        text += " [assign]";
    return text;
}

// Packs a whole result into one line for --call-all, with exceptions, leaks and diagnostic lines
// following the result after "; ". The diagnostic lines are quoted, which sets the module's own
// text apart from the parts around it.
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

// Decides what --strict counts against a call. A raised exception does not count by itself here;
// the fields that matter are the error, the leaks and the diagnostic lines.
bool HasProblem(const CallResult& r)
{
    return !r.error.empty() || !r.leaks.empty() || !r.lines.empty();
}

// Serves both the members and the shared members of a class. A record without a declaration is
// still listed with its flags, so the count in the heading matches the lines below it.
void PrintList(const char* title, const std::vector<MethodRecord>& list)
{
    std::printf("   %s (%zu):%s\n", title, list.size(), list.empty() ? " none" : "");
    for (const MethodRecord& m : list)
        std::printf("     [0x%X] %s%s\n", m.flags, m.declaration ? m.declaration->c_str() : "(no declaration)",
                    m.setter != 0 ? "  (assignable)" : "");
}

// The full text report, printed when neither a call nor a reference was asked for. It reads
// records that may lack a name or a declaration and puts words in brackets in their place, since a
// null text must not reach printf.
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
    // The number the module registered comes first. Without it the version in the first class
    // record is shown and marked as such; the test for an empty list guards the call of front(),
    // which needs at least one class.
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
    // The conditional picks one of the two counters and the increment applies to that one, so the
    // two numbers add up to the length of the list.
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

// Lets Run report a partial success: refused pages do not stop the others, but they make the exit
// status 1.
struct ReferenceWritten {
    bool created = false;
    std::vector<std::string> pages;   // the pages written
    std::vector<std::string> refused; // one line for each page not written, and why
};

// Why a page name could lead outside the reference folder or to something other than a new
// file in it, or nothing: a page is written under a plain name only, the same on every system.
std::string PageNameProblem(const std::string& name)
{
    // The names come from the reference that is built out of the module's registrations, so the
    // module has a say in them and they are not taken as file names unchecked.
    if (name.empty() || name.size() > 255)
        return "not a file name of 1 to 255 bytes";
    // A leading dot rules out "." and ".." as well as hidden files. Windows drops dots and blanks
    // at the end of a name, so "a." would land in the file "a".
    if (name.front() == '.' || name.back() == '.' || name.back() == ' ')
        return "a file name that starts with a dot or ends with a dot or a blank";
    for (const char ch : name) {
        // The cast matters where char is signed: the bytes of UTF-8 text beyond ASCII would be
        // negative and count as control characters.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || std::strchr("/\\:*?\"<>|", ch) != nullptr)
            return "a file name with a separator or a character that is not allowed in one";
    }
    // Windows devices answer to their names in every folder, with any extension.
    std::string stem = name.substr(0, name.find('.'));
    // Device names are compared without regard to case and up to the first dot: "con.html" has the
    // stem "con", becomes "CON" and is refused.
    for (char& c : stem)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    static const std::set<std::string> kDevices = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4",
                                                   "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3",
                                                   "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
    if (kDevices.count(stem) != 0)
        return "the name of a Windows device";
    return {};
}

// Writes the pages into `dir`, creating it when it is not there; a page whose name is not a
// plain file name, or whose place holds anything but a regular file (a link, a folder), is
// refused, so that nothing is written outside the folder.
ReferenceWritten WriteReference(const std::string& dir_text, const std::map<std::string, std::string>& pages)
{
    namespace fs = std::filesystem;
    // Only the path used for access is translated; messages keep dir_text, the folder as the user
    // wrote it.
    const std::string native = NativePath(dir_text);
    const fs::path dir(std::u8string(native.begin(), native.end()));
    ReferenceWritten w;
    std::error_code ec;
    const fs::file_status status = fs::status(dir, ec);
    if (!fs::exists(status)) {
        // The error code can be empty when the call returns false, so both are tested, and the
        // message carries a reason only when there is one.
        if (!fs::create_directories(dir, ec) || ec)
            throw HostError("cannot create the folder " + dir_text + (ec ? ": " + ec.message() : std::string()));
        w.created = true;
    } else if (!fs::is_directory(status)) {
        throw HostError(dir_text + " is not a folder");
    }
    for (const auto& [name, text] : pages) {
        if (const std::string problem = PageNameProblem(name); !problem.empty()) {
            w.refused.push_back("not written: the page " + Quote(name) + " is " + problem);
            continue;
        }
        // The name is passed on as UTF-8 so that the library converts it to the system's own
        // encoding; a plain char string would be read in the system's code page on Windows.
        const fs::path file = dir / fs::path(std::u8string(name.begin(), name.end()));
        // symlink_status looks at the entry itself. status would follow a link and report its
        // target as a regular file, and the page would then be written wherever the link leads. A
        // place with no entry passes the test, and an existing regular file is overwritten.
        const fs::file_status there = fs::symlink_status(file, ec);
        if (fs::exists(there) && !fs::is_regular_file(there)) {
            w.refused.push_back("not written: " + dir_text + "/" + name + " is there and is not a regular file");
            continue;
        }
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << text;
        // Closing comes before the test because buffered text reaches the disk only then; a full
        // disk may show up no earlier.
        out.close();
        // Unlike a refused name, this ends the whole run. Pages written before it stay in the
        // folder.
        if (!out)
            throw HostError("cannot write " + dir_text + "/" + name);
        w.pages.push_back(name);
    }
    return w;
}

// A file's bytes, by a path as the user gave it.
std::string ReadText(const std::string& path)
{
    // The error below names the path as given, while the file is opened by its translated form.
    const std::string native = NativePath(path);
    std::ifstream file(std::filesystem::path(std::u8string(native.begin(), native.end())), std::ios::binary);
    if (!file)
        throw HostError("cannot read " + path);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Carries out a parsed command line and returns the exit status. The order matters: classes exist
// only after Start, the calls are prepared from them, and the JSON document is printed at the very
// end, so an exception on the way leaves no half document on standard output.
int Run(const Options& o)
{
    std::unique_ptr<Module> module = Module::Load(o.module, o.settings);
    // With an action, the long start-up report gives way to the results of that action, and only
    // the diagnostic lines of start-up are still shown.
    const bool actions = !o.calls.empty() || o.call_all || o.reference_dir;
    const Startup& startup = module->Start(o.null_resolver);
    const std::vector<DeclarationIssue> issues = module->CheckDeclarations();
    // Gathers what --strict looks for through the whole run. It is kept up without --strict too,
    // and is looked at once, just before the return.
    bool problem = !startup.lines.empty() || !startup.leaks.empty();
    for (const DeclarationIssue& i : issues)
        problem = problem || i.severity == DeclarationIssue::Severity::Error;
    for (const ClassRecord& c : module->classes())
        problem = problem || !c.problems.empty();

    // Every call is checked against its declaration before any is run.
    struct Prepared {
        std::string class_name, member;
        CallOptions options;
    };
    std::vector<Prepared> prepared;
    for (const Options::Call& call : o.calls) {
        const std::string& member = call.member;
        // The first dot separates the class from the declaration, so later dots stay in the
        // declaration. Neither side may be empty: ".x" and "C." are refused.
        const std::size_t dot = member.find('.');
        if (dot == std::string::npos || dot == 0 || dot + 1 == member.size())
            throw HostError("--call takes \"CLASS.DECLARATION\", not \"" + member + "\"");
        Prepared p{member.substr(0, dot), member.substr(dot + 1), {}};
        // A value that does not fit throws from here, so with two --call options a mistake in the
        // second one also keeps the first from running.
        p.options = CallOptionsFor(*module, call, p.class_name, p.member);
        prepared.push_back(std::move(p));
    }

    nlohmann::json out;
    if (o.json)
        out = ToJson(*module);
    if (!o.json && !actions)
        PrintStartup(*module, issues);
    if (!o.json && actions) {
        for (const std::string& line : startup.lines)
            std::printf("Diagnostic line at start-up: %s\n", line.c_str());
    }

    int status = kExitOk;
    if (!o.calls.empty()) {
        nlohmann::json calls = nlohmann::json::array();
        for (const Prepared& p : prepared) {
            const CallResult r = module->Call(p.class_name, p.member, p.options);
            // Calls go on after a problem, so one failing member does not hide the results of
            // those behind it.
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
        // The key is added only when calls were asked for, which lets a reader of the document
        // tell "not asked" from an empty list.
        if (o.json)
            out["calls"] = calls;
    }
    if (o.call_all) {
        const std::vector<CallResult> results = module->CallAll();
        nlohmann::json all = nlohmann::json::array();
        int failed = 0, leaking = 0, raising = 0;
        for (const CallResult& r : results) {
            problem = problem || HasProblem(r);
            // The three counts are independent: a call that both raised and leaked adds to each of
            // those two.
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
        ReferenceNotes notes;
        if (o.class_notes)
            notes.classes = ReadClassNotes(ReadText(*o.class_notes));
        if (o.member_notes)
            notes.members = ReadMemberNotes(ReadText(*o.member_notes));
        for (const std::string& page : o.pages)
            notes.pages.emplace_back(std::filesystem::path(page).stem().string(), ReadText(page));
        const Reference reference = BuildReference(*module, notes);
        // Remarks go to standard error, so that with --json standard output still holds one
        // document and nothing else.
        for (const std::string& p : reference.problems)
            std::fprintf(stderr, "plugin-host: %s\n", p.c_str());
        // Notes that are missing or match nothing count for --strict but do not stop the writing
        // of the pages.
        problem = problem || !reference.problems.empty();
        // BuildReference has the pages ready in memory before this first touch of the folder, so
        // notes that cannot be read leave it as it was.
        const ReferenceWritten w = WriteReference(*o.reference_dir, reference.pages);
        if (o.json) {
            out["reference"] = {{"dir", *o.reference_dir}, {"created", w.created}, {"pages", w.pages},
                                {"refused", w.refused}, {"problems", reference.problems}};
        } else {
            if (w.created)
                std::printf("Created the folder %s\n", o.reference_dir->c_str());
            std::printf("Wrote %zu pages to %s\n", w.pages.size(), o.reference_dir->c_str());
        }
        for (const std::string& r : w.refused)
            std::fprintf(stderr, "plugin-host: %s\n", r.c_str());
        if (!w.refused.empty())
            status = kExitFailed;
    }
    // Whatever bytes the module wrote, the document stays valid UTF-8: a byte that is not
    // part of a valid sequence reads as U+FFFD.
    if (o.json)
        std::printf("%s\n", out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    // The test of the status keeps a failure to write pages visible: a run with both a refused
    // page and a problem ends with 1.
    if (o.strict && problem && status == kExitOk)
        status = kExitProblems;
    return status;
}

bool OutputPipeClosed();

// Standard output as a whole: a write that failed (a full disk) is a failure; one into a pipe
// whose reader has gone (head) ends the tool quietly, as it ends any tool.
bool OutputWritten()
{
    // Printed text may still sit in the buffer, so it is flushed first. ferror then tells of a
    // write that failed earlier, while the report was being printed.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return true;
    // Counts as written, so the session keeps the status it had and nothing goes to standard
    // error.
    if (OutputPipeClosed())
        return true;
    std::fprintf(stderr, "plugin-host: cannot write the output: %s\n", std::strerror(errno));
    return false;
}

// Whether standard output is a pipe whose reader has gone. On Windows a write into a pipe
// fails for that reason alone, and the C runtime does not say so in errno.
bool OutputPipeClosed()
{
#if defined(_WIN32)
    return GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_PIPE;
#else
    // Uses the errno that the failed write left, so no call that may change it can go between the
    // flush and this test.
    return errno == EPIPE;
#endif
}

// The arguments as UTF-8, whatever the system's code page: on Windows from the wide command
// line, which holds every character of every path.
std::vector<std::string> Utf8Arguments(int argc, char** argv)
{
#if defined(_WIN32)
    int count = 0;
    if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        std::vector<std::string> out;
        for (int i = 0; i < count; ++i) {
            // With a length of -1 the count includes the closing zero, so the string is made one
            // shorter. The second call writes that zero onto the string's own terminator. A
            // conversion that fails gives 0 and leaves an empty argument, which keeps the others
            // in their places.
            const int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
            std::string a(n > 0 ? static_cast<std::size_t>(n - 1) : 0, '\0');
            WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, a.data(), n, nullptr, nullptr);
            out.push_back(std::move(a));
        }
        // The pointers and the texts come in one block, so one call frees them, after the last
        // argument was copied. When the split fails, the arguments of main are used instead.
        LocalFree(wide);
        return out;
    }
#endif
    return std::vector<std::string>(argv, argv + argc);
}

// Runs one session from arguments to exit status and lets no standard exception out. main gives it
// to RunWatched as the work to be watched.
int RunSession(int argc, char** argv)
{
    std::vector<std::string> args = Utf8Arguments(argc, argv);
    // Points into the strings of args, which must neither change nor go away while Parse runs; the
    // list is filled only after args is complete.
    std::vector<char*> pointers;
    for (std::string& a : args)
        pointers.push_back(a.data());
    // Starts as a failure, so the handlers for load, host and other errors only have to print
    // their message.
    int status = kExitFailed;
    try {
        status = Run(Parse(static_cast<int>(pointers.size()), pointers.data()));
    } catch (const HelpRequested&) {
        std::fputs(kHelp, stdout);
        status = kExitOk;
    } catch (const VersionRequested& v) {
        std::printf("%s\n", v.text.c_str());
        status = kExitOk;
    } catch (const UsageError& e) {
        std::fprintf(stderr, "plugin-host: %s (try --help)\n", e.message.c_str());
        status = kExitUsage;
    } catch (const LoadError& e) {
        std::fprintf(stderr, "plugin-host: %s\n", e.what());
    } catch (const HostError& e) {
        std::fprintf(stderr, "plugin-host: %s\n", e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "plugin-host: %s\n", e.what());
    }
    // Comes after the handlers so that help and version texts are covered as well. Lost output
    // turns even a success into 1, since a script would otherwise trust a report that was cut
    // short.
    if (!OutputWritten())
        return kExitFailed;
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
    // The lambda refers to the variables of main, which stay alive until RunWatched returns. What
    // it returns comes back in end.status when the session ended by itself.
    const SessionEnd end = RunWatched([&] { return RunSession(argc, argv); });
    if (!end.crashed)
        return end.status;
    // The stage is the name that a StageScope gave, such as "the load" in Session::Load. Without
    // one, no such scope was open and the blame falls on the tool itself; otherwise the line
    // reads, for example, "during the load, the module crashed", followed by how.
    if (end.stage.empty())
        std::fprintf(stderr, "plugin-host: plugin-host itself ended, outside the module's code: %s\n", end.how.c_str());
    else if (end.exited)
        std::fprintf(stderr, "plugin-host: during %s, the module or the system's loader ended the process: %s\n",
                     end.stage.c_str(), end.how.c_str());
    else
        std::fprintf(stderr, "plugin-host: during %s, the module crashed: %s\n", end.stage.c_str(), end.how.c_str());
    return kExitCrashed;
}
