// The members the host keeps: every member of every class received, its declaration read and
// its types resolved once, when start-up is over, and its events and constants read then too;
// and finding a member by its declaration or name.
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

// An event's or a constant's declaration, read; unset where there is none or it does not parse.
std::optional<Declaration> Read(const std::optional<std::string>& declaration, DeclarationKind kind)
{
    return declaration ? ParseDeclaration(*declaration, kind).declaration : std::nullopt;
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
    declarations.clear();
    for (std::size_t ci = 0; ci < classes.size(); ++ci) {
        const ClassRecord& c = classes[ci];
        for (const bool shared : {false, true})
            for (std::size_t i = 0; i < (shared ? c.shared_methods : c.methods).size(); ++i)
                members.push_back(MemberAt(c, ci, shared, i, known));
        ClassDeclarations& d = declarations.emplace_back();
        for (const EventRecord& e : c.events)
            d.events.push_back(Read(e.declaration, DeclarationKind::Event));
        for (const ConstantRecord& k : c.constants)
            d.constants.push_back(Read(k.declaration, DeclarationKind::Constant));
    }
}

const std::vector<Member>& Module::members() const
{
    return session_->members;
}

// A class's place among those received is its order, counted from 1.
std::vector<const Member*> Module::MembersOf(const ClassRecord& c, MemberList list) const
{
    return MembersWhere(*session_, static_cast<std::size_t>(c.order - 1), list, [](const Member&) { return true; });
}

const ClassDeclarations& Module::DeclarationsOf(const ClassRecord& c) const
{
    const std::size_t ci = static_cast<std::size_t>(c.order - 1);
    if (c.order < 1 || ci >= session_->declarations.size())
        throw HostError("no class was received in place " + std::to_string(c.order));
    return session_->declarations[ci];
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
