// The class reference over the product: the pages the IDE's Help shows speak to a user of the
// classes, in that user's terms.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <vector>

#include "host/plugin_host.h"
#include "reference/reference.h"
#include "support/run_program.h"
#include "support/started.h"

using namespace plugin_host;
using loaded_module::Started;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The text of a row of a page, its markup and the notes' column left out.
std::string RowOf(const std::string& page, const std::string& id)
{
    const std::size_t start = page.find("<tr id=\"" + id + "\">");
    if (start == std::string::npos)
        return "(no row " + id + ")";
    std::string row = page.substr(start, page.find("</tr>", start) - start);
    row = std::regex_replace(row, std::regex("<div class=\"for\">.*?</div>"), "");
    return std::regex_replace(row, std::regex("<[^>]*>"), "");
}

// What a reader sees of a page: neither its markup, its style and script, nor its comments.
std::string Visible(const std::string& page)
{
    std::string text = std::regex_replace(page, std::regex("<!--[\\s\\S]*?-->|<style>[\\s\\S]*?</style>|<script>[\\s\\S]*?</script>"), "");
    return std::regex_replace(text, std::regex("<[^>]*>"), " ");
}

TEST(PartReference, ConstructorRowsSayWhatAUserSees)
{
    auto module = Started(ZRQ_MODULE);
    const Reference r = BuildReference(*module);
    const char* const kPanel = "does nothing, or may raise UnsupportedOperationException &quot;Constructor called too "
                               "often. Object is already initialized.&quot; on every New, depending on the module that "
                               "registers NSPanelZRQ";
    const struct {
        const char* page;
        const char* row;
        std::string gives;
    } cases[] = {
        {"DRBurnZRQ.html",               "m-Constructor",   "raises NilObjectException &quot;device is nil&quot;"},
        {"DREraseZRQ.html",              "m-Constructor",   "does nothing"},
        {"DRMSFZRQ.html",                "m-Constructor",   "does nothing"},   // (frames as integer)
        {"DRMSFZRQ.html",                "m-Constructor-2", "does nothing"},   // (s as string)
        {"DRMSFZRQ.html",                "m-Constructor-3", "does nothing"},
        {"DRTrackZRQ.html",              "m-Constructor",   "does nothing"},
        {"DRBurnProgressPanelZRQ.html",  "m-Constructor",   kPanel},
        {"DREraseProgressPanelZRQ.html", "m-Constructor",   kPanel},
        {"DRBurnSetupPanelZRQ.html",     "m-Constructor",   "does nothing"}, // from NSPanelZRQ too, and no check
        // Private: the IDE refuses New, whatever the routine would do.
        {"DRDeviceZRQ.html",             "m-Constructor",   "private: New DRDeviceZRQ does not compile"},
        {"DRCDTextBlockZRQ.html",        "m-Constructor",   "private: New DRCDTextBlockZRQ does not compile"},
        {"DRFSObjectZRQ.html",           "m-Constructor",   "private: New DRFSObjectZRQ does not compile"},
        {"DRSetupPanelZRQ.html",         "m-Constructor",   "private: New DRSetupPanelZRQ does not compile"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(r.pages.count(c.page), 1u) << c.page;
        const std::string row = RowOf(r.pages.at(c.page), c.row);
        EXPECT_THAT(row, testing::EndsWith(c.gives)) << c.page << " " << c.row << ": expected it to end \"" << c.gives
                                                    << "\", got \"" << row << "\"";
    }
}

// Every row of a class page's members: its id, and its "gives" cell as HTML.
struct GivesRow {
    std::string id, cell;
};
std::vector<GivesRow> GivesOf(const std::string& page)
{
    std::vector<GivesRow> rows;
    const std::regex row("<tr id=\"([ms]-[^\"]+)\"><td>.*?</td><td>(.*?)</td></tr>");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), row); it != std::sregex_iterator(); ++it)
        rows.push_back({(*it)[1], (*it)[2]});
    return rows;
}

// A page's lists are made from what the host gives: each holds every row of the class pages
// that gives what it lists, and each such row links back to the list's section.
TEST(PartReference, APagesListsHoldEveryMemberThatGivesWhatTheyList)
{
    auto module = Started(ZRQ_MODULE);
    ReferenceNotes notes;
    notes.pages.emplace_back("guide", "# Guide\n\n## Nil {#nil}\n\n{{gives nil}}\n\n## Reals {#reals}\n\n"
                                      "{{gives 0.0}}\n\n## Assigned {#set}\n\n{{assignable}}\n\n## Status\n\n"
                                      "{{members *.status}}\n");
    const Reference r = BuildReference(*module, notes);
    const std::string& guide = r.pages.at("guide.html");
    auto section = [&](const std::string& id) {
        const std::size_t at = guide.find("<h2 id=\"" + id + "\">");
        return at == std::string::npos ? std::string() : guide.substr(at, guide.find("<h2", at + 1) - at);
    };
    const struct {
        const char* id;
        std::regex gives; // what a row's cell says, for it to be in the list
    } lists[] = {
        {"nil", std::regex("^nil\\b")},
        {"reals", std::regex("^0\\.0\\b")},
        {"set", std::regex("can be assigned")},
    };
    std::map<std::string, int> counted;
    for (const auto& [name, page] : r.pages) {
        if (name.rfind("DR", 0) != 0)
            continue;
        const std::string stem = name.substr(0, name.size() - 5);
        for (const GivesRow& row : GivesOf(page)) {
            if (std::regex_search(row.id, std::regex("-[0-9]+$")))
                continue; // a second overload: the list links to the first of its name
            const std::string gives = std::regex_replace(row.cell, std::regex("<[^>]*>"), "");
            for (const auto& l : lists) {
                const bool given = std::regex_search(gives, l.gives);
                const bool listed = section(l.id).find("href=\"" + name + "#" + row.id + "\"") != std::string::npos;
                EXPECT_EQ(given, listed) << stem << " " << row.id << " gives \"" << gives << "\": expected it "
                                         << (given ? "in" : "not in") << " the list " << l.id;
                EXPECT_EQ(given, row.cell.find("href=\"guide.html#" + std::string(l.id) + "\"") != std::string::npos)
                    << stem << " " << row.id << ": expected its row to link to the list " << l.id << " only if in it";
                counted[l.id] += given ? 1 : 0;
            }
        }
    }
    EXPECT_EQ(counted["nil"], 43); // 47 members of 43 names
    EXPECT_EQ(counted["reals"], 11);
    EXPECT_EQ(counted["set"], 33);
    EXPECT_THAT(RowOf(r.pages.at("DRBurnZRQ.html"), "m-status"), HasSubstr("nil (see Status, Nil)"))
        << "a section of particular members first";
    EXPECT_THAT(section("status"), HasSubstr("href=\"DREraseZRQ.html#m-status\""));

    ReferenceNotes stray;
    stray.pages.emplace_back("stray", "# Stray\n\n{{gives nil}}\n");
    EXPECT_THROW(BuildReference(*module, stray), HostError) << "a list under no heading";
    ReferenceNotes empty;
    empty.pages.emplace_back("empty", "# Empty\n\n## None\n\n{{members NoSuchZRQ.*}}\n");
    EXPECT_THROW(BuildReference(*module, empty), HostError) << "a list of nothing: a pattern that names no member";
}

// The pages packed into the IDE's Help (every page but the registration page) use none of the
// words of the records or of the module's routines, nor the words of those who make the package
// (tests/maintainers_words.txt).
TEST(PartReference, PackagedPagesHoldNoMaintainersWords)
{
    auto module = Started(ZRQ_MODULE);
    const Reference r = BuildReference(*module);
    std::vector<std::regex> patterns;
    std::istringstream list(ReadFile(ZRQ_MAINTAINERS_WORDS));
    for (std::string line; std::getline(list, line);)
        if (!line.empty() && line[0] != '#')
            patterns.push_back(line.starts_with("i ") ? std::regex(line.substr(2), std::regex::icase) : std::regex(line));
    ASSERT_FALSE(patterns.empty()) << ZRQ_MAINTAINERS_WORDS;
    for (const auto& [name, page] : r.pages) {
        if (name == "registration.html")
            continue;
        const std::string text = Visible(page);
        for (const std::regex& words : patterns) {
            std::smatch m;
            EXPECT_FALSE(std::regex_search(text, m, words)) << name << ": \"" << m.str() << "\"";
        }
    }
    EXPECT_THAT(r.pages.at("index.html"), HasSubstr("<!-- Generated by plugin-host --reference"))
        << "who made the folder stays in its source";
    EXPECT_THAT(Visible(r.pages.at("registration.html")), HasSubstr("R1")) << "the registration page names routines";
}

} // namespace
