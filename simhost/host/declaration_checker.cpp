// The checker of the classes received: every declaration read as the IDE reads it, each
// superclass and each property's type, with a finding for what does not hold.
#include <set>

#include "declaration_cursor.h"
#include "session.h"

namespace plugin_host {

namespace {

// Checks the superclasses, declarations and property types of a list of class records and gives
// back one list of findings. CheckClassDeclarations builds a checker, whose constructor gathers
// the class names, and Check then walks the records in order. The names must all be gathered
// before the walk, since a class may use a type that is registered after it. Text that breaks the
// syntax gives an Error, a type name that cannot be resolved only a Note. The records are held by
// reference, so they must outlive the checker.
std::string Ordinal(std::size_t n)
{
    // The test on the last two digits comes first, because 11, 12 and 13 take "th" in spite of
    // their last digit: 12 gives "12th", 22 gives "22nd", 112 gives "112th".
    const char* suffix = (n % 100 >= 11 && n % 100 <= 13) ? "th" : n % 10 == 1 ? "st" : n % 10 == 2 ? "nd" : n % 10 == 3 ? "rd" : "th";
    return std::to_string(n) + suffix;
}

// The findings about the classes received, class by class, in the order of their records.
class DeclarationChecker {
public:
    DeclarationChecker(const std::vector<ClassRecord>& classes, const std::set<std::string>& other_module_classes)
        : classes_(classes), names_(KnownClassesOf(classes, other_module_classes))
    {
    }

    std::vector<DeclarationIssue> Check()
    {
        for (std::size_t ci = 0; ci < classes_.size(); ++ci) {
            const ClassRecord& c = classes_[ci];
            if (c.superclass)
                CheckSuperclass(c, ci);
            for (std::size_t i = 0; i < c.methods.size(); ++i)
                CheckDeclaration(c, "member " + std::to_string(i), c.methods[i].declaration, DeclarationKind::Member);
            for (std::size_t i = 0; i < c.events.size(); ++i)
                CheckDeclaration(c, "event " + std::to_string(i), c.events[i].declaration, DeclarationKind::Event);
            for (std::size_t i = 0; i < c.constants.size(); ++i)
                CheckDeclaration(c, "constant " + std::to_string(i), c.constants[i].declaration,
                                 DeclarationKind::Constant);
            for (std::size_t i = 0; i < c.shared_methods.size(); ++i)
                CheckDeclaration(c, "shared member " + std::to_string(i), c.shared_methods[i].declaration,
                                 DeclarationKind::Member);
            CheckProperties(c, c.properties, "property");
            CheckProperties(c, c.shared_properties, "shared property");
        }
        // A member is not moved by a plain return, so the move is written out. It leaves the list
        // in an unspecified state, so a checker is good for one call.
        return std::move(issues_);
    }

private:
    using Severity = DeclarationIssue::Severity;

    // A type the host cannot resolve is most likely a class of the framework or of a module
    // the project also uses: the IDE resolves it when the project is built.
    static std::string Unresolved(const std::string& type)
    {
        return "the type " + type + " is not a built-in type or a class of this module: a class of the "
               "framework or of another module?";
    }

    void Issue(Severity severity, const ClassRecord& c, std::string where, std::string text, std::string message)
    {
        issues_.push_back({severity, c.name.value_or("(null)"), std::move(where), std::move(text), std::move(message)});
    }

    std::optional<std::size_t> IndexOf(std::string_view name) const
    {
        // Scans the records because the caller needs a position, to compare the order of
        // registration. When two records share a name, the first one is found.
        for (std::size_t i = 0; i < classes_.size(); ++i)
            if (classes_[i].name && SameName(*classes_[i].name, name))
                return i;
        return std::nullopt;
    }

    void CheckSuperclass(const ClassRecord& c, std::size_t ci)
    {
        const std::string& name = *c.superclass;
        const std::optional<std::size_t> super = IndexOf(name);
        const TypeKind kind = ResolveType(name, names_);
        if (super && *super == ci)
            Issue(Severity::Error, c, "superclass", name, "the class is its own superclass");
        else if (super && *super > ci)
            Issue(Severity::Note, c, "superclass", name,
                  "the superclass is registered only later (" + Ordinal(*super + 1) + " of " +
                      std::to_string(classes_.size()) + ")");
        else if (Cursor n(name); n.Name(true).empty() || !n.AtEnd())
            Issue(Severity::Error, c, "superclass", name, "the superclass is not a class name");
        else if (!super && kind != TypeKind::OtherClass && ValueKindOf(kind) != ValueKind::Reference &&
                 !SameName(name, "RuntimeException"))
            Issue(kind == TypeKind::Unknown ? Severity::Note : Severity::Error, c, "superclass", name,
                  kind == TypeKind::Unknown ? "the superclass is not a class of this module: a class of the "
                                              "framework or of another module?"
                                            : "the superclass is a built-in type, not a class");
    }

    void CheckDeclaration(const ClassRecord& c, const std::string& where, const std::optional<std::string>& text,
                          DeclarationKind kind)
    {
        if (!text) {
            Issue(Severity::Error, c, where, "(null)", "the record has no declaration");
            return;
        }
        ParsedDeclaration p = ParseDeclaration(*text, kind);
        if (!p.declaration) {
            Issue(Severity::Error, c, where, *text, p.error);
            return;
        }
        // The pointers lead into p, which stays alive and unchanged until the loop below is done.
        std::vector<const TypeRef*> types;
        for (const Parameter& param : p.declaration->parameters)
            types.push_back(&param.type);
        // The result is listed even when the declaration names no type; its text is then empty,
        // and the loop passes over it.
        types.push_back(&p.declaration->result);
        for (const TypeRef* t : types)
            if (!t->text.empty() && ResolveType(t->text, names_) == TypeKind::Unknown)
                Issue(Severity::Note, c, where, *text, Unresolved(t->text));
    }

    void CheckProperties(const ClassRecord& c, const std::vector<PropertyRecord>& list, const char* what)
    {
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string where = std::string(what) + " " + std::to_string(i);
            // This test must come first, since the branch below reads both the name and the type.
            if (!list[i].name || !list[i].type)
                Issue(Severity::Error, c, where, list[i].name.value_or("(null)"), "the property has no name or no type");
            else if (ResolveType(*list[i].type, names_) == TypeKind::Unknown)
                Issue(Severity::Note, c, where, *list[i].name, Unresolved(*list[i].type));
        }
    }

    const std::vector<ClassRecord>& classes_;
    KnownClasses names_;
    std::vector<DeclarationIssue> issues_;
};

} // namespace

std::vector<DeclarationIssue> CheckClassDeclarations(const std::vector<ClassRecord>& classes,
                                                     const std::set<std::string>& other_module_classes)
{
    return DeclarationChecker(classes, other_module_classes).Check();
}

} // namespace plugin_host
