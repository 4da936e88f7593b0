// The lists of a hand-written page that are made from what the host gives, and the places of
// that page that a class page's rows link to. Internal to the class reference.
//
// A line of a hand-written page that holds only "{{...}}" becomes a list, one item per class:
//   {{gives nil}}, {{gives 0}}, {{gives 0.0}}, {{gives false}}, {{gives array}}
//                          every member that gives that when called
//   {{gives nothing}}      every member but a constructor that has no result and raises nothing
//   {{gives ""}}           every member that gives an empty string, by the groups of its notes
//   {{assignable}}         every member that can be assigned
//   {{members P ...}}      every member that a pattern names, "Class.member" ('*' any letters,
//                          "*.status" in every class)
//   {{events}}             every event
// A row of a class page links to each section that lists it: the sections of {{members}} and
// {{events}} first, the others after.
#pragma once

#include <string>
#include <vector>

#include "help_page.h"
#include "host/plugin_host.h"
#include "reference.h"

namespace plugin_host {

// What a member gives when the host calls it, as the lists sort it.
enum class Gives { Other, Nothing, Nil, Zero, Real, False, EmptyString, EmptyArray };

struct MemberFacts {
    std::string class_name, name, declaration;
    bool shared = false, event = false, assignable = false, is_private = false;
    Gives gives = Gives::Other;
    const MemberNotes::Note* group = nullptr; // the note of its group, if a group describes it
};

// A section of a hand-written page that lists members.
struct ListedPlace {
    std::string page, id, heading; // "platforms.html", its heading's id and text
    std::string directive;         // "gives nil", "members *.status", ...
};

class PageLists {
public:
    PageLists(Module& module, const std::vector<ClassRecord>& classes, const MemberNotes* notes);

    // The page's text with each list line made a list; the places it holds are kept.
    std::string Expand(const std::string& page, const std::string& markdown);

    // The sections that list a member (or an event), as links, "" when none.
    std::string SeeAlso(const std::string& class_name, const std::string& name, bool shared, bool event) const;

    // Whether the member's flags make it private.
    bool IsPrivate(const std::string& class_name, const std::string& name, bool shared) const;

private:
    std::string List(const std::string& directive) const;
    bool Lists(const ListedPlace& place, const MemberFacts& m) const;

    std::vector<MemberFacts> facts_;
    std::vector<ListedPlace> places_;
};

} // namespace plugin_host
