// What each member, event and constant is for: the reviewed text beside the class notes,
// read line by line, and the look-up of one item's note.
#include <set>
#include <tuple>

#include "reference.h"

namespace plugin_host {

namespace {

// `pattern` against all of `name`, a '*' standing for any run of characters.
bool Matches(std::string_view pattern, std::string_view name)
{
    // Splits at the first star and leaves later ones to the recursion. "Get*Count" against
    // "GetItemCount" has the head "Get" and the rest "Count"; the rest is tried from position 3
    // onwards and fits at 7.
    const std::size_t star = pattern.find('*');
    if (star == std::string_view::npos)
        return pattern == name;
    const std::string_view head = pattern.substr(0, star);
    if (name.substr(0, head.size()) != head)
        return false;
    const std::string_view rest = pattern.substr(star + 1);
    // The end of the name is tried too: there "Get*", whose rest is empty, matches, and the star
    // may also stand for no characters.
    for (std::size_t at = head.size(); at <= name.size(); ++at)
        if (Matches(rest, name.substr(at)))
            return true;
    return false;
}

// Any of the patterns of `key`, separated by '|'.
bool MatchesAny(std::string_view key, std::string_view name)
{
    for (std::size_t start = 0;;) {
        const std::size_t bar = key.find('|', start);
        // For the last pattern npos is passed on as the length, which takes all that remains of
        // the key.
        if (Matches(key.substr(start, bar == std::string_view::npos ? bar : bar - start), name))
            return true;
        if (bar == std::string_view::npos)
            return false;
        start = bar + 1;
    }
}

} // namespace

MemberNotes ReadMemberNotes(std::string_view text)
{
    static const std::pair<const char*, MemberNotes::Kind> kKinds[] = {
        {"shared ", MemberNotes::Kind::Shared},
        {"event ", MemberNotes::Kind::Event},
        {"constant ", MemberNotes::Kind::Constant},
    };
    MemberNotes notes;
    std::string class_name;
    std::set<std::tuple<std::string, MemberNotes::Kind, std::string>> seen;
    std::size_t start = 0;
    // The number rises for skipped lines as well, so an error names the line as an editor shows
    // it.
    for (int line = 1; start < text.size(); ++line) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view row = text.substr(start, end - start);
        // Moved on before any continue below; otherwise a blank line would be read again without
        // end.
        start = end + 1;
        if (!row.empty() && row.back() == '\r')
            row.remove_suffix(1);
        if (row.empty() || row[0] == '#')
            continue;
        const std::string where = "member notes, line " + std::to_string(line) + ": ";
        if (row.front() == '[') {
            // Fewer than 3 characters means "[]" or a lone bracket, which would give an empty
            // class name.
            if (row.back() != ']' || row.size() < 3)
                throw HostError(where + "expected \"[ClassName]\"");
            class_name = std::string(row.substr(1, row.size() - 2));
            continue;
        }
        if (class_name.empty())
            throw HostError(where + "a note before the first \"[ClassName]\"");
        MemberNotes::Kind kind = MemberNotes::Kind::Member;
        // The prefix is cut off before the key is read: "shared Open*: text" becomes a Shared note
        // with the key "Open*".
        for (const auto& [prefix, k] : kKinds)
            if (row.rfind(prefix, 0) == 0) {
                kind = k;
                row.remove_prefix(std::string_view(prefix).size());
                break;
            }
        // The first colon followed by a space ends the key; later ones belong to the text. A last
        // character right after the colon that is the space means an empty text and is refused.
        const std::size_t colon = row.find(": ");
        if (colon == std::string_view::npos || colon == 0 || colon + 2 == row.size())
            throw HostError(where + "expected \"NAME: what it is for\"");
        std::string key(row.substr(0, colon));
        if (kind != MemberNotes::Kind::Shared && key.find_first_of("*|") != std::string::npos)
            throw HostError(where + "only shared members are described by a pattern");
        // The same key may return in another class or as another kind. The set takes a copy,
        // because the key is moved into the note next.
        if (!seen.insert({class_name, kind, key}).second)
            throw HostError(where + class_name + " " + key + " a second time");
        notes.notes.push_back({class_name, kind, std::move(key), std::string(row.substr(colon + 2)), line});
    }
    return notes;
}

const MemberNotes::Note* MemberNotes::Find(const std::string& class_name, Kind kind, const std::string& declaration,
                                           const std::string& name) const
{
    const Note* by_name = nullptr;
    const Note* by_pattern = nullptr;
    // An exact declaration wins at once, so the search goes on after a match by bare name. A group
    // pattern counts for shared members alone and yields to both; among patterns the first in the
    // file is kept.
    for (const Note& n : notes) {
        if (n.class_name != class_name || n.kind != kind)
            continue;
        if (n.key == declaration)
            return &n;
        if (n.key == name)
            by_name = by_name != nullptr ? by_name : &n;
        else if (kind == Kind::Shared && by_pattern == nullptr && n.IsGroup() && MatchesAny(n.key, name))
            by_pattern = &n;
    }
    // Null when nothing describes the item; otherwise a pointer into the notes, valid while that
    // vector is unchanged.
    return by_name != nullptr ? by_name : by_pattern;
}

} // namespace plugin_host
