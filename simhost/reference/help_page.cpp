// The help pages' HTML, written by hand so that every page is the same few lines of frame
// around its content, and reads in a help pane of 700 px as well as in a browser.
#include "help_page.h"

#include <algorithm>
#include <cctype>

namespace plugin_host::help {

namespace {

// Turns Markdown, declarations and plain text into HTML and puts the frame of a page around it.
// FromMarkdown reads the text line by line, gathers lines into a paragraph or list item, and
// passes each to Inline, which handles code spans and links and leaves the remaining text to Words
// for escaping and class links. ReadHeading gives the ids for both the contents list and the
// headings, so the two agree. Document joins style, navigation and a finished body. Its filter
// script works on the elements that FilterBox writes, so a page that asks for the filter needs
// that box in its body.
bool WordChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// The word goes into the HTML without escaping, so callers pass only runs of WordChar characters.
// A page does not link to itself.
std::string LinkedWord(const std::string& word, const Pages& pages)
{
    if (pages.classes.count(word) == 0 || word == pages.self)
        return word;
    return "<a href=\"" + word + ".html\">" + word + "</a>";
}

// Escaped text with the class names of `pages` linked.
std::string Words(std::string_view text, const Pages& pages)
{
    std::string out;
    // Whole words are compared, so a class name inside a longer word is not linked. Characters
    // between words are escaped one byte at a time, and the bytes of a multi-byte character still
    // come out side by side and unchanged.
    for (std::size_t i = 0; i < text.size();) {
        if (!WordChar(text[i])) {
            out += Escape(text.substr(i, 1));
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && WordChar(text[end]))
            ++end;
        out += LinkedWord(std::string(text.substr(i, end - i)), pages);
        i = end;
    }
    return out;
}

// The class names here are a contract with the markup: "toc" is written by Contents, and "group"
// on a tbody is also what the filter script looks for to find a heading row.
constexpr const char kStyle[] =
    "body{font:16px/1.45 sans-serif;color:#222;max-width:62em;margin:0 auto;padding:0 1em}"
    "h1{font-size:1.6em;margin:.5em 0 .3em}"
    "h2{font-size:1.25em;margin-top:1.6em;border-bottom:1px solid #ccc}"
    "code,pre{font-family:monospace,monospace;font-size:.9em}"
    "code{overflow-wrap:break-word}"
    "pre{background:#f4f4f4;padding:.5em .8em;white-space:pre-wrap}"
    "table{border-collapse:collapse;width:100%}"
    "th,td{text-align:left;vertical-align:top;padding:.3em .5em;border-bottom:1px solid #ddd}"
    "thead th{border-bottom:2px solid #bbb}"
    "tbody.group th{background:#eef3f8;font-weight:normal}"
    "td+td{min-width:6em}table.items td:first-child{width:70%}"
    ".for{color:#444}"
    "nav{margin:1em 0}nav a{margin-right:1.2em}"
    "ul.toc{columns:2 20em;background:#f7f7f7;padding:.5em 1em .5em 2em}"
    "a{color:#0645ad}";

// Narrows every table to the rows holding the text; a group's heading row stays with the
// rows of its group that are shown, and a text in the heading shows the whole group. A
// section's heading goes when its tables go, and a line says when no row holds the text.
constexpr const char kFilterScript[] = R"js(<script>
var box = document.getElementById("filter-box"), field = document.getElementById("filter");
var none = document.getElementById("filter-none");
box.hidden = false;
field.addEventListener("input", function () {
  var text = field.value.toLowerCase();
  document.querySelectorAll("tbody").forEach(function (body) {
    var head = body.classList.contains("group") ? body.rows[0] : null;
    var whole = !text || (head && head.textContent.toLowerCase().indexOf(text) >= 0), any = false;
    Array.prototype.forEach.call(body.rows, function (row) {
      if (row === head) return;
      row.hidden = !whole && row.textContent.toLowerCase().indexOf(text) < 0;
      any = any || !row.hidden;
    });
    if (head) head.hidden = !any;
  });
  var shown = false;
  document.querySelectorAll("table").forEach(function (table) {
    table.hidden = !table.querySelector("tbody tr:not([hidden])");
    shown = shown || !table.hidden;
  });
  // A heading goes with its section's tables, and what stands between them.
  document.querySelectorAll("h2").forEach(function (heading) {
    var parts = [], tables = 0, empty = 0;
    for (var e = heading.nextElementSibling; e && e.tagName !== "H2" && e.tagName !== "NAV"; e = e.nextElementSibling) {
      parts.push(e);
      if (e.tagName === "TABLE") { tables++; if (e.hidden) empty++; }
    }
    var hide = tables > 0 && empty === tables;
    heading.hidden = hide;
    parts.forEach(function (e) { if (e.tagName !== "TABLE") e.hidden = hide; });
  });
  none.hidden = shown;
});
</script>
)js";

std::string NavLine(const std::vector<Link>& nav)
{
    std::string out = "<nav>";
    for (const Link& l : nav)
        out += "<a href=\"" + Escape(l.href) + "\">" + Escape(l.text) + "</a>";
    return out + "</nav>\n";
}

} // namespace

// Calls `take` with line numbers from 1 and views into `text`, without the line end, be it LF or
// CRLF. A newline at the very end adds no empty line: "a\n\nb\n" gives 1 "a", 2 "" and 3 "b". An
// empty text gives no call at all.
void ForEachLine(std::string_view text, const std::function<void(int number, std::string_view line)>& take)
{
    std::size_t start = 0;
    for (int number = 1; start < text.size(); ++number) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        take(number, line);
    }
}

// Serves both element text and attribute values. The double quote is escaped because the
// attributes in these pages are written between double quotes.
std::string Escape(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string Code(std::string_view text)
{
    return "<code>" + Escape(text) + "</code>";
}

std::string Inline(std::string_view text, const Pages& pages)
{
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t tick = text.find('`', i);
        const std::size_t bracket = text.find('[', i);
        // npos is the largest value of its type, so the minimum is the nearer of the two marks, or
        // npos when neither is left.
        const std::size_t next = std::min(tick, bracket);
        out += Words(text.substr(i, next == std::string_view::npos ? std::string_view::npos : next - i), pages);
        if (next == std::string_view::npos)
            break;
        if (next == tick) {
            const std::size_t close = text.find('`', tick + 1);
            // A backtick without a partner is plain text, and so is everything after it, brackets
            // included.
            if (close == std::string_view::npos) {
                out += Words(text.substr(tick), pages);
                break;
            }
            // Class names inside a code span are still linked, which Code would not do.
            out += "<code>" + Words(text.substr(tick + 1, close - tick - 1), pages) + "</code>";
            i = close + 1;
            continue;
        }
        // [text](target)
        const std::size_t middle = text.find("](", bracket);
        const std::size_t close = middle == std::string_view::npos ? middle : text.find(')', middle);
        // Without a complete link only the bracket itself is written, and reading goes on right
        // behind it, so later code spans and links are still found.
        if (close == std::string_view::npos) {
            out += "[";
            i = bracket + 1;
            continue;
        }
        // A link's text in backticks reads as code.
        std::string_view label = text.substr(bracket + 1, middle - bracket - 1);
        // The length test keeps a label of just two backticks from becoming an empty code element.
        const bool code = label.size() > 2 && label.front() == '`' && label.back() == '`';
        // The label goes through Escape or Code and not Words, since a class name linked there
        // would put one link inside another. For "[a](b)" bracket is 0, middle 2 and close 5, so
        // the label is one character from 1 and the target one character from 4.
        out += "<a href=\"" + Escape(text.substr(middle + 2, close - middle - 2)) + "\">" +
               (code ? Code(label.substr(1, label.size() - 2)) : Escape(label)) + "</a>";
        i = close + 1;
    }
    return out;
}

std::string Declaration(std::string_view declaration, const Pages& pages)
{
    // A type follows the word "as": only there is a word a class name.
    std::string out = "<code>";
    bool after_as = false;
    for (std::size_t i = 0; i < declaration.size();) {
        if (!WordChar(declaration[i])) {
            out += Escape(declaration.substr(i, 1));
            // Spaces keep the state, and any other character between "as" and the next word ends
            // it.
            after_as = after_as && declaration[i] == ' ';
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < declaration.size() && WordChar(declaration[end]))
            ++end;
        const std::string word(declaration.substr(i, end - i));
        // In "Panel as Panel" only the second word can become a link, as the first does not follow
        // "as".
        out += after_as ? LinkedWord(word, pages) : word;
        after_as = word == "as";
        i = end;
    }
    return out + "</code>";
}

// Gives the first "# " line that has text after the mark, as raw Markdown, or an empty string. A
// "## " line does not match, since its second character is not a space.
std::string TitleOf(std::string_view markdown)
{
    std::string title;
    ForEachLine(markdown, [&](int, std::string_view line) {
        if (title.empty() && line.rfind("# ", 0) == 0)
            title = std::string(line.substr(2));
    });
    return title;
}

// Takes the line without its leading marks. An id written at the end wins: "Use {#u}" gives the
// text "Use" and the id "u". Otherwise the id is made from the text, lower-cased, with each run of
// other characters turned into one hyphen and none at either end: "What `Open` gives" becomes
// "what-open-gives".
Heading ReadHeading(std::string_view line)
{
    Heading h;
    if (const std::size_t open = line.rfind(" {#"); open != std::string_view::npos && line.back() == '}') {
        h.id = std::string(line.substr(open + 3, line.size() - open - 4));
        line = line.substr(0, open);
    }
    h.text = std::string(line);
    if (h.id.empty())
        for (char c : h.text) {
            if (WordChar(c))
                h.id += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            else if (!h.id.empty() && h.id.back() != '-')
                h.id += '-';
        }
    while (!h.id.empty() && h.id.back() == '-')
        h.id.pop_back();
    return h;
}

namespace {

// The table of contents of a page's "## " headings; empty for fewer than three.
std::string Contents(std::string_view text)
{
    std::string items;
    int count = 0;
    bool in_code = false;
    ForEachLine(text, [&](int, std::string_view line) {
        // Fences are followed just as FromMarkdown does, so a "## " line inside a code block gets
        // no entry pointing to a heading that does not exist.
        if (line.rfind("```", 0) == 0)
            in_code = !in_code;
        if (in_code || line.rfind("## ", 0) != 0)
            return;
        const Heading h = ReadHeading(line.substr(3));
        std::string plain = h.text;
        // The entry is already a link, so its text is only escaped and not run through Inline. The
        // backticks would otherwise show as characters.
        plain.erase(std::remove(plain.begin(), plain.end(), '`'), plain.end());
        items += "<li><a href=\"#" + Escape(h.id) + "\">" + Escape(plain) + "</a></li>\n";
        ++count;
    });
    return count < 3 ? std::string() : "<ul class=\"toc\">\n" + items + "</ul>\n";
}

} // namespace

std::string FromMarkdown(std::string_view text, const Pages& pages)
{
    std::string out, paragraph;
    bool in_list = false, in_code = false;
    // The contents go under the page's heading and the paragraph that opens it.
    std::string contents = Contents(text);
    bool seen_top = false;
    // Writes out the gathered text as a list item or a paragraph, depending on in_list at that
    // moment. Callers must therefore flush before they change in_list.
    auto end_paragraph = [&] {
        if (!paragraph.empty())
            out += (in_list ? "<li>" : "<p>") + Inline(paragraph, pages) + (in_list ? "</li>\n" : "</p>\n");
        paragraph.clear();
    };
    auto end_list = [&] {
        end_paragraph();
        if (in_list)
            out += "</ul>\n";
        in_list = false;
    };
    ForEachLine(text, [&](int, std::string_view line) {
        if (line.rfind("```", 0) == 0) {
            if (!in_code) {
                end_list();
                out += "<pre>";
            } else {
                out += "</pre>\n";
            }
            in_code = !in_code;
            return;
        }
        if (in_code) {
            // ForEachLine took the line end off, and inside pre it has to come back. Blank lines
            // and lines that look like headings are kept as text here.
            out += Escape(line) + "\n";
            return;
        }
        if (line.empty()) {
            end_list();
            // True once a paragraph has been closed after the latest h1. A blank line straight
            // under the heading finds none, so the contents wait for the end of the opening
            // paragraph. Clearing them makes later blank lines add nothing.
            if (seen_top && out.find("</p>\n", out.rfind("</h1>")) != std::string::npos) {
                out += contents;
                contents.clear();
            }
        } else if (line.rfind("# ", 0) == 0) {
            end_list();
            out += "<h1>" + Inline(line.substr(2), pages) + "</h1>\n";
            seen_top = true;
        } else if (line.rfind("## ", 0) == 0) {
            end_list();
            // Contents exist only when there are at least three such headings, so contents not yet
            // placed are written here at the latest.
            out += contents; // a page with no paragraph under its heading
            contents.clear();
            const Heading h = ReadHeading(line.substr(3));
            out += "<h2 id=\"" + Escape(h.id) + "\">" + Inline(h.text, pages) + "</h2>\n";
        } else if (line.rfind("- ", 0) == 0) {
            // Comes before in_list is set, so that text standing above the first item closes as a
            // paragraph and not as an item.
            end_paragraph();
            if (!in_list)
                out += "<ul>\n";
            in_list = true;
            paragraph = std::string(line.substr(2));
        } else {
            // A plain line continues whatever is open. Directly under "- one", a line "  two"
            // gives the single item "one two", and only a blank line, a heading or a fence ends
            // the list.
            while (!line.empty() && line.front() == ' ')
                line.remove_prefix(1);
            paragraph += (paragraph.empty() ? "" : " ") + std::string(line);
        }
    });
    // A fence left open at the end of the text still gets its closing tag.
    if (in_code)
        out += "</pre>\n";
    end_list();
    return out;
}

// Both parts start hidden. The script shows the box when it runs, so without scripting the page
// offers no field that does nothing.
std::string FilterBox()
{
    return "<p id=\"filter-box\" hidden><label>Show only the rows that hold "
           "<input id=\"filter\" type=\"search\" size=\"24\"></label></p>\n"
           "<p id=\"filter-none\" hidden>No row holds that text: every table is hidden. Clear the box to see them "
           "again.</p>\n";
}

// The title is escaped here, but the body must already be HTML, as it is inserted unchanged. The
// script comes after the body because it looks up its elements as soon as it runs.
std::string Document(const std::string& title, const std::string& body, const std::vector<Link>& nav, bool filter)
{
    std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    out += "<title>" + Escape(title) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n";
    out += NavLine(nav);
    out += body;
    out += NavLine(nav);
    if (filter)
        out += kFilterScript;
    return out + "</body>\n</html>\n";
}

} // namespace plugin_host::help
