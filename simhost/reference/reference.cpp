// The class reference: the help pages, one HTML page per class, an index, the registration of
// every class and the pages written by hand, from what the host received and from what each
// member gives when the host calls it, with the reviewed notes on what each thing is for.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "declared_name.h"
#include "help_page.h"
#include "page_lists.h"
#include "reference.h"
#include "reference_calls.h"
#include "registration.h"
#include "summary.h"

namespace plugin_host {

namespace {

using help::Code;
using help::Escape;

std::string DeclarationCode(const std::optional<std::string>& text, const help::Pages& pages)
{
    return text ? help::Declaration(*text, pages) : "<em>(no declaration)</em>";
}

std::string PlainCode(const std::optional<std::string>& text)
{
    return text ? Code(*text) : "<em>(no declaration)</em>";
}

// Class notes that are no class's: "index" opens the index, "page" every class page; "for"
// ends the heading of what each item is for, "gives" the heading of what it gives.
constexpr const char* kPageNotes[] = {"index", "page", "for", "gives"};

// A page whose tables hold more rows than this has a filter box.
constexpr std::size_t kFilteredRows = 30;

// What a project meets that calls a private member: the IDE does not let it.
std::string PrivateCell(const std::string& class_name, const std::string& name)
{
    // A constructor is reached through New and not by its name, so its text names the expression
    // that fails.
    if (name == "Constructor")
        return "private: <code>New " + Escape(class_name) + "</code> does not compile";
    return "private: a project cannot call it";
}

// Cuts at the first ". " and keeps the full stop: in "A file. It opens." the stop is at 6 and 7
// characters stay. A text without ". " comes back whole. An abbreviation followed by a space also
// ends the sentence.
std::string FirstSentence(std::string text)
{
    if (const std::size_t stop = text.find(". "); stop != std::string::npos)
        text.resize(stop + 1);
    return text;
}

const char* KindWords(MemberNotes::Kind kind)
{
    switch (kind) {
    case MemberNotes::Kind::Member: return "member";
    case MemberNotes::Kind::Shared: return "shared member";
    case MemberNotes::Kind::Event: return "event";
    case MemberNotes::Kind::Constant: return "constant";
    }
    // Reached only by a value that is none of the enumerators.
    return "";
}

// A row's id on its page: the kind's letter and the name, and for the second and later of
// one name (overloads) its number: "m-fileWithPath", "m-fileWithPath-2".
std::string Anchor(char kind, const std::string& name, std::map<std::string, int>& seen)
{
    // `seen` belongs to one table, and the kind's letter keeps the ids of different tables apart.
    // Only the first row of a name goes without a number, which is what lets RowLink and Inherited
    // link by the name alone.
    const int n = ++seen[name];
    return std::string(1, kind) + "-" + name + (n == 1 ? "" : "-" + std::to_string(n));
}

// Builds all pages of one reference from one module. The constructor gathers the classes and calls
// their members through PageLists; Build then expands the hand-written pages, writes the class
// pages and lastly compares the notes with what was used. The order matters, because writing the
// tables is what fills used_ and problems_, and because the rows take their links from the
// expanded pages. An object is meant for a single Build.
class Writer {
public:
    Writer(Module& module, const ReferenceNotes& notes);
    Reference Build();

private:
    // Not const, unlike the other look-ups: it records the note as used or its absence as a
    // problem. The tables therefore ask once for each row.
    const MemberNotes::Note* NoteFor(const std::string& class_name, MemberNotes::Kind kind,
                                     const std::optional<std::string>& declaration, const std::string& name);
    std::string About(const ClassRecord& c) const;
    std::string PageNote(const char* name) const;
    std::string ForHeading(const char* kind) const;
    std::string GivesHeading() const;
    std::string Superclass(const ClassRecord& c, const help::Pages& pages) const;
    std::string ClassPage(const ClassRecord& c);
    std::string MemberTable(const ClassRecord& c, const std::vector<MethodRecord>& list, bool shared);
    std::string EventTable(const ClassRecord& c);
    std::string ConstantTable(const ClassRecord& c);
    std::string Inherited(const ClassRecord& c) const;
    std::string Index();
    std::string RegistrationPage() const;
    std::vector<help::Link> Nav(const std::string& self) const;
    help::Pages PagesFor(const std::string& self) const { return {class_names_, self}; }

    // Held by reference, like the notes below, so both must outlive the Writer.
    Module& module_;
    // used_ and lists_ hold pointers to notes inside this object.
    const ReferenceNotes& notes_;
    // The Writer's own list, in the order the host received the classes. It has to be declared
    // before routines_ and lists_, since members are initialised in the order of their declaration
    // and both are made from it.
    std::vector<ClassRecord> classes_;
    // Sorted by name for the index. The pointers lead into classes_, which must not grow or be
    // reordered after the constructor.
    std::vector<const ClassRecord*> by_name_;
    // Made once for all classes, so that a label such as R1 means the same routine everywhere on
    // the registration page.
    std::map<std::uintptr_t, std::string> routines_;
    // Decides which names become links, so a class without a name is not in it.
    std::set<std::string> class_names_;
    std::vector<help::Link> written_pages_; // the pages written by hand
    // Filled by NoteFor. What is missing from it at the end of Build is a note that no row asked
    // for.
    std::set<const MemberNotes::Note*> used_;
    // Faults in the notes that do not stop the build; they are handed over in the Reference.
    std::vector<std::string> problems_;
    PageLists lists_;
};

// Without member notes PageLists gets a null pointer and records no groups.
Writer::Writer(Module& module, const ReferenceNotes& notes)
    : module_(module), notes_(notes), classes_(module.classes()), routines_(RoutineLabels(classes_)),
      lists_(module, classes_, notes.members ? &*notes.members : nullptr)
{
    for (const ClassRecord& c : classes_) {
        by_name_.push_back(&c);
        if (c.name)
            class_names_.insert(*c.name);
    }
    // A class without a name sorts as an empty text and so comes first; classes of equal name keep
    // the order of their registration.
    std::stable_sort(by_name_.begin(), by_name_.end(), [](const ClassRecord* a, const ClassRecord* b) {
        return a->name.value_or("") < b->name.value_or("");
    });
    // The titles are needed before any page is written, because every page's links name the
    // hand-written pages.
    for (const auto& [name, text] : notes.pages)
        written_pages_.push_back({name + ".html", help::TitleOf(text)});
}

const MemberNotes::Note* Writer::NoteFor(const std::string& class_name, MemberNotes::Kind kind,
                                         const std::optional<std::string>& declaration, const std::string& name)
{
    // With no member notes at all, nothing is reported as missing.
    if (!notes_.members)
        return nullptr;
    // A missing declaration is looked up as an empty text, which leaves the name to find the note.
    const MemberNotes::Note* note = notes_.members->Find(class_name, kind, declaration.value_or(""), name);
    // A gap is recorded and not thrown, so the page is still written, with the row lacking its
    // description.
    if (note != nullptr)
        used_.insert(note);
    else
        problems_.push_back("member notes: no note for the " + std::string(KindWords(kind)) + " " + class_name + "." +
                            declaration.value_or("(no declaration)"));
    return note;
}

std::string Writer::About(const ClassRecord& c) const
{
    // No notes, no name and no entry all give an empty text, for which ClassPage leaves the
    // paragraph out.
    if (!notes_.classes || !c.name)
        return {};
    const auto it = notes_.classes->find(*c.name);
    return it != notes_.classes->end() ? it->second : std::string();
}

// Reads the same map as About, under the reserved names of kPageNotes. A new name used here must
// be added there too, or Build reports its note as one for an unknown class.
std::string Writer::PageNote(const char* name) const
{
    if (!notes_.classes)
        return {};
    const auto it = notes_.classes->find(name);
    return it != notes_.classes->end() ? it->second : std::string();
}

// "Member and what it is for", and what the "for" note adds.
std::string Writer::ForHeading(const char* kind) const
{
    // With a "for" note of "on the Mac" the heading for "Member" reads "Member and what it is for
    // on the Mac". Without the note it ends at "for".
    const std::string more = PageNote("for");
    return std::string(kind) + " and what it is for" + (more.empty() ? "" : " " + Escape(more));
}

std::string Writer::GivesHeading() const
{
    const std::string more = PageNote("gives");
    return "Gives" + (more.empty() ? "" : " " + Escape(more));
}

std::string Writer::Superclass(const ClassRecord& c, const help::Pages& pages) const
{
    if (!c.superclass)
        return "none";
    // The class is looked up in this module; Inline then links its name, unless it is the page
    // being written.
    const ClassRecord* super = module_.FindClass(*c.superclass);
    if (super != nullptr && super->name)
        return help::Inline(*super->name, pages);
    return Code(*c.superclass) + ", a class of another module";
}

// `self` is the page's name without ".html". It is compared with the links so that a page does not
// link to itself.
std::vector<help::Link> Writer::Nav(const std::string& self) const
{
    std::vector<help::Link> nav;
    if (self != "index")
        nav.push_back({"index.html", "All classes"});
    for (const help::Link& page : written_pages_)
        if (page.href != self + ".html")
            nav.push_back(page);
    return nav;
}

// Writes the instance or the shared members. `list` has to be the list of `c` that `shared` says,
// because the members fetched below are matched to it by position.
std::string Writer::MemberTable(const ClassRecord& c, const std::vector<MethodRecord>& list, bool shared)
{
    const std::string class_name = c.name.value_or("(no name)");
    const help::Pages pages = PagesFor(class_name);
    std::string t = "<table class=\"items\">\n<thead><tr><th>" + ForHeading(shared ? "Shared member" : "Member") +
                    "</th><th>" + GivesHeading() + "</th></tr></thead>\n";
    // Rows that share a note of a group stand in a body of their own, the note at its head.
    const MemberNotes::Note* group = nullptr;
    // A null `group` also stands for rows without a group, so this flag is needed to know whether
    // a body has been started at all.
    bool open = false;
    std::map<std::string, int> seen;
    const std::vector<const Member*> kept = module_.MembersOf(c, shared ? MemberList::Shared : MemberList::Instance);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const MethodRecord& m = list[i];
        const std::string name = NameOf(m.declaration, *kept.at(i));
        const MemberNotes::Note* note =
            NoteFor(class_name, shared ? MemberNotes::Kind::Shared : MemberNotes::Kind::Member, m.declaration, name);
        // Null both for a row with no note and for one with a note of its own, so such rows share
        // a plain body.
        const MemberNotes::Note* row_group = note != nullptr && note->IsGroup() ? note : nullptr;
        // A new body starts at the first row and wherever the group changes. Rows with the groups
        // A, A, none, B make three bodies. Only neighbours are joined: if A came again after B, it
        // would get another body with its note at the head.
        if (!open || row_group != group) {
            t += open ? "</tbody>\n" : "";
            t += row_group != nullptr ? "<tbody class=\"group\"><tr><th colspan=\"2\">" + help::Inline(row_group->text, pages) +
                                            "</th></tr>\n"
                                      : "<tbody>\n";
            open = true;
            group = row_group;
        }
        // The anchor is taken for every row in order, since each call counts the name. Skipping
        // one would shift the numbers of later overloads.
        t += "<tr id=\"" + Escape(Anchor(shared ? 's' : 'm', name, seen)) + "\"><td>" + DeclarationCode(m.declaration, pages);
        // A private member: what the IDE refuses, then where the Mac's objects come from.
        const bool is_private = lists_.IsPrivate(class_name, name, shared);
        // A group's note already stands at the head of the body and is not repeated in each row.
        if (note != nullptr && row_group == nullptr)
            t += "<div class=\"for\">" + std::string(is_private ? "<strong>Private.</strong> " : "") +
                 help::Inline(note->text, pages) + "</div>";
        // For a private member the result of the host's call is not shown, since a project could
        // not get it.
        t += "</td><td>" + (is_private ? PrivateCell(class_name, name) : GivesCell(module_, c, m, shared));
        // The links lead to the sections of hand-written pages whose lists cover this member, if
        // there are any.
        if (const std::string see = lists_.SeeAlso(class_name, name, shared, false); !see.empty())
            t += " (see " + see + ")";
        t += "</td></tr>\n";
    }
    // A body is closed only if one was opened, which an empty list never does.
    return t + (open ? "</tbody>\n" : "") + "</table>\n";
}

std::string Writer::EventTable(const ClassRecord& c)
{
    const std::string class_name = c.name.value_or("(no name)");
    const help::Pages pages = PagesFor(class_name);
    const std::vector<std::optional<Declaration>>& kept = module_.DeclarationsOf(c).events;
    std::string t = "<p>For your code to handle: on the Mac the class raises them. On Windows and Linux none is "
                    "ever raised";
    // The first event can speak for all: the "events" directive covers every event and all other
    // directives refuse them, so each event would give the same links.
    if (!c.events.empty())
        if (const std::string see = lists_.SeeAlso(class_name, NameOf(c.events[0].declaration, kept.at(0)),
                                                   false, true);
            !see.empty())
            t += " (see " + see + ")";
    t += ".</p>\n<table>\n<thead><tr><th>" + ForHeading("Event") + "</th></tr></thead>\n<tbody>\n";
    std::map<std::string, int> seen;
    for (std::size_t i = 0; i < c.events.size(); ++i) {
        const EventRecord& e = c.events[i];
        // The name comes from the parsed declaration at the same position as the record.
        const std::string name = NameOf(e.declaration, kept.at(i));
        const MemberNotes::Note* note = NoteFor(class_name, MemberNotes::Kind::Event, e.declaration, name);
        // The letter 'e' is the one that RowLink and Inherited put in their links to events.
        t += "<tr id=\"" + Escape(Anchor('e', name, seen)) + "\"><td>" + DeclarationCode(e.declaration, pages);
        if (note != nullptr)
            t += "<div class=\"for\">" + help::Inline(note->text, pages) + "</div>";
        t += "</td></tr>\n";
    }
    return t + "</tbody>\n</table>\n";
}

std::string Writer::ConstantTable(const ClassRecord& c)
{
    const std::string class_name = c.name.value_or("(no name)");
    const help::Pages pages = PagesFor(class_name);
    std::string t = "<table class=\"items\">\n<thead><tr><th>" + ForHeading("Constant") +
                    "</th><th>Value</th></tr></thead>\n<tbody>\n";
    std::map<std::string, int> seen;
    const std::vector<std::optional<Declaration>>& kept = module_.DeclarationsOf(c).constants;
    for (std::size_t i = 0; i < c.constants.size(); ++i) {
        const ConstantRecord& k = c.constants[i];
        const std::optional<Declaration>& d = kept.at(i);
        // A constant counts as read only if its declaration was parsed and gave a value. Otherwise
        // the row shows the declaration as received and says so in the value column.
        const bool reads = d && d->value;
        // For a constant that does not read, the whole declaration serves as its name, both in the
        // row's id and in the search for its note.
        const std::string name = reads ? d->name : k.declaration.value_or("");
        const MemberNotes::Note* note = NoteFor(class_name, MemberNotes::Kind::Constant, k.declaration, name);
        // When the constant reads, the name alone is enough here, as the value has its own column.
        t += "<tr id=\"" + Escape(Anchor('c', name, seen)) + "\"><td>" + (reads ? Code(name) : PlainCode(k.declaration));
        if (note != nullptr)
            t += "<div class=\"for\">" + help::Inline(note->text, pages) + "</div>";
        t += "</td><td>" + (reads ? Code(*d->value) : std::string("does not read as a constant")) + "</td></tr>\n";
    }
    return t + "</tbody>\n</table>\n";
}

// What a subclass inherits, superclass by superclass, each item linked to its row.
std::string Writer::Inherited(const ClassRecord& c) const
{
    std::string out;
    std::optional<std::string> super = c.superclass;
    // The bound ends the walk when superclasses form a circle. A chain without a repeat has at
    // most as many links as there are classes, plus one step that leaves the module.
    for (std::size_t depth = 0; super && depth <= classes_.size(); ++depth) {
        const ClassRecord* s = module_.FindClass(*super);
        // Nothing is known of the class's members or its own superclass, so the chain ends here
        // with a general remark.
        if (s == nullptr || !s->name) {
            out += "<p>From " + Code(*super) + ", a class of another module: whatever it declares.</p>\n";
            break;
        }
        const std::string page = *s->name + ".html";
        std::vector<std::string> parts;
        // Adds one kind of item to `parts`, or nothing if no name is left. Overloads are named
        // once, and the link goes to the first row. Constructors are left out of the list.
        auto names = [&](const char* what, char kind, std::vector<std::string> list) {
            std::string text;
            std::set<std::string> listed;
            for (const std::string& name : list)
                if (name != "Constructor" && listed.insert(name).second)
                    text += std::string(text.empty() ? "" : ", ") + "<a href=\"" + Escape(page) + "#" + kind + "-" +
                            Escape(name) + "\">" + Escape(name) + "</a>";
            if (!text.empty())
                parts.push_back(std::string(what) + " " + text);
        };
        // The names are derived in the same way as in the tables; a difference would make the
        // links miss their rows.
        std::vector<std::string> members, events, constants;
        const std::vector<const Member*> kept_members = module_.MembersOf(*s, MemberList::Instance);
        const ClassDeclarations& kept = module_.DeclarationsOf(*s);
        for (std::size_t i = 0; i < s->methods.size(); ++i)
            members.push_back(NameOf(s->methods[i].declaration, *kept_members.at(i)));
        for (std::size_t i = 0; i < s->events.size(); ++i)
            events.push_back(NameOf(s->events[i].declaration, kept.events.at(i)));
        for (std::size_t i = 0; i < s->constants.size(); ++i)
            constants.push_back(NameOf(s->constants[i].declaration, kept.constants.at(i)));
        // The letters must be those that the tables pass to Anchor: 'm', 'e' and 'c'.
        names("members", 'm', members);
        names("events", 'e', events);
        names("constants", 'c', constants);
        // Shared members are only counted, with a link to the section that ClassPage gives the id
        // "shared".
        if (!s->shared_methods.empty())
            parts.push_back(std::to_string(s->shared_methods.size()) + " <a href=\"" + Escape(page) +
                            "#shared\">shared members</a>");
        std::string joined;
        for (const std::string& p : parts)
            joined += (joined.empty() ? "" : "; ") + p;
        // A superclass that adds nothing is still named, so that the chain can be followed without
        // a gap.
        out += "<p>From <a href=\"" + Escape(page) + "\">" + Escape(*s->name) + "</a>" +
               (joined.empty() ? std::string(": nothing") : ": " + joined) + ".</p>\n";
        // Goes one step up; a class without a superclass ends the loop.
        super = s->superclass;
    }
    // The heading appears only if the class has a superclass.
    return out.empty() ? out : "<h2 id=\"inherited\">Inherited</h2>\n" + out;
}

std::string Writer::ClassPage(const ClassRecord& c)
{
    // Also the page's title and the name under which links to itself are left out. Build uses the
    // same fallback for the file's name.
    const std::string name = c.name.value_or("(no name)");
    const help::Pages pages = PagesFor(name);
    std::string p = "<h1>" + Escape(name) + "</h1>\n";
    if (const std::string page = PageNote("page"); !page.empty())
        p += "<p>" + help::Inline(page, pages) + "</p>\n";
    if (const std::string about = About(c); !about.empty())
        p += "<p>" + help::Inline(about, pages) + "</p>\n";
    p += "<p>Superclass: " + Superclass(c, pages) + ".</p>\n";

    // One table of the page: the id that links lead to, the heading with its count, and the number
    // of rows.
    struct Section {
        const char* id;
        std::string title;
        std::size_t rows;
    };
    std::vector<Section> sections;
    // An empty kind gets no section, so the page has neither an empty table nor a link to one.
    // Twelve members give the title "Members (12)".
    auto add = [&](const char* id, const char* title, std::size_t rows) {
        if (rows != 0)
            sections.push_back({id, std::string(title) + " (" + std::to_string(rows) + ")", rows});
    };
    // The shared members last: in most classes they are a long list of key names.
    add("members", "Members", c.methods.size());
    add("events", "Events", c.events.size());
    add("constants", "Constants", c.constants.size());
    add("shared", "Shared members", c.shared_methods.size());
    // The rows of all sections together decide on the filter box: 20 members and 11 constants make
    // 31, one more than kFilteredRows, so the box is there; with 30 it is not.
    std::size_t rows = 0;
    for (const Section& s : sections)
        rows += s.rows;
    // With a single section there is nothing to choose between. The address comparison finds the
    // last entry, which ends in a full stop and not a comma.
    if (sections.size() > 1) {
        p += "<p>On this page:";
        for (const Section& s : sections)
            p += std::string(" <a href=\"#") + s.id + "\">" + s.title + "</a>" + (&s == &sections.back() ? "." : ",");
        p += "</p>\n";
    }
    // This test has to match the `filter` argument given to Document below: the box stays hidden
    // unless the page also carries its script.
    if (rows > kFilteredRows)
        p += help::FilterBox();
    p += Inherited(c);
    for (const Section& s : sections) {
        p += std::string("<h2 id=\"") + s.id + "\">" + s.title + "</h2>\n";
        // Made a std::string so that == compares the characters and not two pointers. The last
        // branch takes whatever is left, which is "constants", so a new section needs a branch of
        // its own.
        const std::string id = s.id;
        p += id == "members"   ? MemberTable(c, c.methods, false)
             : id == "shared"  ? MemberTable(c, c.shared_methods, true)
             : id == "events"  ? EventTable(c)
                               : ConstantTable(c);
    }
    return help::Document(name, p, Nav(name), rows > kFilteredRows);
}

std::string Writer::Index()
{
    const help::Pages pages = PagesFor("index");
    // The module's file name without folder and extension: "plugins/Foo.so" gives "Foo".
    const std::string stem = std::filesystem::path(module_.path()).stem().string();
    // Who made the page is for those who edit the folder, not for the reader of the help.
    std::string p = "<!-- Generated by plugin-host --reference from what the host receives from the module; do not "
                    "edit by hand. -->\n";
    p += "<h1>" + Escape(stem) + ": class reference</h1>\n";
    if (const std::string index = PageNote("index"); !index.empty())
        p += "<p>" + help::Inline(index, pages) + "</p>\n";
    p += "<p>Each page lists a class's members, each declared as the IDE shows it, with what it is for on the Mac "
         "and what it gives on Windows and Linux. An empty string reads as <code>\"\"</code>, no object as nil. A "
         "member that can be assigned says so, and whether the value is kept; one that a project cannot call says "
         "so.</p>\n";
    // Three columns, so that the index reads in a help pane of 700 px: the superclass under
    // the class's name, the counts in words.
    auto counts = [](int members, int shared, int events, int constants) {
        // Zeros are left out except in the first place, where the text is still empty. So 0, 3, 0,
        // 0 reads "0 members, 3 shared", and a class with nothing reads "0 members".
        std::string text;
        auto add = [&](int n, const char* one, const char* many) {
            if (n != 0 || text.empty())
                text += (text.empty() ? "" : ", ") + std::to_string(n) + " " + (n == 1 ? one : many);
        };
        add(members, "member", "members");
        add(shared, "shared", "shared");
        add(events, "event", "events");
        add(constants, "constant", "constants");
        return text;
    };
    p += "<table>\n<thead><tr><th>Class</th><th>What it is</th><th>Members</th></tr></thead>\n<tbody>\n";
    for (const ClassRecord* c : by_name_) {
        // The empty page name excludes no class from being linked. Only the first sentence of the
        // class's note is shown, the whole note being on its own page.
        p += "<tr><td>" + help::Inline(c->name.value_or("(no name)"), PagesFor("")) +
             (c->superclass ? "<div class=\"for\">from " + Superclass(*c, pages) + "</div>" : "") + "</td><td>" +
             help::Inline(FirstSentence(About(*c)), pages) + "</td><td>" +
             counts(static_cast<int>(c->methods.size()), static_cast<int>(c->shared_methods.size()),
                    static_cast<int>(c->events.size()), static_cast<int>(c->constants.size())) +
             "</td></tr>\n";
    }
    // The foot's totals come from Count over the module and are put into words by the same lambda
    // as the rows.
    const Totals t = Count(module_);
    p += "</tbody>\n<tfoot><tr><th>" + std::to_string(t.classes) + (t.classes == 1 ? " class" : " classes") +
         "</th><td></td><th>" + counts(t.members, t.shared_members, t.events, t.constants) + "</th></tr></tfoot>\n</table>\n";
    return help::Document(stem + ": class reference", p, Nav("index"), false);
}

std::string Writer::RegistrationPage() const
{
    const help::Pages pages = PagesFor("registration");
    std::string p = "<h1>Registration</h1>\n";
    p += "<p>How the host receives each class at start-up, for those who check the build: its order, its instance "
         "data, its flags and the routines of the module that the host calls.</p>\n";
    p += "<p>The host receives the classes in this order:";
    // The orders start at 1, so the first class follows the colon with a space and the others
    // follow a comma.
    for (const ClassRecord& c : classes_)
        p += std::string(c.order == 1 ? " " : ", ") + help::Inline(c.name.value_or("(no name)"), pages);
    p += ".</p>\n";
    p += "<p>Routines are named R1, R2, ... in the order the host first meets them, class by class (the class's "
         "constructor and destructor, then each member and its setter), so that members with the same name run the "
         "same code. A routine that only constructors use is named ctor: what it does is in the member's row, and "
         "whether classes share it differs between the parts of the package.</p>\n";
    // Goes through classes_ and not by_name_, so the sections stand in the order of registration
    // that the page describes.
    for (const ClassRecord& c : classes_) {
        const std::string name = c.name.value_or("(no name)");
        p += "<h2 id=\"" + Escape(name) + "\">" + help::Inline(name, pages) + "</h2>\n";
        // The one map of labels is passed for every class, which is what lets a reader see that
        // two classes run the same routine.
        p += Registration(module_, c, classes_.size(), routines_);
    }
    return help::Document("Registration", p, Nav("registration"), false);
}

Reference Writer::Build()
{
    Reference r;
    // The hand-written pages' lists first: the class pages' rows link to them.
    std::vector<std::pair<std::string, std::string>> written;
    // Expand also records the places of the lists, which MemberTable and EventTable read through
    // SeeAlso. If the class pages were written first, their rows would have no such links.
    for (const auto& [name, text] : notes_.pages)
        written.emplace_back(name, lists_.Expand(name, text));
    // Writing the class pages also marks the notes in use, so the check of unused notes has to
    // come after this loop.
    for (const ClassRecord* c : by_name_)
        r.pages[c->name.value_or("(no name)") + ".html"] = ClassPage(*c);
    r.pages["index.html"] = Index();
    r.pages["registration.html"] = RegistrationPage();
    for (const auto& [name, text] : written) {
        // The hand-written pages are added last so that a clash with a class, the index or the
        // registration page is seen here. It stops the build, as one page would otherwise replace
        // the other.
        if (r.pages.count(name + ".html") != 0)
            throw HostError("the page " + name + ".html is one the reference writes itself");
        // The text is the expanded one, so the lists are already Markdown and their links are
        // rendered with the rest of the page.
        r.pages[name + ".html"] = help::Document(help::TitleOf(text), help::FromMarkdown(text, PagesFor(name)), Nav(name), false);
    }

    // Checked in both directions: named classes without a note, and notes whose name is neither a
    // class nor one of kPageNotes. Without class notes neither is reported.
    if (notes_.classes) {
        for (const ClassRecord* c : by_name_)
            if (c->name && notes_.classes->count(*c->name) == 0)
                problems_.push_back("class notes: no note for " + *c->name);
        for (const auto& [name, text] : *notes_.classes)
            if (std::find(std::begin(kPageNotes), std::end(kPageNotes), name) == std::end(kPageNotes) &&
                class_names_.count(name) == 0)
                problems_.push_back("class notes: " + name + " is not a class of the module");
    }
    // Each note is taken by reference because used_ holds addresses; a copy would never be found
    // there. A note can also be unused because others took precedence in Find, for example a
    // pattern whose every name has its own note.
    if (notes_.members)
        for (const MemberNotes::Note& n : notes_.members->notes)
            if (used_.count(&n) == 0)
                problems_.push_back("member notes, line " + std::to_string(n.line) + ": " + n.class_name + " has no " +
                                    KindWords(n.kind) + (n.IsGroup() ? " that matches " : " ") +
                                    n.key);
    // Moving the list out leaves the Writer without its problems, which is one reason to call
    // Build only once.
    r.problems = std::move(problems_);
    return r;
}

} // namespace

Reference BuildReference(Module& module, const ReferenceNotes& notes)
{
    // The Writer lives for this one call; the Reference returned keeps its pages and problems as
    // its own strings.
    return Writer(module, notes).Build();
}

} // namespace plugin_host
