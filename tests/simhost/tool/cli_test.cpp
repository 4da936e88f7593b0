// plugin-host as a person and a script use it: what it prints, its JSON, its exit status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "host/plugin_host.h"
#include "support/run_program.h"

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

// Runs the tool with its output captured. The tests that send the output to a device or a closed
// pipe call RunProgram themselves, with its third argument.
ProgramResult Host(std::vector<std::string> args)
{
    return RunProgram(PLUGIN_HOST_EXE, args);
}

// Counts newlines, not pieces of text: an empty string has 0 lines, and a message without its
// final newline has 0 too. A check for one line therefore also checks that the line is ended.
int Lines(const std::string& text)
{
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

TEST(PluginHostCli, FailuresAreOneLineAndNonZero)
{
    // Nothing here writes missing.dll, so the path points into a folder of the test's own and
    // names no file.
    const std::string missing = FreshFolder("cli-missing") + "/missing.dll";
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{missing},                                  "no such file"},
        {{NOT_A_MODULE},                             "not a module"},
        {{NO_MAIN_MODULE},                           "no export REALPluginMain"},
    };
    // Status 1 is for a command line that reads well but whose module cannot be used; the usage
    // errors below have status 2, so a script can tell the two apart.
    for (const auto& [args, message] : cases) {
        const ProgramResult r = Host(args);
        EXPECT_EQ(r.status, 1) << message;
        EXPECT_THAT(r.err, StartsWith("plugin-host: "));
        EXPECT_THAT(r.err, HasSubstr(message));
        EXPECT_EQ(Lines(r.err), 1) << r.err;
    }
    // Options in the wrong company or order: an --arg ahead of the first --call, a --first-word
    // without a call, a second --assign for one call. In the last case the words after -- are both
    // modules, which is one too many.
    for (const std::vector<std::string>& usage : std::vector<std::vector<std::string>>{
             {}, {"--bogus", TINY_MODULE}, {"--host-version", "x", TINY_MODULE}, {"--no-version", "--host-version", "1", TINY_MODULE},
             {TINY_MODULE, TINY_MODULE}, {"--arg", "1", "--call", "TinyZRQ.sum", TINY_MODULE},
             {"--host-version", "1", "--host-version", "2", TINY_MODULE}, {"--json=maybe", TINY_MODULE},
             {"--first-word", "1", TINY_MODULE}, {"--call", "TinyZRQ.count", "--assign", "1", "--assign", "2", TINY_MODULE},
             {"--null-resolver", "--call-all", TINY_MODULE}, {"--", "--json", TINY_MODULE}}) {
        const ProgramResult r = Host(usage);
        // A case that is not empty needs at least two words, since the context is built from the
        // first two.
        const std::string context = usage.empty() ? "no arguments" : usage[0] + " " + usage[1];
        EXPECT_EQ(r.status, 2) << context;
        EXPECT_EQ(Lines(r.err), 1) << context << ": " << r.err;
        EXPECT_THAT(r.err, HasSubstr("(try --help)")) << context;
        // A usage error leaves standard output empty, so a script reading it gets no half result.
        EXPECT_TRUE(r.out.empty()) << context;
    }
}

// What the command line holds that the tool does not take is said in the tool's words, with or
// without a module: an option it does not know, or a module beyond the one it takes.
TEST(PluginHostCli, UsageErrorsNameWhatIsNotTaken)
{
    const std::string tiny = TINY_MODULE;
    // The value is cut from an unknown option, so --frobnicate=3 is named as --frobnicate. Several
    // unknown options share one message, and of several surplus modules the first is named and the
    // others counted: a.so and b.so give "a.so" and 1 more.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--frobnicate", tiny},             "unknown option --frobnicate"},
        {{"--frobnicate"},                   "unknown option --frobnicate"},
        {{tiny, "--frobnicate=3"},           "unknown option --frobnicate"},
        {{"--frob", "-x", tiny},             "unknown options --frob, -x"},
        {{tiny, "other.so"},                 "one MODULE at a time: \"" + tiny + "\" is taken, \"other.so\" is not"},
        {{tiny, "a.so", "b.so"},             "one MODULE at a time: \"" + tiny + "\" is taken, \"a.so\" and 1 more are not"},
        {{"--", tiny, "--json"},             "one MODULE at a time: \"" + tiny + "\" is taken, \"--json\" is not"},
        {{},                                 "MODULE is required"},
    };
    for (const auto& [args, message] : cases) {
        std::string context;
        for (const std::string& a : args)
            context += " " + a;
        const ProgramResult r = Host(args);
        EXPECT_EQ(r.status, 2) << context;
        // Compares the whole error text and not a part of it, so prefix, hint, final newline and
        // the absence of a second line are all fixed by this one check.
        EXPECT_EQ(r.err, "plugin-host: " + message + " (try --help)\n") << context;
    }
}

TEST(PluginHostCli, ConventionalOptions)
{
    const ProgramResult version = Host({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_THAT(version.out, StartsWith("plugin-host 20.0.0.20148"));
    EXPECT_EQ(Lines(version.out), 1);

    // --opt=value is --opt value; after "--" an argument that looks like an option is the module.
    const ProgramResult joined = Host({"--json", "--host-version=2012.5", "--lack=RegisterPluginVersion", "--", TINY_MODULE});
    // Fatal, because the output of a failed run would make the parser below throw and hide the
    // reason in the error text.
    ASSERT_EQ(joined.status, 0) << joined.err;
    const nlohmann::json j = nlohmann::json::parse(joined.out);
    EXPECT_EQ(j["host"]["version"], 2012.5);
    EXPECT_EQ(j["host"]["lack"], nlohmann::json::array({"RegisterPluginVersion"}));
    // Status 1 and not 2: the command line was accepted, and the failure comes from looking for a
    // file called --json.
    const ProgramResult dashed = Host({"--", "--json"});
    EXPECT_EQ(dashed.status, 1) << "--json after -- names a file";
    EXPECT_THAT(dashed.err, HasSubstr("--json: no such file"));

    // Values that start with a dash are taken as values after --arg, even "-text", which is no
    // number. The seven fill the parameters of sum in order, so the third is 18446744073709551615,
    // the top of an unsigned 64-bit number.
    const ProgramResult negative = Host({"--json", "--call", "TinyZRQ.sum", "--arg", "-2147483648", "--arg=-1", "--arg",
                                         "18446744073709551615", "--arg", "-0.5", "--arg", "0.25", "--arg", "false",
                                         "--arg", "-text", TINY_MODULE});
    ASSERT_EQ(negative.status, 0) << negative.err;
    // A null error means that the call was made, not merely that the command line was read.
    EXPECT_EQ(nlohmann::json::parse(negative.out)["calls"][0]["error"], nullptr);
}

TEST(PluginHostCli, HostVersionIsAnyDouble)
{
    // The edges of a double: the smallest subnormal, the largest finite value, and the hexadecimal
    // form, where 0x1.8p1 is 1.5 times 2, that is 3.
    const std::pair<const char*, double> accepted[] = {
        {"2019",                    2019.0},
        {"-0.5",                    -0.5},
        {"1e-310",                  1e-310}, // a subnormal: strtod says ERANGE, and it is still a double
        {"4.9406564584124654e-324", 4.9406564584124654e-324},
        {"1.7976931348623157e308",  1.7976931348623157e308},
        {"0x1.8p1",                 3.0},
    };
    for (const auto& [text, value] : accepted) {
        const ProgramResult r = Host({"--json", "--host-version", text, TINY_MODULE});
        ASSERT_EQ(r.status, 0) << text << ": " << r.err;
        // Compared exactly, so the JSON has to carry enough digits for the same double to be read
        // back; rounding to fewer would fail for the longest values above.
        EXPECT_EQ(nlohmann::json::parse(r.out)["host"]["version"].get<double>(), value) << text;
    }
    // Too large in either direction, empty, or not a number from end to end. A plain strtod would
    // skip the space in " 1" and stop early in "1.5x" and "0x", so the whole text has to be
    // checked.
    for (const char* refused : {"1e400", "-1e309", "", " 1", "1.5x", "0x"}) {
        const ProgramResult r = Host({"--host-version", refused, TINY_MODULE});
        EXPECT_EQ(r.status, 2) << "\"" << refused << "\"";
    }
    // The first word is an unsigned whole number of 32 bits: 4294967296 is one past the top, and
    // 1.0 is refused although its value is whole.
    for (const char* refused : {"4294967296", "-1", "99999999999999999999", "1.0"}) {
        const ProgramResult r = Host({"--call", "TinyZRQ.Constructor", "--first-word", refused, TINY_MODULE});
        EXPECT_EQ(r.status, 2) << "--first-word " << refused;
    }
    // The top of the range, 4294967295, written in hexadecimal, is still accepted.
    EXPECT_EQ(Host({"--call", "TinyZRQ.Constructor", "--first-word", "0xFFFFFFFF", TINY_MODULE}).status, 0);
}

// A call whose values do not fit its declaration is refused before anything runs: not even
// the calls before it.
TEST(PluginHostCli, CallsThatDoNotFitTheirDeclarationAreRefused)
{
    // One below the lowest Integer: -2^63 - 1 or -2^31 - 1. The width comes from the test
    // program's own pointers, so the test and the tool have to be built for the same word size.
    const char* const kBelowInteger = sizeof(void*) == 8 ? "-9223372036854775809" : "-2147483649";
    const std::string kBelowIntegerRefused = std::string("cannot assign \"") + kBelowInteger + "\"";
    // The call to counter comes first and is correct in itself. If the checks ran call by call,
    // its line would be in the output before sum is refused.
    const std::vector<std::string> sum = {"--call", "TinyZRQ.counter", "--call", "TinyZRQ.sum"};
    // Seven values are needed, and each case spoils one thing. Parameter a is an Integer, c is
    // unsigned with 64 bits, so both -1 and 18446744073709551616 are out, e is a single, which
    // 1e39 exceeds, and f takes the words true and false but not 1.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"--arg", "1"},                                                              "1 value given, the declaration takes 7"},
        {{"--arg", "1", "--arg", "2", "--arg", "3", "--arg", "4", "--arg", "5", "--arg", "6", "--arg", "7", "--arg", "8"},
                                                                                      "8 values given, the declaration takes 7"},
        {{"--arg", "x", "--arg", "2", "--arg", "3", "--arg", "4", "--arg", "5", "--arg", "true", "--arg", "s"},
                                                                                      "parameter a cannot be \"x\""},
        {{"--arg", "1.5", "--arg", "2", "--arg", "3", "--arg", "4", "--arg", "5", "--arg", "true", "--arg", "s"},
                                                                                      "parameter a cannot be \"1.5\""},
        // An Integer is a machine word: one past its top does not fit.
        {{"--arg", sizeof(void*) == 8 ? "9223372036854775808" : "2147483648", "--arg", "2", "--arg", "3", "--arg", "4",
          "--arg", "5", "--arg", "true", "--arg", "s"},
                                                    sizeof(void*) == 8 ? "whole number of 64 bits" : "whole number of 32 bits"},
        {{"--arg", "1", "--arg", "2", "--arg", "-1", "--arg", "4", "--arg", "5", "--arg", "true", "--arg", "s"},
                                                                                      "parameter c cannot be \"-1\""},
        {{"--arg", "1", "--arg", "2", "--arg", "18446744073709551616", "--arg", "4", "--arg", "5", "--arg", "true", "--arg", "s"},
                                                                                      "parameter c cannot be"},
        {{"--arg", "1", "--arg", "2", "--arg", "3", "--arg", "four", "--arg", "5", "--arg", "true", "--arg", "s"},
                                                                                      "parameter d cannot be \"four\""},
        {{"--arg", "1", "--arg", "2", "--arg", "3", "--arg", "4", "--arg", "1e39", "--arg", "true", "--arg", "s"},
                                                                                      "a single holds"},
        {{"--arg", "1", "--arg", "2", "--arg", "3", "--arg", "4", "--arg", "5", "--arg", "1", "--arg", "s"},
                                                                                      "a boolean is true or false"},
    };
    for (const auto& [args, message] : cases) {
        std::vector<std::string> all = sum;
        // The values go after the two calls because an --arg belongs to the --call before it, here
        // sum.
        all.insert(all.end(), args.begin(), args.end());
        all.push_back(TINY_MODULE);
        const ProgramResult r = Host(all);
        EXPECT_EQ(r.status, 2) << message << ": expected exit 2, got " << r.status;
        EXPECT_THAT(r.err, HasSubstr("--call TinyZRQ.sum: ")) << message;
        EXPECT_THAT(r.err, HasSubstr(message));
        EXPECT_EQ(Lines(r.err), 1) << r.err;
        // The refusal covers the whole command line: the valid call ahead of the bad one leaves no
        // trace in the output.
        EXPECT_THAT(r.out, Not(HasSubstr("TinyZRQ.counter"))) << message << ": nothing is run";
    }
    // An --assign is checked against the type of the member before the module's setter runs:
    // neither a word, nor nil, nor a number outside the machine word fits the integer count.
    const std::pair<std::vector<std::string>, std::string> assigns[] = {
        {{"--call", "TinyZRQ.count", "--assign", "many"},        "cannot assign \"many\""},
        // One below the bottom of an Integer, a machine word.
        {{"--call", "TinyZRQ.count", "--assign", kBelowInteger}, kBelowIntegerRefused},
        {{"--call", "TinyZRQ.count", "--assign", "nil"},         "cannot assign \"nil\""},
        {{"--call", "TinyZRQ.items", "--arg", "nil"},            "1 value given, the declaration takes 0"},
        {{"--call", "TinyZRQ.count", "--assign", "1", "--arg", "2"}, "--assign takes no --arg"},
    };
    for (const auto& [args, message] : assigns) {
        std::vector<std::string> all = args;
        all.push_back(TINY_MODULE);
        const ProgramResult r = Host(all);
        EXPECT_EQ(r.status, 2) << message << ": expected exit 2, got " << r.status << " " << r.err;
        EXPECT_THAT(r.err, HasSubstr(message));
    }
    // What fits is run: no --arg at all means neutral values, as --call-all passes them.
    EXPECT_EQ(Host({"--call", "TinyZRQ.sum", TINY_MODULE}).status, 0);
    // The lowest 32-bit number fits an Integer on hosts of either word size, so no case by width
    // is needed.
    EXPECT_EQ(Host({"--call", "TinyZRQ.count", "--assign", "-2147483648", TINY_MODULE}).status, 0);
    // nil is a value for a string parameter, whereas the integer above refuses it.
    EXPECT_EQ(Host({"--call", "TinyZRQ.say", "--arg", "nil", TINY_MODULE}).status, 0);
}

// Left-out parameters get their declared defaults; a ParamArray an empty array; a currency
// reads as its decimal.
TEST(PluginHostCli, DefaultsParamArraysAndCurrency)
{
    // Four calls in one run; each --arg goes to the nearest --call before it. The first call gives
    // one value and leaves three to their defaults, the second gives all four, the third leaves
    // out the ParamArray.
    const ProgramResult r = Host({"--json", "--call", "FineZRQ.defaults", "--arg", "1", "--call", "FineZRQ.defaults",
                                  "--arg", "1", "--arg", "2", "--arg", "nil", "--arg", "false", "--call",
                                  "FineZRQ.collect", "--arg", "5", "--call", "FineZRQ.price", TINY_HOSTILE_MODULE});
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json calls = nlohmann::json::parse(r.out)["calls"];
    // The sum shows which defaults arrived: 1 for a, -160 for b, 1000 for c and 100000 for d,
    // 100841 in all. A default that was dropped would change its own part of the number.
    EXPECT_EQ(calls[0]["value"], 1 - 16 * 10 + 1000 + 100000) << "b = -&h10, c a string, d = True";
    // With nil for c and false for d those parts vanish, and 1 + 20 = 21 remains, so given values
    // replace the defaults.
    EXPECT_EQ(calls[1]["value"], 1 + 2 * 10) << "every value given";
    EXPECT_EQ(calls[2]["value"], 5) << "the ParamArray received an array";
    EXPECT_EQ(calls[3]["value"], -1.2345);
    EXPECT_EQ(calls[3]["text"], "-1.2345");

    // An Int8 ends at 127, so 128 is the first value refused. The count is told as a range, 1 to
    // 4, because three of the four parameters have defaults. For a ParamArray no value can be
    // given at all.
    const std::pair<std::vector<std::string>, const char*> refused[] = {
        {{"--call", "FineZRQ.collect", "--arg", "5", "--arg", "6"}, "the ParamArray rest as an empty array; it takes no --arg"},
        {{"--call", "FineZRQ.defaults", "--arg", "128"},            "parameter a cannot be \"128\": an Int8 takes a whole number of 8 bits"},
        {{"--call", "FineZRQ.defaults", "--arg", "1", "--arg", "2", "--arg", "3", "--arg", "true", "--arg", "5"},
                                                                     "5 values given, the declaration takes 1 to 4"},
    };
    for (const auto& [args, message] : refused) {
        std::vector<std::string> all = args;
        all.push_back(TINY_HOSTILE_MODULE);
        const ProgramResult no = Host(all);
        EXPECT_EQ(no.status, 2) << message;
        EXPECT_THAT(no.err, HasSubstr(message));
    }
}

// The help reads in a terminal of 80 columns, every line of it, in the words of the tool and
// not of its parser.
TEST(PluginHostCli, HelpFitsEightyColumns)
{
    const ProgramResult r = Host({"--help"});
    ASSERT_EQ(r.status, 0);
    // Guards the loop below, which would pass on an empty help text without checking a line.
    EXPECT_GT(Lines(r.out), 20);
    std::istringstream lines(r.out);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        // Columns, not bytes: a byte that continues a UTF-8 sequence takes none.
        const auto columns = std::count_if(line.begin(), line.end(), [](char c) { return (c & 0xC0) != 0x80; });
        // A letter such as é is the two bytes C3 A9: the first is counted, the second is not,
        // which makes one column.
        EXPECT_LE(columns, 80) << "line " << number << ": " << line;
    }
    // Pieces a command-line parser would put into its own help, and two blank lines in a row; the
    // text should contain none of them.
    for (const char* artefact : {"REQUIRED", "Excludes:", "Needs:", " TEXT", "\n\n\n"})
        EXPECT_THAT(r.out, Not(HasSubstr(artefact))) << artefact;
}

TEST(PluginHostCli, AFailedWriteOfTheOutputFails)
{
    // Under Wine too: drive Z: reaches the Linux device.
    const std::string full = "/dev/full";
    // Each way of producing output is tried, since each has to notice the failure. A text as short
    // as that of --version may sit in a buffer until the last flush, so the tool has to look at
    // the result of that flush too.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {TINY_MODULE}, {"--json", TINY_MODULE}, {"--call-all", TINY_MODULE}, {"--help"}, {"--version"}}) {
        // The third argument sends standard output to the device, on which each write fails as on
        // a full disk. Standard error is still captured, which is how the message can be checked.
        const ProgramResult r = RunProgram(PLUGIN_HOST_EXE, args, full);
        EXPECT_EQ(r.status, 1) << args[0] << ": expected exit 1 on a full disk, got " << r.status;
        EXPECT_THAT(r.err, HasSubstr("plugin-host: cannot write the output")) << args[0];
    }
}

// A reader that went away (plugin-host ... | head) ends the tool quietly: by SIGPIPE where a
// tool ends so, with the status it had on Windows, where nothing ends so.
TEST(PluginHostCli, AClosedPipeEndsTheToolQuietly)
{
    // Listing, JSON and help are all tried, because a reader such as head may leave during any of
    // them.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--call-all", TINY_MODULE}, {"--json", TINY_MODULE}, {"--help"}}) {
        const ProgramResult r = RunProgram(PLUGIN_HOST_EXE, args, kClosedPipe);
#if defined(_WIN32)
        EXPECT_EQ(r.status, 0) << args[0];
#else
        // The shell's way of reporting a process ended by a signal: 128 plus its number, which is
        // 141 where SIGPIPE is 13.
        EXPECT_EQ(r.status, 128 + SIGPIPE) << args[0];
#endif
        // No complaint about the failed write, unlike the full device in the test before, where
        // the loss of output has to be told.
        EXPECT_EQ(r.err, "") << args[0];
    }
}

TEST(PluginHostCli, JsonStaysValidAndTypesItsValues)
{
    // A module that writes bytes that are not UTF-8, at start-up and in a call.
    const ProgramResult r = Host({"--json", "--call", "FineZRQ.garble", TINY_HOSTILE_MODULE});
    // Checked before parsing, so that a failed run shows its error text and not a parser's
    // exception.
    ASSERT_EQ(r.status, 0) << r.err;
    // Declared outside the macro, since the checks after it use the parsed value.
    nlohmann::json j;
    ASSERT_NO_THROW(j = nlohmann::json::parse(r.out)) << r.out;
    const std::string replacement = "\xEF\xBF\xBD"; // U+FFFD
    // JSON text has to be valid UTF-8, so the stray bytes are replaced and the text around them is
    // kept: two marks stand between "start-up " and " bytes".
    EXPECT_EQ(j["lines"][0], "Tiny: start-up " + replacement + replacement + " bytes");
    // The replacement is also needed for what is written during a call and, on the next line, for
    // the message of an exception, which reach the JSON by other fields than the start-up lines.
    EXPECT_THAT(j["calls"][0]["lines"][0].get<std::string>(), StartsWith("Tiny: " + replacement));
    EXPECT_THAT(j["calls"][0]["exceptions"][0]["message"].get<std::string>(), HasSubstr(replacement));

    const ProgramResult typed = Host({"--json", "--call", "TinyZRQ.ratio", "--call", "TinyZRQ.flag", "--call",
                                      "TinyZRQ.marker", "--call", "TinyZRQ.big", "--call", "TinyZRQ.name", "--call",
                                      "TinyZRQ.items", "--call", "TinyZRQ.make", "--call", "TinyZRQ.raiseNil",
                                      "--call", "TinyZRQ.count", "--assign", "5", TINY_MODULE});
    ASSERT_EQ(typed.status, 0) << typed.err;
    const nlohmann::json calls = nlohmann::json::parse(typed.out)["calls"];
    // In the order of the calls above, as the loop pairs them by index. The doubled braces make a
    // JSON object with one key; an array is told by its upper bound, where 2 means the indices 0
    // to 2. A call that gives nothing and an assignment both have the value null.
    const std::pair<const char*, nlohmann::json> expected[] = {
        {"ratio as double",   0.25},
        {"flag as boolean",   true},
        {"marker as integer", 0xC0FFEE},
        {"big as UInt64",     0x0123456789ABCDEFull},
        {"name as string",    "tiny"},
        {"items as TinyZRQ()", {{"upperBound", 2}}},
        {"make as TinyZRQ",   {{"instanceOf", "TinyZRQ"}}},
        {"raiseNil",          nullptr},
        {"count as integer",  nullptr},
    };
    // Fatal, because the loop uses the number of calls as its limit for the table as well.
    ASSERT_EQ(calls.size(), std::size(expected));
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i]["declaration"], expected[i].first);
        EXPECT_EQ(calls[i]["value"], expected[i].second) << expected[i].first << ": " << calls[i]["text"];
    }
    // Needed beside the comparison above: the library finds an integer equal to a floating-point
    // number of the same value, so 12648430.0 would have passed there.
    EXPECT_TRUE(calls[2]["value"].is_number_integer()) << calls[2]["value"];
    // 0x0123456789ABCDEF is above 2^53, where a double no longer holds each whole number, so it
    // has to be written as an integer to arrive intact.
    EXPECT_TRUE(calls[3]["value"].is_number_unsigned()) << calls[3]["value"];
    // The value null alone does not say what happened; the text tells that the member gives
    // nothing.
    EXPECT_EQ(calls[7]["text"], "nothing");
}

TEST(PluginHostCli, ReferenceStaysInsideItsFolder)
{
    const std::string root = FreshFolder("reference-hostile");
    // Two levels below the fresh folder, neither of them there yet. A page that climbs out by one
    // step would land in inner and be found by the walk below.
    const std::string dir = root + "/inner/reference";
    const ProgramResult r = Host({"--reference", dir, TINY_HOSTILE_MODULE});
    // The pages that can be written still are; the failure shows in the status and in a line for
    // each page left out.
    EXPECT_EQ(r.status, 1) << "pages that cannot be written are a failure";
    EXPECT_THAT(r.out, HasSubstr("Created the folder " + dir + "\n"));
    EXPECT_THAT(r.out, HasSubstr("Wrote 3 pages to " + dir + "\n"));
    // Names that climb, start at the root, hold a separator of either platform, name a Windows
    // device or break a line. All are refused on each platform, and the messages show them
    // escaped, so the newline in the last one does not split its line.
    for (const char* page : {"\"../up.html\"", "\"/rooted.html\"", "\"a/b.html\"", "\"..\\\\back.html\"", "\"...html\"",
                             "\"NUL.html\"", "\"line\\nbreak.html\""})
        EXPECT_THAT(r.err, HasSubstr("not written: the page " + std::string(page))) << r.err;
    // Only the index and the one page with a plain name, and nothing next to the folder.
    std::vector<std::string> inside, around;
    namespace fs = std::filesystem;
    // Walks everything below the root and sorts each entry by its parent: what lies directly in
    // the reference folder is inside, the rest is around it.
    for (const auto& e : fs::recursive_directory_iterator(FsPath(root)))
        (e.path().parent_path() == FsPath(dir) ? inside : around).push_back(e.path().filename().string());
    // The order in which a directory is read is not specified, so it is fixed before comparing.
    // The other list needs no sorting: a folder is met before what it contains, so inner comes
    // ahead of reference.
    std::sort(inside.begin(), inside.end());
    EXPECT_EQ(inside, (std::vector<std::string>{"FineZRQ.html", "index.html", "registration.html"}));
    EXPECT_EQ(around, (std::vector<std::string>{"inner", "reference"})) << "the folders themselves, nothing else";

    const ProgramResult again = Host({"--reference", FreshFolder("reference-again"), TINY_MODULE});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_THAT(again.out, Not(HasSubstr("Created the folder"))) << "the folder was there";
    // The added /new is a folder that does not exist yet, so this run creates it and the JSON has
    // to say so.
    const ProgramResult json = Host({"--json", "--reference", FreshFolder("reference-json") + "/new", TINY_MODULE});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(nlohmann::json::parse(json.out)["reference"]["created"], true);
#if !defined(_WIN32)
    // A link where a page goes is not followed.
    const std::string linked = FreshFolder("reference-link");
    // The link's target lies in a different folder and holds a known text, so a write that went
    // through the link would show as changed content.
    const std::string outside = FreshFolder("reference-outside") + "/target.html";
    WriteFile(outside, "keep");
    fs::create_symlink(outside, linked + "/TinyZRQ.html");
    const ProgramResult link = Host({"--reference", linked, TINY_MODULE});
    EXPECT_EQ(link.status, 1);
    // The entry in the way is reported and left as it is; the last check shows that the file
    // behind it was not touched.
    EXPECT_THAT(link.err, HasSubstr("TinyZRQ.html is there and is not a regular file"));
    EXPECT_EQ(ReadFile(outside), "keep");
#endif
}

TEST(PluginHostCli, ListsWhatTheHostReceived)
{
    const ProgramResult r = Host({TINY_MODULE});
    ASSERT_EQ(r.status, 0) << r.err;
    // The number is the one the module passed to the entry point named in the brackets, which the
    // listing shows as its source.
    EXPECT_THAT(r.out, HasSubstr("Definition version: 13 (RegisterPluginVersion(13))\n"));
    EXPECT_THAT(r.out, HasSubstr("\n1. TinyZRQ\n   Superclass: none\n   Data size: 12\n"));
    // The flags are shown raw and in words: 0x84 is 0x4, every target, with 0x80, private, added.
    // Without a scope bit a member counts as public.
    EXPECT_THAT(r.out, HasSubstr("     [0x84: every target, private] Constructor\n"
                                 "     [0x4: every target, no scope (public)] count as integer  (assignable)\n"));
    EXPECT_THAT(r.out, HasSubstr("   Events (1):\n     Changed(value as integer, byref cancel as boolean)\n"));
    EXPECT_THAT(r.out, HasSubstr("   Constants (2):\n     kTiny = 3\n     kName = \"tiny\"\n"));
    EXPECT_THAT(r.out, HasSubstr("   Shared members (2):\n     [0x4: every target, no scope (public)] make as TinyZRQ\n"));
    EXPECT_THAT(r.out, HasSubstr("Diagnostic lines: none\n"));

    // The same module, in a host that reports no version, registers version 9 and fills its record
    // in the legacy layout, so this run covers the other way of reading a record.
    const ProgramResult old = Host({"--no-version", TINY_MODULE});
    EXPECT_THAT(old.out, HasSubstr("Definition version: 9 (RegisterPluginVersion(9))\n"));
    EXPECT_THAT(old.out, HasSubstr("Record: version 9, legacy layout"));
}

TEST(PluginHostCli, JsonCarriesTheSame)
{
    // A host with a version but without RegisterPluginVersion: the module cannot announce its
    // definition version, and the host has to find it by another way.
    const ProgramResult r = Host({"--json", "--host-version", "2012.5", "--lack", "RegisterPluginVersion", TINY_MODULE});
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["host"]["version"], 2012.5);
    EXPECT_EQ(j["registerPluginVersion"], nullptr);
    EXPECT_EQ(j["definitionVersion"], 13) << "from the record when RegisterPluginVersion is missing";
    EXPECT_EQ(j["classes"][0]["name"], "TinyZRQ");
    EXPECT_EQ(j["classes"][0]["layout"], "current");
    // Index 0 is the Constructor and index 1 is count, in the order of the listing; the scope
    // checks below rely on the same order.
    EXPECT_EQ(j["classes"][0]["members"][1]["declaration"], "count as integer");
    EXPECT_EQ(j["classes"][0]["members"][1]["setter"].is_string(), true);
    EXPECT_EQ(j["classes"][0]["members"][0]["targets"], (nlohmann::json{"every target"}));
    EXPECT_EQ(j["classes"][0]["members"][0]["scopes"], (nlohmann::json{"private"}));
    // An empty list and not null: the member has flags, but none of them is a scope.
    EXPECT_EQ(j["classes"][0]["members"][1]["scopes"], nlohmann::json::array()) << "no scope bit";
    // The constant's value is the text of its declaration, so the quotes of a string belong to it.
    EXPECT_EQ(j["classes"][0]["constants"][1]["value"], "\"tiny\"");
    // Instance members only, the private Constructor included; the 2 shared members are not in
    // this number.
    EXPECT_EQ(j["totals"]["members"], 25);
    EXPECT_EQ(j["lines"].size(), 0u);
    // The failed lookup is recorded among the calls to the host, with null as what the module
    // received.
    EXPECT_EQ(j["hostCalls"][2], (nlohmann::json{{"lookup", "RegisterPluginVersion"}, {"result", "null"}}));
}

TEST(PluginHostCli, CallsAMember)
{
    const ProgramResult r = Host({"--call", "TinyZRQ.raiseNil", TINY_MODULE});
    ASSERT_EQ(r.status, 0) << r.err;
    // Gives the whole outcome in one line, followed by the calls the member made into the host.
    EXPECT_THAT(r.out, HasSubstr("TinyZRQ.raiseNil -> nothing; raises NilObjectException \"nil here\" (ErrorNumber 7)\n"
                                 "  host calls:\n"));
    EXPECT_THAT(r.out, HasSubstr("    REALBuildString(\"nil here\", 8) -> s1\n"));
    // Cuts out this member's line from its name to the newline, both included, so that the next
    // check finds it whole in the output of the other option and not only its beginning.
    const std::size_t at = r.out.find("TinyZRQ.raiseNil -> ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_THAT(Host({"--call-all", TINY_MODULE}).out, HasSubstr(r.out.substr(at, r.out.find('\n', at) + 1 - at)))
        << "--call prints a member's line as --call-all does";

    // Each option after a --call belongs to that call: the 5 goes to the setter of count, the
    // first word to the Constructor, which answers it with an exception.
    const ProgramResult set = Host({"--json", "--call", "TinyZRQ.count", "--assign", "5", "--call", "TinyZRQ.Constructor",
                                    "--first-word", "1", TINY_MODULE});
    ASSERT_EQ(set.status, 0) << set.err;
    const nlohmann::json j = nlohmann::json::parse(set.out);
    EXPECT_EQ(j["calls"][0]["assignment"], true);
    EXPECT_EQ(j["calls"][1]["exceptions"][0]["class"], "UnsupportedOperationException");

    // One value for each type that sum takes. 0.5 and 0.25 have exact binary forms, so the printed
    // result depends on no rounding.
    const ProgramResult args = Host({"--call", "TinyZRQ.sum", "--arg", "1", "--arg", "2", "--arg", "3", "--arg",
                                     "0.5", "--arg", "0.25", "--arg", "true", "--arg", "text", TINY_MODULE});
    EXPECT_THAT(args.out, HasSubstr(" -> 1103321.0\n"));
}

TEST(PluginHostCli, CallAllAndStrict)
{
    // Runs 28 calls: the 25 members, the 2 shared ones, and count a second time for its setter.
    // The one that raises is raiseNil, since the Constructor raises only with a first word, and
    // none is given here.
    const ProgramResult r = Host({"--call-all", TINY_MODULE});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("TinyZRQ.flag as boolean -> true\n"));
    EXPECT_THAT(r.out, HasSubstr("TinyZRQ.count as integer [assign] -> nothing\n"));
    EXPECT_THAT(r.out, HasSubstr("TinyZRQ.make as TinyZRQ [shared] -> an instance of TinyZRQ\n"));
    EXPECT_THAT(r.out, HasSubstr("TinyZRQ.leak -> nothing; leak: "));
    // wideBound passes a word beyond 32 bits on a 64-bit host, which counts as misuse.
    EXPECT_THAT(r.out, HasSubstr(sizeof(void*) == 8 ? "Called 28: 1 raised, 3 leaked, 0 could not be called\n"
                                                    : "Called 28: 1 raised, 2 leaked, 0 could not be called\n"));
    // Status 3 stands for a run that worked but found problems, apart from 1 for a failure and 2
    // for wrong usage.
    EXPECT_EQ(Host({"--call-all", "--strict", TINY_MODULE}).status, 3) << "the tiny module leaks on purpose";
    EXPECT_EQ(Host({"--strict", TINY_BAD_MODULE}).status, 3) << "declarations that do not resolve";
    // The same module passes when nothing is called: its leaks arise in its members, and its
    // declarations are in order.
    EXPECT_EQ(Host({"--strict", TINY_MODULE}).status, 0);
}

// A bit of the flags that the interface does not define is said, and is a problem for --strict;
// a private member still runs, as from inside its class, and its line says a project cannot call it.
TEST(PluginHostCli, FlagsReadAsTheInterfaceDefinesThem)
{
    // 0x1004 is 0x4, every target, with the undefined 0x1000 added. Without --strict the problem
    // is listed and the status stays 0.
    const ProgramResult list = Host({TINY_FLAGS_MODULE});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_THAT(list.out, HasSubstr("     [0x1004: every target, no scope (public), 0x1000 not defined] odd\n"
                                    "       Problem: flags 0x1004: the bit 0x1000 is not one the host defines\n"));
    // 0xA4 holds 0x80, private, and 0x20, public, beside 0x4, so two scopes contradict each other
    // though each bit is defined.
    EXPECT_THAT(list.out, HasSubstr("       Problem: flags 0xA4: more than one scope, public and private\n"));
    // The call succeeds, yet the status is 3, because a problem from start-up counts whatever the
    // calls do.
    const ProgramResult strict = Host({"--strict", "--call", "OddZRQ.odd", TINY_FLAGS_MODULE});
    EXPECT_EQ(strict.status, 3) << strict.out << strict.err;
    EXPECT_THAT(strict.out, HasSubstr("Problem at start-up: OddZRQ.odd: flags 0x1004: the bit 0x1000 is not one the "
                                      "host defines\n"));
    EXPECT_THAT(Host({"--json", "--strict", TINY_FLAGS_MODULE}).status, 3);

    const ProgramResult priv = Host({"--call", "TinyZRQ.Constructor", "--first-word", "1", TINY_MODULE});
    ASSERT_EQ(priv.status, 0) << priv.err;
    EXPECT_THAT(priv.out, HasSubstr("TinyZRQ.Constructor [private: a project cannot call it, run as from inside its "
                                    "class] -> nothing; raises UnsupportedOperationException"));
    // Without a first word the Constructor runs through, so the answer in projectCanCall comes
    // from the flags and not from an exception.
    const ProgramResult pub = Host({"--json", "--call", "TinyZRQ.Constructor", "--call", "TinyZRQ.count", TINY_MODULE});
    const nlohmann::json j = nlohmann::json::parse(pub.out);
    EXPECT_EQ(j["calls"][0]["projectCanCall"], false);
    EXPECT_EQ(j["calls"][1]["projectCanCall"], true);
}

TEST(PluginHostCli, ReferenceIsDeterministic)
{
    // The same module and notes go into two folders, and the pages have to agree byte for byte.
    // Anything that varies between runs, such as an address, a time or the folder's name, would
    // break that.
    const std::string a = FreshFolder("reference-a");
    const std::string b = FreshFolder("reference-b");
    const std::string notes = FreshFolder("reference-notes") + "/classes.txt";
    // Two sentences after a comment line: the index takes only the first, the class page both, as
    // the checks below show.
    WriteFile(notes, "# what each class is\n\nTinyZRQ: A class for testing the host. It does a little of everything.\n");
    ASSERT_EQ(Host({"--reference", a, "--class-notes", notes, TINY_MODULE}).status, 0);
    ASSERT_EQ(Host({"--reference", b, "--class-notes", notes, TINY_MODULE}).status, 0);
    const std::string page = ReadFile(a + "/TinyZRQ.html");
    const std::string index = ReadFile(a + "/index.html");
    const std::string registration = ReadFile(a + "/registration.html");
    EXPECT_EQ(page, ReadFile(b + "/TinyZRQ.html"));
    EXPECT_EQ(index, ReadFile(b + "/index.html"));
    EXPECT_EQ(registration, ReadFile(b + "/registration.html"));
    // Lines end in a bare newline, so the pages do not differ between platforms by their line
    // ends.
    EXPECT_EQ(page.find('\r'), std::string::npos);

    // The index: the class with the first sentence of its note, and the totals.
    EXPECT_THAT(index, HasSubstr("<tr><td><a href=\"TinyZRQ.html\">TinyZRQ</a></td><td>A class for testing the host."
                                 "</td><td>25 members, 2 shared, 1 event, 2 constants</td></tr>\n"));
    // With a single class the totals repeat its row; the words follow the number, so it reads 1
    // class and 1 event but 25 members.
    EXPECT_THAT(index, HasSubstr("<tfoot><tr><th>1 class</th><td></td><th>25 members, 2 shared, 1 event, 2 constants</th>"));
    EXPECT_THAT(index, Not(HasSubstr("registration.html"))) << "the registration page is not in the IDE's help";
    // The page opens with what the class is; its registration is on a page of its own.
    EXPECT_THAT(page, HasSubstr("<nav><a href=\"index.html\">All classes</a></nav>\n<h1>TinyZRQ</h1>\n"
                                "<p>A class for testing the host. It does a little of everything.</p>\n"));
    EXPECT_THAT(page, Not(HasSubstr("Registered")));
    // The flags are summed up: the value most members share is told once, and the Constructor,
    // which differs, is named with its own.
    EXPECT_THAT(registration, HasSubstr("<li>Registered 1st of 1.</li>\n<li>Instance data: 12 bytes.</li>\n"
                                        "<li>Flags: 0x4 on the class, 0x4 (every target, no scope (public)) on the "
                                        "other members, 0x84 (every target, private) on <code>Constructor</code>.</li>\n"));
    EXPECT_THAT(registration, HasSubstr("R1 as constructor, R2 as destructor; members ctor ×1, R3 ×1, "))
        << "a routine only constructors use is ctor";
    EXPECT_THAT(registration, HasSubstr("<li>Attributes: <code>Hidden</code> on <code>TinyZRQ</code>, "
                                        "<code>Hidden</code> on <code>ratio as double</code>.</li>\n"));

    // What each member gives, in the host's terms.
    const std::vector<std::string> rows = {
        "<tr id=\"m-ratio\"><td><code>ratio as double</code></td><td><code>0.25</code></td></tr>\n",
        "<tr id=\"m-name\"><td><code>name as string</code></td><td><code>&quot;tiny&quot;</code></td></tr>\n",
        "<tr id=\"m-convertBad\"><td><code>convertBad as string</code></td><td><code>&quot;&quot;</code></td></tr>\n",
        "<tr id=\"s-make\"><td><code>make as TinyZRQ</code></td><td>an instance of TinyZRQ</td></tr>\n",
        "<tr id=\"m-raiseNil\"><td><code>raiseNil</code></td><td>raises <code>NilObjectException</code> "
        "&quot;nil here&quot; (ErrorNumber 7)</td></tr>\n",
        // Its flags make it private: what a project meets is the IDE's refusal, whatever it would do.
        "<tr id=\"m-Constructor\"><td><code>Constructor</code></td><td>private: <code>New TinyZRQ</code> does not "
        "compile</td></tr>\n",
        "<tr id=\"m-count\"><td><code>count as integer</code></td><td><code>0</code>; can be assigned</td></tr>\n",
        "<tr id=\"m-say\"><td><code>say(text as string)</code></td><td>does nothing (writes 1 diagnostic line)</td></tr>\n",
        "<tr id=\"m-leak\"><td><code>leak</code></td><td>does nothing (leaks 1 reference)</td></tr>\n",
        "<tr id=\"c-kTiny\"><td><code>kTiny</code></td><td><code>3</code></td></tr>\n",
        "<tr id=\"c-kName\"><td><code>kName</code></td><td><code>&quot;tiny&quot;</code></td></tr>\n",
    };
    // The letter ahead of each id tells the kind, m for a member, s for a shared one, c for a
    // constant, so links to things of the same name do not collide.
    for (const std::string& row : rows)
        EXPECT_THAT(page, HasSubstr(row));
}

// Every class, member, event and constant has its note, alone or by its group; a thing left
// without one and a note for nothing are one line each, and a problem for --strict.
TEST(PluginHostCli, ReferenceNotesCoverEveryThing)
{
    const std::string folder = FreshFolder("reference-member-notes");
    // Has to name each instance member of the tiny module, 25 of them: the strict run below fails
    // as soon as one has no note.
    const std::vector<std::string> members = {
        "Constructor", "count", "marker", "ratio", "half", "flag", "big", "name", "items", "sum", "many", "mixed", "leak",
        "overRelease", "raiseNil", "say", "chatter", "convert16", "convert32", "convertBad", "counter", "setResult",
        "lookups", "wide", "wideBound"};
    std::string full = "[TinyZRQ]\n";
    for (const std::string& m : members)
        full += m + ": what " + m + " is for.\n";
    full += "shared make|destroyed: the shared ones.\nevent Changed: the value changed.\n"
            "constant kTiny: three.\nconstant kName: its name.\n";
    WriteFile(folder + "/members.txt", full);
    // Four notes are no class's: the index's, every class page's, and the ends of the headings.
    WriteFile(folder + "/classes.txt",
              "index: The tiny package.\npage: Both sides of TinyZRQ.\nfor: (there)\ngives: here\nTinyZRQ: A class.\n");
    WriteFile(folder + "/guide.md", "# A guide\n\nRead TinyZRQ.\n");
    const ProgramResult clean = Host({"--strict", "--reference", folder + "/clean", "--class-notes", folder + "/classes.txt",
                                      "--member-notes", folder + "/members.txt", "--page", folder + "/guide.md", TINY_MODULE});
    EXPECT_EQ(clean.status, 0) << clean.err;
    // With complete notes nothing at all is written to standard error, so --strict has nothing to
    // object to.
    EXPECT_EQ(clean.err, "");
    const std::string page = ReadFile(folder + "/clean/TinyZRQ.html");
    EXPECT_THAT(page, HasSubstr("<tr id=\"m-ratio\"><td><code>ratio as double</code><div class=\"for\">what ratio is for."
                                "</div></td><td><code>0.25</code></td></tr>\n"));
    // A note for several things is not repeated in each row; it becomes the heading of a group
    // that holds them.
    EXPECT_THAT(page, HasSubstr("<tbody class=\"group\"><tr><th colspan=\"2\">the shared ones.</th></tr>\n<tr id=\"s-make\">"));
    EXPECT_THAT(page, HasSubstr("<nav><a href=\"index.html\">All classes</a><a href=\"guide.html\">A guide</a></nav>"));
    EXPECT_THAT(page, HasSubstr("<h1>TinyZRQ</h1>\n<p>Both sides of TinyZRQ.</p>\n<p>A class.</p>\n"))
        << "the page note opens the page, the class note follows";
    EXPECT_THAT(page, HasSubstr("<thead><tr><th>Member and what it is for (there)</th><th>Gives here</th></tr></thead>"));
    EXPECT_THAT(page, HasSubstr("<thead><tr><th>Shared member and what it is for (there)</th><th>Gives here</th>"));
    EXPECT_THAT(page, HasSubstr("<thead><tr><th>Event and what it is for (there)</th></tr></thead>"));
    EXPECT_THAT(page, HasSubstr("<thead><tr><th>Constant and what it is for (there)</th><th>Value</th></tr></thead>"));
    EXPECT_THAT(ReadFile(folder + "/clean/index.html"), Not(HasSubstr("Both sides"))) << "only class pages";
    EXPECT_THAT(ReadFile(folder + "/clean/index.html"), HasSubstr("<h1>tiny_module: class reference</h1>\n<p>The tiny package.</p>"));
    EXPECT_THAT(ReadFile(folder + "/clean/guide.html"), HasSubstr("<p>Read <a href=\"TinyZRQ.html\">TinyZRQ</a>.</p>"));

    // One member and the event without a note, a note for a member and a class that are not there.
    std::string gaps = full;
    // The size covers the whole line with its newline, so the line disappears and leaves no blank
    // one that would shift the numbers.
    gaps.replace(gaps.find("ratio: "), std::string("ratio: what ratio is for.\n").size(), "");
    gaps.replace(gaps.find("event Changed"), std::string("event Changed: the value changed.\n").size(), "");
    gaps += "gone: what it was for.\n[NoSuchZRQ]\nopen: nothing.\n";
    WriteFile(folder + "/gaps.txt", gaps);
    WriteFile(folder + "/gaps-classes.txt", "NoSuchZRQ: not here.\n");
    const std::vector<std::string> args = {"--reference", folder + "/gaps", "--class-notes", folder + "/gaps-classes.txt",
                                           "--member-notes", folder + "/gaps.txt", TINY_MODULE};
    const ProgramResult lenient = Host(args);
    EXPECT_EQ(lenient.status, 0) << "without --strict the lines are notes";
    std::vector<std::string> strict_args = args;
    // The only difference between the two runs, so that any change in the result comes from
    // --strict.
    strict_args.insert(strict_args.begin(), "--strict");
    const ProgramResult strict = Host(strict_args);
    EXPECT_EQ(strict.status, 3);
    // Strictness alters the status alone; the same lines are told either way.
    EXPECT_EQ(strict.err, lenient.err);
    for (const char* line : {"plugin-host: class notes: no note for TinyZRQ\n",
                             "plugin-host: class notes: NoSuchZRQ is not a class of the module\n",
                             "plugin-host: member notes: no note for the member TinyZRQ.ratio as double\n",
                             "plugin-host: member notes: no note for the event TinyZRQ.Changed(value as integer, byref "
                             "cancel as boolean)\n",
                             "plugin-host: member notes, line 29: TinyZRQ has no member gone\n",
                             "plugin-host: member notes, line 31: NoSuchZRQ has no member open\n"})
        EXPECT_THAT(strict.err, HasSubstr(line));
    // Six problems, one line each: two from the class notes, two things without a member note, two
    // notes without a thing. An extra message would show here.
    EXPECT_EQ(Lines(strict.err), 6) << strict.err;
    const nlohmann::json json = nlohmann::json::parse(Host({"--json", "--reference", folder + "/gaps-json", "--member-notes",
                                                            folder + "/gaps.txt", TINY_MODULE}).out);
    // This run has no --class-notes, so the two problems of that file drop out and the four of the
    // member notes remain.
    EXPECT_EQ(json["reference"]["problems"].size(), 4u) << json["reference"];
}

TEST(PluginHostCli, ClassNotesThatDoNotRead)
{
    const std::string folder = FreshFolder("reference-bad-notes");
    WriteFile(folder + "/classes.txt", "TinyZRQ: one\nno colon here\n");
    const ProgramResult bad = Host({"--reference", folder + "/out", "--class-notes", folder + "/classes.txt", TINY_MODULE});
    EXPECT_EQ(bad.status, 1);
    EXPECT_THAT(bad.err, HasSubstr("class notes, line 2: expected \"ClassName: what it is\""));
    const ProgramResult missing = Host({"--reference", folder + "/out", "--class-notes", folder + "/none.txt", TINY_MODULE});
    EXPECT_EQ(missing.status, 1);
    EXPECT_THAT(missing.err, HasSubstr("cannot read "));
    // Status 2 and not 1, although the file is there and its second line does not read: the option
    // is refused for lack of --reference.
    for (const char* option : {"--class-notes", "--member-notes", "--page"})
        EXPECT_EQ(Host({option, folder + "/classes.txt", TINY_MODULE}).status, 2) << option << " without --reference";
    WriteFile(folder + "/members.txt", "[TinyZRQ]\nbroken line\n");
    const ProgramResult members = Host({"--reference", folder + "/out", "--member-notes", folder + "/members.txt", TINY_MODULE});
    EXPECT_EQ(members.status, 1);
    EXPECT_THAT(members.err, HasSubstr("member notes, line 2: expected \"NAME: what it is for\""));
}

} // namespace

namespace {

// Paths as a user's files are named: a module, a class-notes file and a reference folder
// whose names are outside ASCII reach the file functions whole (on Windows through the wide
// command line).
TEST(PluginHostCli, PathsOutsideAsciiAreTakenWhole)
{
    // The bytes are written as escapes, so the names do not depend on how the compiler reads this
    // source; FreshFolder gets such a name too.
    const std::string folder = FreshFolder("names-\xC3\xBC");
    // The module is copied under each name, and the copy keeps the extension of the platform's
    // modules.
    const std::string bytes = ReadFile(TINY_MODULE);
    const std::string extension = std::filesystem::path(TINY_MODULE).extension().string();
    for (const std::string name : {"w\xC3\xBC \xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC"}) { // "wü é", "日本"
        const std::string module = folder + "/" + name + extension;
        WriteFile(module, bytes);
        const ProgramResult r = Host({module});
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        // The path comes back byte for byte as it was given, not merely in a form that could be
        // opened.
        EXPECT_THAT(r.out, HasSubstr("Module: " + module + "\n")) << name;
        EXPECT_THAT(r.out, HasSubstr("Classes received: 1 ")) << name;
    }
    const std::string notes = folder + "/notes \xC3\xA9.txt";
    WriteFile(notes, "TinyZRQ: A class named in \xC3\xA9 and \xE6\x97\xA5\xE6\x9C\xAC.\n");
    const std::string reference = folder + "/ref\xE6\x97\xA5\xE6\x9C\xAC/x";
    // Uses the copy that the second round of the loop left in the folder, so this has to stay
    // after the loop. Module, notes and output folder all have names outside ASCII in one run.
    const ProgramResult r = Host({"--reference", reference, "--class-notes", notes, folder + "/\xE6\x97\xA5\xE6\x9C\xAC" + extension});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Created the folder " + reference + "\n"));
    EXPECT_THAT(ReadFile(reference + "/TinyZRQ.html"), HasSubstr("A class named in \xC3\xA9 and \xE6\x97\xA5\xE6\x9C\xAC."));
}

} // namespace

namespace {

// Wrong usage that a user meets first, each told in words that point at the cause.
TEST(PluginHostCli, UsageErrorsPointAtTheirCause)
{
    const std::string module = TINY_MODULE;
    // In the first cases an option without its value swallows the module, and the message says so,
    // where a bare complaint about a module would mislead. An empty value after the equals sign
    // has the same effect: the next word is taken.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--host-version", module}, "--host-version took \"" + module + "\" as its value, and no MODULE is left: "
                                     "--host-version needs its V first"},
        {{"--reference=", module}, "--reference took \"" + module + "\" as its value"},
        {{"--json", "--class-notes", module}, "--class-notes took \"" + module + "\" as its value"},
        {{"--lack", "NoSuchEntry", module}, "--lack NoSuchEntry: the host has no entry point of that name; it has "
                                            "REALGetRBVersion, RegisterPluginVersion, PluginRegisterClass, "},
        {{"--call", "TinyZRQ.marker", "--assign", "1", module}, "--call TinyZRQ.marker: cannot assign \"1\": "
                                                                "TinyZRQ.marker has no setter"},
        {{"--call", "TinyZRQ.count", "--assign", "x", module}, "--call TinyZRQ.count: cannot assign \"x\": "},
        {{"--host-version", "1", "--host-version", "2", module}, "--host-version given 2 times: it takes one V"},
        {{"--reference", "a", "--reference", "b", module}, "--reference given 2 times: it takes one DIR"},
        {{"--call-all=maybe", module}, "--call-all is a flag: it takes no value (or true or false), not \"maybe\""},
        {{"--call", "TinyZRQ.nothing", module}, "--call TinyZRQ.nothing: TinyZRQ has no member nothing"},
        {{"--call", "NoDot", module}, "--call takes \"CLASS.DECLARATION\", not \"NoDot\""},
    };
    for (const auto& [args, message] : cases) {
        const ProgramResult r = Host(args);
        EXPECT_EQ(r.status, 2) << message;
        EXPECT_THAT(r.err, HasSubstr(message));
        EXPECT_THAT(r.err, HasSubstr("(try --help)")) << message;
        EXPECT_EQ(Lines(r.err), 1) << r.err;
    }
    // The counterpart of NoSuchEntry above: with a real entry point the option is accepted, and
    // the module still loads without it.
    EXPECT_EQ(Host({"--lack", "PluginNewInstance", module}).status, 0) << "a name the host has";
}

// JSON has no NaN nor infinities: a host without a version, NaN and the infinities read apart.
TEST(PluginHostCli, JsonTellsEachHostVersionApart)
{
    // Only the finite version is a JSON number. NaN and the infinities are strings, and null is
    // kept for a host that reports no version, so none can be taken for another.
    const std::pair<std::vector<std::string>, nlohmann::json> cases[] = {
        {{"--no-version"}, nullptr},
        {{"--host-version", "nan"}, "nan"},
        {{"--host-version", "inf"}, "inf"},
        {{"--host-version=-inf"}, "-inf"},
        {{"--host-version", "2012.5"}, 2012.5},
    };
    for (const auto& [options, expected] : cases) {
        std::vector<std::string> args = options;
        // The options under test stand between --json and the module, so each case lists just its
        // own.
        args.insert(args.begin(), "--json");
        args.push_back(TINY_MODULE);
        const ProgramResult r = Host(args);
        ASSERT_EQ(r.status, 0) << options[0] << ": " << r.err;
        EXPECT_EQ(nlohmann::json::parse(r.out)["host"]["version"], expected) << options[0];
    }
}

} // namespace
