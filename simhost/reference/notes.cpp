// The reference's reviewed notes, read line by line: what each class is, and what each member,
// event and constant is for, with the look-up of one item's note.
#include <functional>
#include <set>
#include <tuple>

#include "help_page.h"
#include "name_pattern.h"
#include "reference.h"

namespace plugin_host {

namespace {

// Any of the patterns of `key`, separated by '|'.
bool MatchesAny(std::string_view key, std::string_view name)
{
    // An alternative runs up to the next '|'; when none is left, npos is passed to substr as the
    // length and takes the rest. With the key "key*|status" the bar is at 4, so "key*" is tried
    // first and then, from 5, "status".
    for (std::size_t start = 0;;) {
        const std::size_t bar = key.find('|', start);
        if (MatchesPattern(key.substr(start, bar == std::string_view::npos ? bar : bar - start), name))
            return true;
        if (bar == std::string_view::npos)
            return false;
        start = bar + 1;
    }
}

// Each line of a notes file that holds a note: not blank, not a comment ('#').
void ForEachNoteLine(std::string_view text, const std::function<void(int, std::string_view)>& take)
{
    // Skipped lines still count, so the number handed on is the line's place in the file, as the
    // error messages need. The callers may use front() and back() because an empty row never
    // reaches them.
    help::ForEachLine(text, [&](int number, std::string_view line) {
        if (!line.empty() && line[0] != '#')
            take(number, line);
    });
}

} // namespace

std::map<std::string, std::string> ReadClassNotes(std::string_view text)
{
    std::map<std::string, std::string> notes;
    ForEachNoteLine(text, [&](int line, std::string_view row) {
        // The first ": " splits the row, so the text after it may hold further colons.
        const std::size_t colon = row.find(": ");
        if (colon == std::string_view::npos || colon == 0)
            throw HostError("class notes, line " + std::to_string(line) + ": expected \"ClassName: what it is\"");
        std::string name(row.substr(0, colon));
        // A second note for a class is refused, not allowed to overwrite the first.
        if (notes.count(name) != 0)
            throw HostError("class notes, line " + std::to_string(line) + ": " + name + " a second time");
        notes[name] = std::string(row.substr(colon + 2));
    });
    return notes;
}

MemberNotes ReadMemberNotes(std::string_view text)
{
    static const std::pair<const char*, MemberNotes::Kind> kKinds[] = {
        {"shared ", MemberNotes::Kind::Shared},
        {"event ", MemberNotes::Kind::Event},
        {"constant ", MemberNotes::Kind::Constant},
    };
    MemberNotes notes;
    std::string class_name;
    // The kind is part of the key, so a member and an event of one name can both have a note. A
    // class whose "[ClassName]" comes twice is still checked across both sections.
    std::set<std::tuple<std::string, MemberNotes::Kind, std::string>> seen;
    ForEachNoteLine(text, [&](int line, std::string_view row) {
        const std::string where = "member notes, line " + std::to_string(line) + ": ";
        if (row.front() == '[') {
            // The size test refuses "[]", which would leave the class name empty.
            if (row.back() != ']' || row.size() < 3)
                throw HostError(where + "expected \"[ClassName]\"");
            class_name = std::string(row.substr(1, row.size() - 2));
            return;
        }
        if (class_name.empty())
            throw HostError(where + "a note before the first \"[ClassName]\"");
        MemberNotes::Kind kind = MemberNotes::Kind::Member;
        // Each prefix ends in a space and is cut off once found: "shared key*: text" becomes a
        // Shared note with the key "key*". A row with no prefix is a Member note.
        for (const auto& [prefix, k] : kKinds)
            if (row.rfind(prefix, 0) == 0) {
                kind = k;
                row.remove_prefix(std::string_view(prefix).size());
                break;
            }
        const std::size_t colon = row.find(": ");
        if (colon == std::string_view::npos || colon == 0 || colon + 2 == row.size())
            throw HostError(where + "expected \"NAME: what it is for\"");
        std::string key(row.substr(0, colon));
        // Find tries patterns for shared members only.
        if (kind != MemberNotes::Kind::Shared && key.find_first_of("*|") != std::string::npos)
            throw HostError(where + "only shared members are described by a pattern");
        if (!seen.insert({class_name, kind, key}).second)
            throw HostError(where + class_name + " " + key + " a second time");
        notes.notes.push_back({class_name, kind, std::move(key), std::string(row.substr(colon + 2)), line});
    });
    return notes;
}

// The result points into `notes`, and callers keep it and compare it by address, so the vector
// must not change while such pointers are in use.
const MemberNotes::Note* MemberNotes::Find(const std::string& class_name, Kind kind, const std::string& declaration,
                                           const std::string& name) const
{
    const Note* by_name = nullptr;
    const Note* by_pattern = nullptr;
    for (const Note& n : notes) {
        if (n.class_name != class_name || n.kind != kind)
            continue;
        // An exact declaration ends the search at once, which lets one overload have its own note.
        // Otherwise a note for the plain name wins over a pattern, wherever the two stand in the
        // file, and the first matching pattern wins over later ones.
        if (n.key == declaration)
            return &n;
        if (n.key == name)
            by_name = by_name != nullptr ? by_name : &n;
        else if (kind == Kind::Shared && by_pattern == nullptr && n.IsGroup() && MatchesAny(n.key, name))
            by_pattern = &n;
    }
    return by_name != nullptr ? by_name : by_pattern;
}

} // namespace plugin_host
