// The lists of a hand-written page, made from what each member gives when the host calls it,
// and the links from a class page's rows to the sections that list them.
#include "page_lists.h"

#include <algorithm>
#include <map>

#include "declared_name.h"
#include "name_pattern.h"
#include "host/member_flags.h"

namespace plugin_host {

namespace {

// Splits at spaces only. A run of spaces gives no empty words, and an empty text gives an empty
// list, which Lists tests for.
std::vector<std::string> Words(std::string_view text)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > start)
            out.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// What a call gave, from its result's type and value.
Gives Sort(const CallResult& r)
{
    // This comes before the test for no result, so that a call that failed or raised an exception
    // is not listed under "nothing".
    if (!r.error.empty() || !r.exceptions.empty())
        return Gives::Other;
    if (r.kind == ValueKind::None)
        return Gives::Nothing;
    // An upper bound of -1 means no elements. An array whose bound is not known counts as Other,
    // not as empty.
    if (r.result_type.array)
        return r.array_upper_bound && *r.array_upper_bound == -1 ? Gives::EmptyArray : Gives::Other;
    const TypeKind kind = r.result_type.kind;
    // Either a zero handle or a string without bytes is an empty string. A handle whose string was
    // not read stays Other, as its content is unknown.
    if (kind == TypeKind::String || kind == TypeKind::Text)
        return r.handle == 0 || (r.string && r.string->bytes.empty()) ? Gives::EmptyString : Gives::Other;
    // Arrays and strings have been sorted by their declared type above; what is left is sorted by
    // the kind of the value alone.
    switch (r.kind) {
    case ValueKind::Reference: return r.handle == 0 ? Gives::Nil : Gives::Other;
    case ValueKind::Single:
    case ValueKind::Double: return r.real == 0.0 ? Gives::Real : Gives::Other;
    case ValueKind::Int32:
    case ValueKind::Int64: return r.bits == 0 ? Gives::Zero : Gives::Other;
    case ValueKind::Boolean: return r.bits == 0 ? Gives::False : Gives::Other;
    default: return Gives::Other;
    }
}

// The second word of a "gives" directive. The key for the empty string is the two quote characters
// as they are typed on the page. A word that is not here matches no member, and List then throws.
const std::map<std::string, Gives> kGivesWords = {
    {"nil", Gives::Nil},         {"0", Gives::Zero},           {"0.0", Gives::Real},
    {"false", Gives::False},     {"\"\"", Gives::EmptyString}, {"array", Gives::EmptyArray},
    {"nothing", Gives::Nothing},
};

// The row of a member on its class page (the first of its name).
std::string RowLink(const MemberFacts& m)
{
    // The letter and name must agree with the ids that Anchor gives the rows in reference.cpp. The
    // first row of a name has no number, so "[`Open`](Foo.html#m-Open)" lands on the first
    // overload.
    const char kind = m.event ? 'e' : m.shared ? 's' : 'm';
    return "[`" + m.name + "`](" + m.class_name + ".html#" + kind + "-" + m.name + ")";
}

} // namespace

// Gathers the facts once, calling the declared members of every named class through the host; the
// other methods only read them. The facts of one class stay together, instance members, then
// shared members, then events, and List depends on that grouping. A class without a name is left
// out, as no directive or link could name it.
PageLists::PageLists(Module& module, const std::vector<ClassRecord>& classes, const MemberNotes* notes)
{
    for (const ClassRecord& c : classes) {
        if (!c.name)
            continue;
        for (const bool shared : {false, true}) {
            const std::vector<MethodRecord>& list = shared ? c.shared_methods : c.methods;
            // `kept` runs parallel to `list`: entry i of one belongs to entry i of the other, and
            // at() throws if it is shorter.
            const std::vector<const Member*> kept = module.MembersOf(c, shared ? MemberList::Shared : MemberList::Instance);
            for (std::size_t i = 0; i < list.size(); ++i) {
                const MethodRecord& m = list[i];
                // A member without a declaration gets no facts, so it is in no list, and SeeAlso
                // and IsPrivate answer for it as for an unknown name.
                if (!m.declaration)
                    continue;
                MemberFacts f{*c.name, NameOf(m.declaration, *kept.at(i)), *m.declaration, shared};
                // Only an instance member with a setter counts; a shared member is never listed as
                // assignable.
                f.assignable = m.setter != 0 && !shared;
                f.is_private = plugin_host::IsPrivate(m.flags);
                try {
                    // The look-up stands inside the try as well, so a HostError from either step
                    // costs this member its sorting and not the whole reference.
                    const Member& member = module.Find(*c.name, *m.declaration, shared ? MemberList::Shared : MemberList::Instance);
                    f.gives = Sort(module.Call(member));
                    if (f.gives == Gives::Nothing && f.name == "Constructor")
                        f.gives = Gives::Other; // what New does has a section of its own
                } catch (const HostError&) {
                    f.gives = Gives::Other; // the class page says why it cannot be called
                }
                // Only a note that describes a group is kept, since List merges by group. The
                // pointer leads into the caller's notes, which must outlive this object.
                if (notes != nullptr)
                    if (const MemberNotes::Note* n = notes->Find(*c.name, shared ? MemberNotes::Kind::Shared : MemberNotes::Kind::Member,
                                                                 *m.declaration, f.name);
                        n != nullptr && n->IsGroup())
                        f.group = n;
                facts_.push_back(std::move(f));
            }
        }
        // Events are not called, so `gives` keeps its default. Unlike a member, an event without a
        // declaration is still recorded, with an empty one.
        const std::vector<std::optional<Declaration>>& events = module.DeclarationsOf(c).events;
        for (std::size_t i = 0; i < c.events.size(); ++i) {
            const EventRecord& e = c.events[i];
            MemberFacts f{*c.name, NameOf(e.declaration, events.at(i)), e.declaration.value_or("")};
            f.event = true;
            facts_.push_back(std::move(f));
        }
    }
}

// Decides whether a directive covers a member. List uses it to fill a list and SeeAlso to find the
// sections that link back, so the two cannot disagree.
bool PageLists::Lists(const ListedPlace& place, const MemberFacts& m) const
{
    const std::vector<std::string> words = Words(place.directive);
    if (words.empty())
        return false;
    // Answered before the next test, which turns events away from all other directives.
    if (words[0] == "events")
        return m.event;
    if (m.event || (m.is_private && words[0] != "members")) // a project cannot call a private one
        return false;
    if (words[0] == "assignable")
        return m.assignable;
    // Exactly one word may follow "gives"; more or fewer match nothing.
    if (words[0] == "gives" && words.size() == 2) {
        const auto it = kGivesWords.find(words[1]);
        return it != kGivesWords.end() && m.gives == it->second;
    }
    // One matching pattern is enough. "members *.status Foo.key*" takes status of every class and,
    // of Foo, each name that starts with key. Without a pattern nothing matches.
    if (words[0] == "members")
        for (std::size_t i = 1; i < words.size(); ++i)
            if (MatchesPattern(words[i], m.class_name + "." + m.name))
                return true;
    return false;
}

// Writes the list as Markdown, one "- Class: links" line for each class, for FromMarkdown to turn
// into HTML later.
std::string PageLists::List(const std::string& directive) const
{
    // Lists reads only the directive of a place, so the other fields can stay empty.
    const ListedPlace place{"", "", "", directive};
    // Compared as a whole text, so only this exact spelling, with one space, merges by group.
    const bool by_group = directive == "gives \"\"";
    struct Item {
        std::string link;
        const MemberNotes::Note* group;
        int count;
    };
    std::vector<std::pair<std::string, std::vector<Item>>> classes;
    for (const MemberFacts& m : facts_) {
        if (!Lists(place, m))
            continue;
        // Looking at the last class alone is enough because the facts of a class stand together.
        if (classes.empty() || classes.back().first != m.class_name)
            classes.push_back({m.class_name, {}});
        std::vector<Item>& items = classes.back().second;
        const MemberNotes::Note* group = by_group ? m.group : nullptr;
        // Two members of a group are the same item when they share the note. Others are the same
        // when their links are equal, which makes the overloads of one name a single item.
        const auto same = std::find_if(items.begin(), items.end(), [&](const Item& i) {
            return group != nullptr ? i.group == group : i.group == nullptr && i.link == RowLink(m);
        });
        if (same != items.end())
            ++same->count; // a group's members, or overloads, once
        else
            items.push_back({RowLink(m), group, 1});
    }
    // A directive that is misspelt or no longer matches stops the build instead of leaving an
    // empty list on the page.
    if (classes.empty())
        throw HostError("the list {{" + directive + "}} lists no member");
    std::string out;
    for (const auto& [name, items] : classes) {
        std::string line;
        for (const Item& i : items) {
            std::string text = i.link;
            if (i.group != nullptr) { // its pattern, linked to its first row, and how many it names
                std::string shown = i.group->key;
                // Resuming 3 further on steps over the " | " just put in; otherwise the same bar
                // would be found without end. In "a|b" the bar at 1 is replaced and the search
                // goes on at 4, the "b".
                for (std::size_t bar = shown.find('|'); bar != std::string::npos; bar = shown.find('|', bar + 3))
                    shown.replace(bar, 1, " | ");
                // The text from "](" on, less the bracket, is the link's target:
                // "[`keyA`](Foo.html#s-keyA)" for a group "key*" of 12 becomes
                // "[`key*`](Foo.html#s-keyA) (12)".
                text = "[`" + shown + "`]" + i.link.substr(i.link.find("](") + 1) + " (" + std::to_string(i.count) + ")";
            }
            line += (line.empty() ? "" : ", ") + text;
        }
        out += "- " + name + ": " + line + "\n";
    }
    return out;
}

// Replaces list lines and copies the others, each ended by "\n". It also records where each list
// stands, so every page must be expanded before SeeAlso is asked for links.
std::string PageLists::Expand(const std::string& page, const std::string& markdown)
{
    std::string out;
    help::Heading heading;
    help::ForEachLine(markdown, [&](int, std::string_view line) {
        if (line.rfind("## ", 0) == 0)
            heading = help::ReadHeading(line.substr(3));
        // The braces must be the whole line, and "{{}}" with nothing between them is ordinary
        // text.
        if (line.size() > 4 && line.rfind("{{", 0) == 0 && line.substr(line.size() - 2) == "}}") {
            const std::string directive(line.substr(2, line.size() - 4));
            // SeeAlso links to the section by its heading's id, so a list needs a "## " heading
            // above it.
            if (heading.id.empty())
                throw HostError(page + ": the list {{" + directive + "}} stands under no \"## \" heading");
            places_.push_back({page + ".html", heading.id, heading.text, directive});
            out += List(directive);
            return;
        }
        out += std::string(line) + "\n";
    });
    return out;
}

std::string PageLists::SeeAlso(const std::string& class_name, const std::string& name, bool shared, bool event) const
{
    const MemberFacts* self = nullptr;
    for (const MemberFacts& m : facts_)
        if (m.class_name == class_name && m.name == name && m.shared == shared && m.event == event)
            self = &m;
    // Also the case of a member that has no declaration, for which no facts were gathered.
    if (self == nullptr)
        return {};
    std::string out;
    std::vector<std::string> seen;
    // The sections of particular members first, then those of what a member gives.
    for (const bool particular : {true, false})
        for (const ListedPlace& p : places_) {
            // The first pass takes "members ..." and "events", the second the rest; within a pass
            // the links follow the order in which the places were recorded.
            const bool is_particular = p.directive.rfind("members", 0) == 0 || p.directive == "events";
            if (is_particular != particular || !Lists(p, *self))
                continue;
            // A section may hold several lists that cover the member, but it is linked once.
            const std::string href = p.page + "#" + p.id;
            if (std::find(seen.begin(), seen.end(), href) != seen.end())
                continue;
            seen.push_back(href);
            std::string text = p.heading;
            // The heading goes into HTML as plain text, where Markdown's backticks would show.
            text.erase(std::remove(text.begin(), text.end(), '`'), text.end());
            out += std::string(out.empty() ? "" : ", ") + "<a href=\"" + help::Escape(href) + "\">" + help::Escape(text) +
                   "</a>";
        }
    return out;
}

// An event is never private here, and a name that is not known counts as not private.
bool PageLists::IsPrivate(const std::string& class_name, const std::string& name, bool shared) const
{
    for (const MemberFacts& m : facts_)
        if (m.class_name == class_name && m.name == name && m.shared == shared && !m.event)
            return m.is_private;
    return false;
}

} // namespace plugin_host
