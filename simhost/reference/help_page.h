// The help pages' HTML: text escaped, the reviewed notes' light markup, declarations with
// their class names linked, hand-written pages in a small Markdown subset, and the frame of a
// page. Internal to the class reference.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace plugin_host::help {

// The classes that have a page, and the page being written (a class does not link to itself).
struct Pages {
    std::set<std::string> classes;
    std::string self;
};

// Each line of a text, without its line end ("\n" or "\r\n"), numbered from 1.
void ForEachLine(std::string_view text, const std::function<void(int number, std::string_view line)>& take);

std::string Escape(std::string_view text);
std::string Code(std::string_view text); // <code>, escaped

// Reviewed text: `code`, [text](page.html), and every class name that has a page linked to it.
std::string Inline(std::string_view text, const Pages& pages);

// A declaration in <code>, each type that is a class with a page linked to it.
std::string Declaration(std::string_view declaration, const Pages& pages);

// A hand-written page: "# " and "## " headings, paragraphs, "- " lists and ``` code blocks.
// Its title is the text of its first "# " heading. A "## " heading has an id, the one it ends
// with ("## Title {#id}") or else one made of its words, and a page of three or more of them
// opens with a table of contents, under its "# " heading and the paragraph after it.
std::string FromMarkdown(std::string_view text, const Pages& pages);
std::string TitleOf(std::string_view markdown);

// A "## " heading's text (without "## ") as it reads, and its id.
struct Heading {
    std::string text, id;
};
Heading ReadHeading(std::string_view line);

struct Link {
    std::string href, text;
};

// A box that narrows the page's tables to the rows holding a text; hidden until the script
// of Document(..., filter = true) shows it, so that without scripts every row stays in view.
std::string FilterBox();

// A whole page: the one stylesheet, the links at top and bottom (`nav`), and with `filter`
// the script of the filter box.
std::string Document(const std::string& title, const std::string& body, const std::vector<Link>& nav, bool filter);

} // namespace plugin_host::help
