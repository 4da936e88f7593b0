// plugin-host as a person and a script use it: what it prints, its JSON, its exit status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "support/run_program.h"

using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Runs the plugin-host executable with a list of arguments and checks what comes back: exit
// status, standard output and error text. Each test goes through Host, so each check is a separate
// run and nothing carries over between runs except files the test itself wrote. The expected exit
// codes are 0 for success, 1 for a module, call or notes file that fails, 2 for arguments that do
// not fit together, and 3 for findings under --strict. The module behind TINY_MODULE supplies most
// expected values, so a change to its class has to be matched here.
ProgramResult Host(std::vector<std::string> args)
{
    return RunProgram(PLUGIN_HOST_EXE, args);
}

// Counts newline characters, not pieces of text: "a\nb" gives 1 and "a" gives 0. An expected count
// of 1 therefore also demands that the message has its line end.
int Lines(const std::string& text)
{
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

TEST(PluginHostCli, HelpShowsUsageAndExamples)
{
    const ProgramResult r = Host({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, StartsWith("Usage: plugin-host [OPTIONS] MODULE"));
    EXPECT_THAT(r.out, HasSubstr("Examples:"));
    for (const char* option : {"--host-version", "--no-version", "--lack", "--json", "--call", "--call-all",
                               "--reference", "--class-notes", "--first-word", "--assign", "--strict"})
        EXPECT_THAT(r.out, HasSubstr(option));
}

TEST(PluginHostCli, FailuresAreOneLineAndNonZero)
{
    const std::string missing = FreshFolder("cli-missing") + "/missing.dll";
    // Each entry pairs the arguments with a phrase the error must contain. A --call value without
    // a dot belongs here, with status 1, while a --host-version that is not a number is a usage
    // error with status 2 further down.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{missing},                                  "no such file"},
        {{NOT_A_MODULE},                             "not a module"},
        {{NO_MAIN_MODULE},                           "no export REALPluginMain"},
        {{"--call", "TinyZRQ.nothing", TINY_MODULE}, "TinyZRQ has no member nothing"},
        {{"--call", "NoDot", TINY_MODULE},           "--call takes \"CLASS.DECLARATION\""},
    };
    for (const auto& [args, message] : cases) {
        const ProgramResult r = Host(args);
        EXPECT_EQ(r.status, 1) << message;
        EXPECT_THAT(r.err, StartsWith("plugin-host: "));
        EXPECT_THAT(r.err, HasSubstr(message));
        // The prefix check and this count together mean that nothing else, such as a usage text or
        // a second message, may reach the error stream.
        EXPECT_EQ(Lines(r.err), 1) << r.err;
    }
    // Usage errors, judged from the arguments alone: no module, an unknown option, a version that
    // is not a number, two options that exclude each other, two modules, and an --arg that comes
    // before the --call it would belong to.
    for (const std::vector<std::string>& usage : std::vector<std::vector<std::string>>{
             {}, {"--bogus", TINY_MODULE}, {"--host-version", "x", TINY_MODULE}, {"--no-version", "--host-version", "1", TINY_MODULE},
             {TINY_MODULE, TINY_MODULE}, {"--arg", "1", "--call", "TinyZRQ.sum", TINY_MODULE}}) {
        const ProgramResult r = Host(usage);
        // The empty case has no first element, so it needs a label of its own; usage[0] on an
        // empty vector would be undefined.
        EXPECT_EQ(r.status, 2) << (usage.empty() ? "no arguments" : usage[0]);
        EXPECT_EQ(Lines(r.err), 1) << r.err;
    }
}

TEST(PluginHostCli, ListsWhatTheHostReceived)
{
    const ProgramResult r = Host({TINY_MODULE});
    // Stops here when the run failed, with the program's own error text as the message, instead of
    // reporting each missing line below.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Definition version: 13 (RegisterPluginVersion(13))\n"));
    // The newlines at both ends tie the expected text to whole lines, so a longer class name or
    // another number before the 1 would not match.
    EXPECT_THAT(r.out, HasSubstr("\n1. TinyZRQ\n   Superclass: none\n   Data size: 12\n"));
    EXPECT_THAT(r.out, HasSubstr("     [0x84] Constructor\n     [0x4] count as integer  (assignable)\n"));
    EXPECT_THAT(r.out, HasSubstr("   Events (1):\n     Changed(value as integer, byref cancel as boolean)\n"));
    EXPECT_THAT(r.out, HasSubstr("   Constants (2):\n     kTiny = 3\n     kName = \"tiny\"\n"));
    EXPECT_THAT(r.out, HasSubstr("   Shared members (2):\n     [0x4] make as TinyZRQ\n"));
    EXPECT_THAT(r.out, HasSubstr("Diagnostic lines: none\n"));

    // The same module is run as if the host gave no version. It then registers definition version
    // 9 with a legacy record instead of 13, so this run covers the other record layout.
    const ProgramResult old = Host({"--no-version", TINY_MODULE});
    EXPECT_THAT(old.out, HasSubstr("Definition version: 9 (RegisterPluginVersion(9))\n"));
    EXPECT_THAT(old.out, HasSubstr("Record: version 9, legacy layout"));
}

TEST(PluginHostCli, JsonCarriesTheSame)
{
    // --lack makes the host answer the lookup of RegisterPluginVersion with null. The module then
    // cannot announce its version that way, and the 13 expected below has to come from the class
    // record.
    const ProgramResult r = Host({"--json", "--host-version", "2012.5", "--lack", "RegisterPluginVersion", TINY_MODULE});
    ASSERT_EQ(r.status, 0) << r.err;
    // parse throws on anything that is not JSON, so standard output may carry the document and
    // nothing around it. j is const, which means the keys read below must exist: operator[] on a
    // const object does not create them.
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["host"]["version"], 2012.5);
    EXPECT_EQ(j["registerPluginVersion"], nullptr);
    EXPECT_EQ(j["definitionVersion"], 13) << "from the record when RegisterPluginVersion is missing";
    EXPECT_EQ(j["classes"][0]["name"], "TinyZRQ");
    EXPECT_EQ(j["classes"][0]["layout"], "current");
    EXPECT_EQ(j["classes"][0]["members"][1]["declaration"], "count as integer");
    EXPECT_EQ(j["classes"][0]["members"][1]["setter"].is_string(), true);
    EXPECT_EQ(j["classes"][0]["constants"][1]["value"], "\"tiny\"");
    EXPECT_EQ(j["totals"]["members"], 22);
    EXPECT_EQ(j["lines"].size(), 0u);
    // The third lookup is the one --lack refused. Its result is the text "null", while
    // registerPluginVersion above is a JSON null.
    EXPECT_EQ(j["hostCalls"][2], (nlohmann::json{{"lookup", "RegisterPluginVersion"}, {"result", "null"}}));
}

TEST(PluginHostCli, CallsAMember)
{
    const ProgramResult r = Host({"--call", "TinyZRQ.raiseNil", TINY_MODULE});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("TinyZRQ.raiseNil: nothing\n  raises NilObjectException \"nil here\" (ErrorNumber 7)\n"));
    // The call trace shows the string being built with its length: "nil here" has 8 characters.
    EXPECT_THAT(r.out, HasSubstr("    REALBuildString(\"nil here\", 8) -> s1\n"));

    // --assign and --first-word each apply to the --call before them. The second call starts with
    // a first data word of 1, which the Constructor takes for an instance already initialised, and
    // so it raises.
    const ProgramResult set = Host({"--json", "--call", "TinyZRQ.count", "--assign", "5", "--call", "TinyZRQ.Constructor",
                                    "--first-word", "1", TINY_MODULE});
    ASSERT_EQ(set.status, 0) << set.err;
    const nlohmann::json j = nlohmann::json::parse(set.out);
    EXPECT_EQ(j["calls"][0]["assignment"], true);
    EXPECT_EQ(j["calls"][1]["exceptions"][0]["class"], "UnsupportedOperationException");

    // Seven --arg values fill the parameters in order, with integers, reals, a boolean and a text
    // among them. The order matters, so a new argument cannot simply be put in front.
    const ProgramResult args = Host({"--call", "TinyZRQ.sum", "--arg", "1", "--arg", "2", "--arg", "3", "--arg",
                                     "0.5", "--arg", "0.25", "--arg", "true", "--arg", "text", TINY_MODULE});
    EXPECT_THAT(args.out, HasSubstr(": 1103321.0\n"));
}

TEST(PluginHostCli, CallAllAndStrict)
{
    const ProgramResult r = Host({"--call-all", TINY_MODULE});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("TinyZRQ.flag as boolean -> true\n"));
    EXPECT_THAT(r.out, HasSubstr("TinyZRQ.count as integer [assign] -> nothing\n"));
    EXPECT_THAT(r.out, HasSubstr("TinyZRQ.make as TinyZRQ [shared] -> an instance of TinyZRQ\n"));
    EXPECT_THAT(r.out, HasSubstr("TinyZRQ.leak -> nothing; leak: "));
    EXPECT_THAT(r.out, HasSubstr("Called 25: 1 raised, 2 leaked, 0 could not be called\n"));
    // A leak shows only when a member is called. The same module therefore gives 3 with --call-all
    // and 0 without it, while the bad module gives 3 from its declarations alone.
    EXPECT_EQ(Host({"--call-all", "--strict", TINY_MODULE}).status, 3) << "the tiny module leaks on purpose";
    EXPECT_EQ(Host({"--strict", TINY_BAD_MODULE}).status, 3) << "declarations that do not resolve";
    EXPECT_EQ(Host({"--strict", TINY_MODULE}).status, 0);
}

TEST(PluginHostCli, ReferenceIsDeterministic)
{
    const std::string a = FreshFolder("reference-a");
    const std::string b = FreshFolder("reference-b");
    const std::string notes = FreshFolder("reference-notes") + "/classes.txt";
    {
        // The inner block closes the stream, and so writes out its buffer, before the host opens
        // the file. Binary mode keeps the line ends as \n on Windows too.
        std::ofstream file(notes, std::ios::binary);
        file << "# what each class is\n\nTinyZRQ: A class for testing the host. It does a little of everything.\n";
    }
    ASSERT_EQ(Host({"--reference", a, "--class-notes", notes, TINY_MODULE}).status, 0);
    ASSERT_EQ(Host({"--reference", b, "--class-notes", notes, TINY_MODULE}).status, 0);
    const std::string page = ReadFile(a + "/TinyZRQ.md");
    const std::string index = ReadFile(a + "/index.md");
    // Both runs had the same input and different output folders, so a difference here means that
    // something which varies from run to run, or the folder's own name, got into the page.
    EXPECT_EQ(page, ReadFile(b + "/TinyZRQ.md"));
    EXPECT_EQ(index, ReadFile(b + "/index.md"));
    EXPECT_EQ(page.find('\r'), std::string::npos);

    // The index: the class with the first sentence of its note, and the totals.
    EXPECT_THAT(index, HasSubstr("| [TinyZRQ](TinyZRQ.md) | A class for testing the host. | none | 22 | 2 | 1 | 2 |\n"));
    EXPECT_THAT(index, HasSubstr("| **1 class** | | | 22 | 2 | 1 | 2 |\n"));
    // The page opens with what the class is, and ends with its registration.
    EXPECT_EQ(page.rfind("# TinyZRQ\n\nA class for testing the host. It does a little of everything.\n\n", 0), 0u) << page;
    const std::size_t registration = page.find("## Registration\n");
    // Has to be an ASSERT: with npos the search below would start again from 0, and substr would
    // throw.
    ASSERT_NE(registration, std::string::npos);
    EXPECT_EQ(page.find("\n## ", registration + 1), std::string::npos) << "expected the registration last";
    EXPECT_THAT(page.substr(registration), HasSubstr("- Registered 1st of 1.\n- Instance data: 12 bytes.\n"
                                                     "- Flags: 0x4 on the class, 0x4 on the other members, 0x84 on "
                                                     "`Constructor`.\n"));
    // Routines appear under labels such as R1 and R2 and not as addresses, which could differ
    // between two runs.
    EXPECT_THAT(page.substr(registration), HasSubstr("R1 as constructor, R2 as destructor; members R3 ×1, "));
    EXPECT_THAT(page.substr(registration), HasSubstr("- Attributes: `Hidden` on `TinyZRQ`, `Hidden` on `ratio as double`.\n"));

    // What each member gives, in the host's terms.
    const std::vector<std::string> rows = {
        "| `ratio as double` | `0.25` |\n",
        "| `name as string` | `\"tiny\"` |\n",
        "| `convertBad as string` | `\"\"` |\n",                // no string: the host reads ""
        "| `make as TinyZRQ` | an instance of TinyZRQ |\n",
        "| `raiseNil` | raises `NilObjectException` \"nil here\" (ErrorNumber 7) |\n",
        "| `Constructor` | does nothing; on an instance already initialised raises "
        "`UnsupportedOperationException` \"again\" |\n",
        "| `count as integer` | `0`; can be assigned |\n", // the tiny module keeps the value
        "| `say(text as string)` | does nothing (writes 1 diagnostic line) |\n",
        "| `leak` | does nothing (leaks 1 reference) |\n",
    };
    // Looks for each row by itself, so the order of the rows is not checked and a failure names
    // the row that is absent.
    for (const std::string& row : rows)
        EXPECT_THAT(page, HasSubstr(row));
    // A constant once: its name and its value.
    EXPECT_THAT(page, HasSubstr("| Constant | Value |\n|---|---|\n| `kTiny` | `3` |\n| `kName` | `\"tiny\"` |\n"));
}

TEST(PluginHostCli, ClassNotesThatDoNotRead)
{
    const std::string folder = FreshFolder("reference-bad-notes");
    {
        std::ofstream file(folder + "/classes.txt", std::ios::binary);
        file << "TinyZRQ: one\nno colon here\n";
    }
    const ProgramResult bad = Host({"--reference", folder + "/out", "--class-notes", folder + "/classes.txt", TINY_MODULE});
    EXPECT_EQ(bad.status, 1);
    EXPECT_THAT(bad.err, HasSubstr("class notes, line 2: expected \"ClassName: what it is\""));
    const ProgramResult missing = Host({"--reference", folder + "/out", "--class-notes", folder + "/none.txt", TINY_MODULE});
    EXPECT_EQ(missing.status, 1);
    EXPECT_THAT(missing.err, HasSubstr("cannot read "));
    // This file still holds the bad line, yet the status is 2 and not 1, so the check of the
    // options comes before the reading of the notes.
    EXPECT_EQ(Host({"--class-notes", folder + "/classes.txt", TINY_MODULE}).status, 2) << "notes without --reference";
}

} // namespace
