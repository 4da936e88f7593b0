// The members the host keeps: every member of every class received, its declaration read and
// its types resolved once, when start-up is over; and finding one by its declaration or name.
#include "session.h"

namespace plugin_host {

namespace {

void Resolve(TypeRef& type, const KnownClasses& classes)
{
    if (!type.text.empty())
        type.kind = ResolveType(type.text, classes);
}

// The member at a place of the records, its declaration read and resolved, or the reason the
// host cannot call it.
Member MemberAt(const ClassRecord& c, std::size_t class_index, bool shared, std::size_t index,
                const KnownClasses& classes)
{
    const MethodRecord& m = (shared ? c.shared_methods : c.methods)[index];
    Member member;
    member.class_name = c.name.value_or("(null)");
    member.declaration = m.declaration.value_or("(null)");
    member.shared = shared;
    member.assignable = m.setter != 0;
    member.class_index = class_index;
    member.index = index;
    if (!m.declaration) {
        member.problem = member.class_name + " has a member without a declaration";
        return member;
    }
    ParsedDeclaration parsed = ParseDeclaration(*m.declaration, DeclarationKind::Member);
    if (!parsed.declaration) {
        member.problem = "\"" + *m.declaration + "\" does not parse: " + parsed.error;
        return member;
    }
    member.parsed = std::move(*parsed.declaration);
    for (Parameter& p : member.parsed.parameters) {
        Resolve(p.type, classes);
        // A ParamArray's values reach the routine as one array.
        if (p.paramarray && !p.type.array) {
            p.type.array = true;
            p.type.dimensions = 1;
        }
    }
    Resolve(member.parsed.result, classes);
    return member;
}

bool InList(const Member& m, MemberList list)
{
    return list == MemberList::Any || m.shared == (list == MemberList::Shared);
}

// The members of a class in the lists asked for (instance list first) that pass the test.
template <typename Test>
std::vector<const Member*> MembersWhere(const Session& s, std::size_t ci, MemberList list, Test test)
{
    std::vector<const Member*> found;
    for (const Member& m : s.members)
        if (m.class_index == ci && InList(m, list) && test(m))
            found.push_back(&m);
    return found;
}

bool HasDeclaration(const Session& s, const Member& m)
{
    const ClassRecord& c = s.classes[m.class_index];
    return (m.shared ? c.shared_methods : c.methods)[m.index].declaration.has_value();
}

} // namespace

void Session::KeepMembers()
{
    const KnownClasses known = KnownClassesOf(classes, settings.other_module_classes);
    members.clear();
    for (std::size_t ci = 0; ci < classes.size(); ++ci)
        for (const bool shared : {false, true})
            for (std::size_t i = 0; i < (shared ? classes[ci].shared_methods : classes[ci].methods).size(); ++i)
                members.push_back(MemberAt(classes[ci], ci, shared, i, known));
}

const std::vector<Member>& Module::members() const
{
    return session_->members;
}

// The declaration as registered first; then a bare name that names one member.
const Member& Module::Find(std::string_view class_name, std::string_view declaration, MemberList list) const
{
    const Session& s = *session_;
    const std::optional<std::size_t> ci = s.ClassIndex(class_name);
    if (!ci)
        throw HostError("no class " + std::string(class_name) + " was registered");
    const std::vector<const Member*> exact = MembersWhere(
        s, *ci, list, [&](const Member& m) { return HasDeclaration(s, m) && m.declaration == declaration; });
    const std::vector<const Member*> found = !exact.empty() ? std::vector<const Member*>{exact.front()}
                                             : MembersWhere(s, *ci, list, [&](const Member& m) {
                                                   return m.problem.empty() && SameName(m.parsed.name, declaration);
                                               });
    if (found.size() > 1) {
        std::vector<std::string> declarations;
        std::string names;
        for (const Member* m : found) {
            declarations.push_back(m->declaration);
            names += (names.empty() ? "" : "; ") + declarations.back();
        }
        throw AmbiguousName(std::string(class_name) + "." + std::string(declaration) +
                                " names more than one member: " + names,
                            std::move(declarations));
    }
    if (found.empty())
        throw HostError(s.classes[*ci].name.value_or("(null)") + " has no member " + std::string(declaration));
    if (!found.front()->problem.empty())
        throw HostError(found.front()->problem);
    return *found.front();
}

} // namespace plugin_host
