// The help pages' parts: the reviewed notes as they read, which note each thing takes, and the
// markup of declarations, notes and hand-written pages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "reference/help_page.h"
#include "reference/reference.h"

using ::testing::HasSubstr;
using ::testing::Not;
using plugin_host::HostError;
using plugin_host::MemberNotes;
using plugin_host::ReadMemberNotes;

namespace {

using Kind = MemberNotes::Kind;

// The notes overlap on purpose, so each lookup has several candidates and the case says which one
// wins: the exact declaration before the bare name, the exact name before a pattern, and a note of
// the wrong kind or class never.
TEST(MemberNotes, EachThingTakesItsMostParticularNote)
{
    // kTwoKey matches both k*Key and k*, and the narrower pattern also stands first here. The
    // section of BZRQ ends its lines in \r\n, and the text expected from it is "of B", without the
    // carriage return.
    const MemberNotes notes = ReadMemberNotes("# a comment\n\n"
                                              "[AZRQ]\n"
                                              "open: by name\n"
                                              "open(path as string): by declaration\n"
                                              "shared kOne: its own\n"
                                              "shared k*Key|kExtra: the keys\n"
                                              "shared k*: the rest\n"
                                              "event open: an event\n"
                                              "constant open: a constant\n"
                                              "[BZRQ]\r\n"
                                              "open: of B\r\n");
    // A lookup carries both the declaration and the bare name, because a note may be written for
    // either: the constant "open = 1" is found by its name, open.
    struct Case {
        std::string class_name;
        Kind kind;
        std::string declaration, name;
        const char* expected; // the note's text, or null for none
    } cases[] = {
        {"AZRQ", Kind::Member, "open(path as string)", "open", "by declaration"},
        {"AZRQ", Kind::Member, "open(other as integer)", "open", "by name"},
        {"AZRQ", Kind::Member, "close", "close", nullptr},
        {"AZRQ", Kind::Shared, "kOne as string", "kOne", "its own"},
        {"AZRQ", Kind::Shared, "kTwoKey as string", "kTwoKey", "the keys"},
        {"AZRQ", Kind::Shared, "kExtra as string", "kExtra", "the keys"},
        {"AZRQ", Kind::Shared, "kTwo as string", "kTwo", "the rest"},
        {"AZRQ", Kind::Shared, "other as string", "other", nullptr},
        {"AZRQ", Kind::Event, "open", "open", "an event"},
        {"AZRQ", Kind::Constant, "open = 1", "open", "a constant"},
        {"AZRQ", Kind::Member, "kOne as string", "kOne", nullptr}, // a shared note is not an instance member's
        {"BZRQ", Kind::Member, "open", "open", "of B"},
        {"CZRQ", Kind::Member, "open", "open", nullptr},
    };
    for (const Case& c : cases) {
        const MemberNotes::Note* note = notes.Find(c.class_name, c.kind, c.declaration, c.name);
        const std::string context = c.class_name + " " + c.declaration;
        if (c.expected == nullptr) {
            EXPECT_EQ(note, nullptr) << context << ": expected no note, got " << (note ? note->text : "");
        } else {
            // Fatal, since the next line reads through the pointer; the cases after a failed one
            // are then not run.
            ASSERT_NE(note, nullptr) << context << ": expected \"" << c.expected << "\", got none";
            EXPECT_EQ(note->text, c.expected) << context;
        }
    }
    EXPECT_EQ(notes.Find("AZRQ", Kind::Shared, "kTwoKey as string", "kTwoKey")->line, 7);
}

TEST(MemberNotes, LinesThatDoNotReadNameTheirLine)
{
    const std::pair<const char*, const char*> cases[] = {
        {"open: before any class\n", "line 1: a note before the first \"[ClassName]\""},
        {"[AZRQ\nopen: x\n", "line 1: expected \"[ClassName]\""},
        {"[AZRQ]\nopen x\n", "line 2: expected \"NAME: what it is for\""},
        {"[AZRQ]\nopen: \n", "line 2: expected \"NAME: what it is for\""},
        {"[AZRQ]\nevent o*: x\n", "line 2: only shared members are described by a pattern"},
        {"[AZRQ]\no|p: x\n", "line 2: only shared members are described by a pattern"},
        {"[AZRQ]\nopen: x\n\nopen: y\n", "line 4: AZRQ open a second time"},
    };
    for (const auto& [text, message] : cases) {
        // The failure below the call is reached only when nothing was thrown. It is not fatal, so
        // the remaining texts are still tried.
        try {
            ReadMemberNotes(text);
            ADD_FAILURE() << "expected \"" << message << "\" for " << text;
        } catch (const HostError& e) {
            EXPECT_THAT(e.what(), HasSubstr(std::string("member notes, ") + message)) << text;
        }
    }
    // The same name as a member and as an event is two notes, not one twice.
    EXPECT_EQ(ReadMemberNotes("[AZRQ]\nopen: x\nevent open: y\n").notes.size(), 2u);
}

TEST(HelpMarkup, ClassNamesLinkWhereTheyStandForAClass)
{
    // First the classes that have a page, then the page being written. AZRQ is in both, so it
    // stays plain text; NSWindowZRQ is in neither. The leading BZRQ is the name of the method, not
    // a type, and stays plain as well.
    const plugin_host::help::Pages pages{{"AZRQ", "BZRQ"}, "AZRQ"};
    // Types after "as" link, the page's own class and a class without a page do not; a name
    // that is not a type does not either.
    EXPECT_EQ(plugin_host::help::Declaration("BZRQ(a as BZRQ, b() as AZRQ, c as NSWindowZRQ) as BZRQ()", pages),
              "<code>BZRQ(a as <a href=\"BZRQ.html\">BZRQ</a>, b() as AZRQ, c as NSWindowZRQ) as "
              "<a href=\"BZRQ.html\">BZRQ</a>()</code>");
    EXPECT_EQ(plugin_host::help::Declaration("say(t as string) as string", pages), "<code>say(t as string) as string</code>");
    // Notes: code, links of their own, class names, and what the module wrote escaped.
    EXPECT_EQ(plugin_host::help::Inline("The base of BZRQ; see `BZRQ.make` and [this page](x.html) <b>&", pages),
              "The base of <a href=\"BZRQ.html\">BZRQ</a>; see <code><a href=\"BZRQ.html\">BZRQ</a>.make</code> and "
              "<a href=\"x.html\">this page</a> &lt;b&gt;&amp;");
    // A backtick or bracket that is never closed is ordinary text, and nothing after it is lost.
    EXPECT_EQ(plugin_host::help::Inline("an open `tick and [bracket", pages), "an open `tick and [bracket");
}

TEST(HelpMarkup, HandWrittenPages)
{
    const plugin_host::help::Pages pages{{"AZRQ"}, "guide"};
    // Covers the joins and the borders: wrapped lines of a paragraph or an item become one with a
    // space, a fenced block keeps its line breaks and gets no links, and text right after the
    // closing fence starts a paragraph without a blank line.
    const std::string text = "# The guide\n\nA paragraph\nover two lines with AZRQ.\n\n## Steps\n\n- one\n- two,\n  "
                             "continued\n\n```\nIf a < b Then\n  AZRQ.go\n```\nAfter.\n";
    EXPECT_EQ(plugin_host::help::TitleOf(text), "The guide");
    EXPECT_EQ(plugin_host::help::FromMarkdown(text, pages),
              "<h1>The guide</h1>\n"
              "<p>A paragraph over two lines with <a href=\"AZRQ.html\">AZRQ</a>.</p>\n"
              "<h2 id=\"steps\">Steps</h2>\n"
              "<ul>\n<li>one</li>\n<li>two, continued</li>\n</ul>\n"
              "<pre>If a &lt; b Then\n  AZRQ.go\n</pre>\n"
              "<p>After.</p>\n");
}

// Each heading can be pointed at, by the id it is given or one of its words; a page of three
// headings or more opens with their table, under its title and first paragraph.
TEST(HelpMarkup, HeadingsHaveIdsAndALongPageItsContents)
{
    const plugin_host::help::Pages pages{{}, "guide"};
    // An id in braces is taken as given and leaves the heading's text. Otherwise the words are
    // lowercased and joined by hyphens; the empty quotes in the third case add no word, so no
    // double hyphen appears.
    const struct {
        const char* line;
        const char* text;
        const char* id;
    } cases[] = {
        {"Steps", "Steps", "steps"},
        {"Is there a drive? {#drive}", "Is there a drive?", "drive"},
        {"Strings are \"\" and `code`", "Strings are \"\" and `code`", "strings-are-and-code"},
    };
    for (const auto& c : cases) {
        const plugin_host::help::Heading h = plugin_host::help::ReadHeading(c.line);
        EXPECT_EQ(h.text, c.text) << c.line;
        EXPECT_EQ(h.id, c.id) << c.line;
    }
    // Three real headings, just enough for a table of contents. The line inside the fence looks
    // like a fourth and must not be counted or listed.
    const std::string page = plugin_host::help::FromMarkdown(
        "# G\n\nOpening.\n\n## A {#a}\n\nx\n\n## `B`\n\n```\n## not a heading\n```\n\n## C\n", pages);
    // Everything before the first section: title, opening paragraph, then the table. The entry for
    // B is plain text, while the heading itself keeps its code markup.
    EXPECT_EQ(page.substr(0, page.find("<h2")),
              "<h1>G</h1>\n<p>Opening.</p>\n<ul class=\"toc\">\n<li><a href=\"#a\">A</a></li>\n"
              "<li><a href=\"#b\">B</a></li>\n<li><a href=\"#c\">C</a></li>\n</ul>\n");
    EXPECT_THAT(page, HasSubstr("<h2 id=\"b\"><code>B</code></h2>"));
    EXPECT_THAT(plugin_host::help::FromMarkdown("# G\n\n## A\n\n## B\n", pages), Not(HasSubstr("toc")))
        << "two headings need no contents";
}

TEST(HelpMarkup, EveryPageLinksBackAtTopAndBottom)
{
    const std::string page = plugin_host::help::Document("T <x>", "<p>body</p>\n", {{"index.html", "All classes"}}, true);
    EXPECT_THAT(page, HasSubstr("<title>T &lt;x&gt;</title>"));
    const std::string nav = "<nav><a href=\"index.html\">All classes</a></nav>\n";
    // Searching for the links, the body and the links again as one string shows that nothing
    // stands between them; the match has to begin at the first nav.
    EXPECT_EQ(page.find(nav + "<p>body</p>\n" + nav), page.find("<nav>")) << page;
    EXPECT_THAT(page, HasSubstr("<script>"));
    // The same position from the front and from the back means there is no second one.
    EXPECT_EQ(page.find("<style>"), page.rfind("<style>")) << "one stylesheet";
    EXPECT_THAT(plugin_host::help::Document("T", "", {}, false), Not(HasSubstr("<script>")));
    EXPECT_THAT(plugin_host::help::FilterBox(), HasSubstr(" hidden>")) << "shown by the script only";
}

} // namespace
