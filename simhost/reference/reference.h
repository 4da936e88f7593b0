// The class reference, the help pages: from what the host received and what each member gives
// when called, with the reviewed notes on what each thing is for.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/plugin_host.h"

namespace plugin_host {

// What each member, event and constant is for, from a reviewed text: "[ClassName]" starts a
// class's notes, then one line per item, "NAME: text" for an instance member (NAME its name,
// or its whole declaration where overloads differ), "shared NAME: text", "event NAME: text"
// and "constant NAME: text". A shared member may be described by group: a NAME holding '*',
// which stands for any run of characters, describes every shared member whose name it
// matches, the first such line of the class for each; "A*|B*" is either.
struct MemberNotes {
    enum class Kind { Member, Shared, Event, Constant };
    struct Note {
        std::string class_name;
        Kind kind = Kind::Member;
        std::string key; // a name, a declaration or a pattern
        std::string text;
        int line = 0;
        bool IsGroup() const { return key.find_first_of("*|") != std::string::npos; }
    };
    std::vector<Note> notes;

    // One item's note: by its whole declaration, by its name, then by a pattern; null if none.
    const Note* Find(const std::string& class_name, Kind kind, const std::string& declaration,
                     const std::string& name) const;
};

// Throws HostError naming the line that does not read.
MemberNotes ReadMemberNotes(std::string_view text);

// What the pages say beyond what the host received. Each note is light markup: `code`,
// [text](page.html), and the name of any class with a page becomes a link to it.
struct ReferenceNotes {
    // What each class is, by class name: it opens the class's page, and its first sentence
    // stands in the index. Four notes are no class's: "index" opens the index, "page" opens
    // every class page (above the class's own note), and "for" and "gives" end the headings of
    // the tables' columns ("Member and what it is for ...", "Gives ...").
    std::optional<std::map<std::string, std::string>> classes;
    std::optional<MemberNotes> members;
    // Pages written by hand (Markdown: headings, paragraphs, lists, code blocks), by page name
    // without ".html"; each page links to them.
    std::vector<std::pair<std::string, std::string>> pages;
};

struct Reference {
    std::map<std::string, std::string> pages; // file name, HTML
    // One line for each note that describes nothing the module registered, and for each class
    // or item left without one (only where that kind of note was given).
    std::vector<std::string> problems;
};

// The help pages: one HTML page per class ("DRBurnZRQ.html"), an index ("index.html"), the
// registration of every class ("registration.html") and the hand-written pages, all in one
// folder, from what the host received and what each member gives when called. Deterministic
// for a given module and notes.
Reference BuildReference(Module& module, const ReferenceNotes& notes = {});

// Class notes from text: one line per class, "ClassName: what it is"; blank lines and lines
// that begin with '#' are left out. Throws HostError naming the line that does not read.
std::map<std::string, std::string> ReadClassNotes(std::string_view text);

} // namespace plugin_host
