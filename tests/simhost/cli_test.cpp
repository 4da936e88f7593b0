// plugin-host as a person and a script use it: what it prints, its JSON, its exit status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/run_program.h"

using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

ProgramResult Host(std::vector<std::string> args)
{
    return RunProgram(PLUGIN_HOST_EXE, args);
}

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
                               "--reference", "--first-word", "--assign", "--strict"})
        EXPECT_THAT(r.out, HasSubstr(option));
}

TEST(PluginHostCli, FailuresAreOneLineAndNonZero)
{
    const std::string missing = FreshFolder("cli-missing") + "/missing.dll";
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
        EXPECT_EQ(Lines(r.err), 1) << r.err;
    }
    for (const std::vector<std::string>& usage : std::vector<std::vector<std::string>>{
             {}, {"--bogus", TINY_MODULE}, {"--host-version", "x", TINY_MODULE}, {"--no-version", "--host-version", "1", TINY_MODULE},
             {TINY_MODULE, TINY_MODULE}, {"--arg", "1", "--call", "TinyZRQ.sum", TINY_MODULE}}) {
        const ProgramResult r = Host(usage);
        EXPECT_EQ(r.status, 2) << (usage.empty() ? "no arguments" : usage[0]);
        EXPECT_EQ(Lines(r.err), 1) << r.err;
    }
}

TEST(PluginHostCli, ListsWhatTheHostReceived)
{
    const ProgramResult r = Host({TINY_MODULE});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Definition version: 13 (RegisterPluginVersion(13))\n"));
    EXPECT_THAT(r.out, HasSubstr("\n1. TinyZRQ\n   Superclass: none\n   Data size: 12\n"));
    EXPECT_THAT(r.out, HasSubstr("     [0x84] Constructor\n     [0x4] count as integer  (assignable)\n"));
    EXPECT_THAT(r.out, HasSubstr("   Events (1):\n     Changed(value as integer, byref cancel as boolean)\n"));
    EXPECT_THAT(r.out, HasSubstr("   Constants (2):\n     kTiny = 3\n     kName = \"tiny\"\n"));
    EXPECT_THAT(r.out, HasSubstr("   Shared members (2):\n     [0x4] make as TinyZRQ\n"));
    EXPECT_THAT(r.out, HasSubstr("Diagnostic lines: none\n"));

    const ProgramResult old = Host({"--no-version", TINY_MODULE});
    EXPECT_THAT(old.out, HasSubstr("Definition version: 9 (RegisterPluginVersion(9))\n"));
    EXPECT_THAT(old.out, HasSubstr("Record: version 9, legacy layout"));
}

TEST(PluginHostCli, JsonCarriesTheSame)
{
    const ProgramResult r = Host({"--json", "--host-version", "2012.5", "--lack", "RegisterPluginVersion", TINY_MODULE});
    ASSERT_EQ(r.status, 0) << r.err;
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
    EXPECT_EQ(j["hostCalls"][2], (nlohmann::json{{"lookup", "RegisterPluginVersion"}, {"result", "null"}}));
}

TEST(PluginHostCli, CallsAMember)
{
    const ProgramResult r = Host({"--call", "TinyZRQ.raiseNil", TINY_MODULE});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("TinyZRQ.raiseNil: nothing\n  raises NilObjectException \"nil here\" (ErrorNumber 7)\n"));
    EXPECT_THAT(r.out, HasSubstr("    REALBuildString(\"nil here\", 8) -> s1\n"));

    const ProgramResult set = Host({"--json", "--call", "TinyZRQ.count", "--assign", "5", "--call", "TinyZRQ.Constructor",
                                    "--first-word", "1", TINY_MODULE});
    ASSERT_EQ(set.status, 0) << set.err;
    const nlohmann::json j = nlohmann::json::parse(set.out);
    EXPECT_EQ(j["calls"][0]["assignment"], true);
    EXPECT_EQ(j["calls"][1]["exceptions"][0]["class"], "UnsupportedOperationException");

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
    EXPECT_EQ(Host({"--call-all", "--strict", TINY_MODULE}).status, 3) << "the tiny module leaks on purpose";
    EXPECT_EQ(Host({"--strict", TINY_BAD_MODULE}).status, 3) << "declarations that do not resolve";
    EXPECT_EQ(Host({"--strict", TINY_MODULE}).status, 0);
}

TEST(PluginHostCli, ReferenceIsDeterministic)
{
    const std::string a = FreshFolder("reference-a");
    const std::string b = FreshFolder("reference-b");
    ASSERT_EQ(Host({"--reference", a, TINY_MODULE}).status, 0);
    ASSERT_EQ(Host({"--reference", b, TINY_MODULE}).status, 0);
    const std::string page = ReadFile(a + "/TinyZRQ.md");
    EXPECT_EQ(page, ReadFile(b + "/TinyZRQ.md"));
    EXPECT_EQ(ReadFile(a + "/index.md"), ReadFile(b + "/index.md"));
    EXPECT_THAT(ReadFile(a + "/index.md"), HasSubstr("| 1 | [TinyZRQ](TinyZRQ.md) | none | 22 | 1 | 2 | 2 |\n"));
    EXPECT_THAT(page, HasSubstr("| `ratio as double` | `0.25` |\n"));
    EXPECT_THAT(page, HasSubstr("| `raiseNil` | raises `NilObjectException` \"nil here\" (ErrorNumber 7) |\n"));
    EXPECT_THAT(page, HasSubstr("| `Constructor` | does nothing; on an instance already initialised raises "
                                "`UnsupportedOperationException` \"again\" |\n"));
    EXPECT_THAT(page, HasSubstr("| `count as integer` | `0`; can be assigned |\n")) << "the tiny module keeps the value";
    EXPECT_THAT(page, HasSubstr("| `kTiny = 3` | `3` |\n"));
    EXPECT_EQ(page.find('\r'), std::string::npos);
}

} // namespace
