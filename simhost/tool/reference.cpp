// The class reference: one Markdown page per class and an index, written from what the host
// received and from what each member gives when the host calls it. The pages render with any
// Markdown renderer that knows tables (the package's help pages are made from them).
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "json_report.h"
#include "session.h"

namespace plugin_host {

namespace {

std::string Cell(std::string text)
{
    std::string out;
    for (char c : text) {
        if (c == '|')
            out += "\\|";
        else if (c == '\n')
            out += ' ';
        else
            out += c;
    }
    return out;
}

std::string Code(const std::optional<std::string>& text)
{
    return text ? "`" + Cell(*text) + "`" : "*(no declaration)*";
}

std::string Ordinal(int n)
{
    const char* suffix = (n % 100 >= 11 && n % 100 <= 13) ? "th" : n % 10 == 1 ? "st" : n % 10 == 2 ? "nd" : n % 10 == 3 ? "rd" : "th";
    return std::to_string(n) + suffix;
}

std::string Raised(const std::vector<RaisedException>& list)
{
    std::string out;
    for (const RaisedException& e : list) {
        if (!out.empty())
            out += ", then ";
        out += "raises `" + e.class_name + "`";
        if (e.message)
            out += " " + Cell(Quote(e.message->bytes));
        if (e.error_number != 0)
            out += " (ErrorNumber " + std::to_string(e.error_number) + ")";
    }
    return out;
}

// What one call gave, in words.
std::string Outcome(const CallResult& r)
{
    if (!r.error.empty())
        return "cannot be called: " + Cell(r.error);
    std::string out;
    const bool nothing = r.text == "nothing";
    if (!nothing)
        out = r.text == "nil" || r.text.rfind("an ", 0) == 0 ? r.text : "`" + Cell(r.text) + "`";
    if (!r.exceptions.empty())
        out = out.empty() ? Raised(r.exceptions) : out + "; " + Raised(r.exceptions);
    if (out.empty())
        out = "does nothing";
    int unreleased = 0;
    int misused = 0;
    for (const Leak& l : r.leaks)
        (l.kind == Leak::Kind::Unreleased ? unreleased : misused) += l.count;
    if (unreleased != 0)
        out += " (leaks " + std::to_string(unreleased) + (unreleased == 1 ? " reference)" : " references)");
    if (misused != 0)
        out += " (releases what it does not hold)";
    if (!r.lines.empty())
        out += " (writes " + std::to_string(r.lines.size()) + (r.lines.size() == 1 ? " diagnostic line)" : " diagnostic lines)");
    return out;
}

bool SameOutcome(const CallResult& a, const CallResult& b)
{
    return Outcome(a) == Outcome(b);
}

// A value the setter receives that is not the neutral one, to see whether it stays; none for
// a type of which the host makes no values (a variant, a class of another module).
std::optional<Value> AssignedValue(Module& module, const TypeRef& type, std::vector<Handle>& strings,
                                   std::vector<Handle>& instances)
{
    if (type.array)
        return std::nullopt;
    switch (type.kind) {
    case TypeKind::Boolean: return Value::Bool(true);
    case TypeKind::Integer:
    case TypeKind::UInt32:
    case TypeKind::UInt64: return Value::Int(1);
    case TypeKind::Single:
    case TypeKind::Double: return Value::Real(1.5);
    case TypeKind::String:
        strings.push_back(module.NewString("text", kEncodingUTF8));
        return Value::Of(strings.back());
    case TypeKind::ModuleClass:
        instances.push_back(module.NewInstance(type.text));
        return Value::Of(instances.back());
    case TypeKind::Dictionary:
        instances.push_back(module.NewHostObject("Dictionary"));
        return Value::Of(instances.back());
    case TypeKind::MemoryBlock:
        instances.push_back(module.NewHostObject("MemoryBlock"));
        return Value::Of(instances.back());
    case TypeKind::FolderItem:
        instances.push_back(module.NewHostObject("FolderItem"));
        return Value::Of(instances.back());
    default: return std::nullopt;
    }
}

std::string MemberRow(Module& module, const ClassRecord& c, const MethodRecord& m, bool shared)
{
    const std::string declaration = Code(m.declaration);
    if (!m.declaration || !c.name)
        return "| " + declaration + " | cannot be called: no declaration |\n";
    CallOptions options;
    options.list = shared ? MemberList::Shared : MemberList::Instance;
    CallResult first;
    try {
        first = module.Call(*c.name, *m.declaration, options);
    } catch (const HostError& e) {
        return "| " + declaration + " | cannot be called: " + Cell(e.what()) + " |\n";
    }
    std::string text = Outcome(first);
    const ParsedDeclaration parsed = ParseDeclaration(*m.declaration, DeclarationKind::Member);
    const bool constructor = parsed.declaration && parsed.declaration->name == "Constructor";
    if (constructor && !shared) {
        // The same constructor on an instance whose first data word is already set.
        CallOptions again = options;
        again.first_word = 1;
        const CallResult second = module.Call(*c.name, *m.declaration, again);
        if (!SameOutcome(first, second))
            text += "; on an instance already initialised " + Outcome(second);
    }
    if (first.array_upper_bound) {
        const CallResult second = module.Call(*c.name, *m.declaration, options);
        if (second.handle != first.handle && second.array_upper_bound == first.array_upper_bound)
            text += ", a new one on every call";
    }
    if (m.setter != 0 && !shared) {
        std::vector<Handle> strings, instances;
        const Handle instance = module.NewInstance(*c.name);
        const std::optional<Value> value = AssignedValue(module, first.result_type, strings, instances);
        CallOptions assign = options;
        assign.instance = instance;
        assign.assign = value.value_or(Value{});
        const CallResult set = module.Call(*c.name, *m.declaration, assign);
        CallOptions read = options;
        read.instance = instance;
        const CallResult after = module.Call(*c.name, *m.declaration, read);
        module.ReleaseInstance(instance);
        for (Handle h : instances)
            module.ReleaseInstance(h);
        text += "; can be assigned";
        if (!set.exceptions.empty())
            text += ", which " + Raised(set.exceptions);
        else if (value && SameOutcome(after, first))
            text += ", the value is discarded";
    }
    return "| " + declaration + " | " + text + " |\n";
}

std::string SuperclassText(const Module& module, const ClassRecord& c)
{
    if (!c.superclass)
        return "none";
    const ClassRecord* super = module.FindClass(*c.superclass);
    if (super != nullptr && super->name)
        return "[" + *super->name + "](" + *super->name + ".md)";
    return "`" + Cell(*c.superclass) + "`, a class of another module";
}

std::string Label(std::uintptr_t address, const std::map<std::uintptr_t, std::string>& routines)
{
    if (address == 0)
        return "none";
    const auto it = routines.find(address);
    return it != routines.end() ? it->second : "an address outside the module's routines";
}

// "R1 ×3, R3 ×10": how many entries of a list each routine serves, in label order.
std::string RoutineCounts(const std::vector<std::uintptr_t>& addresses,
                          const std::map<std::uintptr_t, std::string>& routines)
{
    std::map<std::pair<std::size_t, std::string>, int> counts; // by label number, then text
    for (std::uintptr_t a : addresses) {
        const std::string label = Label(a, routines);
        const std::size_t number = label[0] == 'R' ? std::strtoul(label.c_str() + 1, nullptr, 10) : 0;
        ++counts[{number, label}];
    }
    std::string out;
    for (const auto& [key, n] : counts)
        out += (out.empty() ? "" : ", ") + key.second + " ×" + std::to_string(n);
    return out;
}

// Where a class's registration differs from what a reader expects: its order, its data,
// the flags of the class and its members, and the routines the host calls.
std::string Registration(const Module& module, const ClassRecord& c, std::size_t total,
                         const std::map<std::uintptr_t, std::string>& routines)
{
    std::string p = "## Registration\n\n";
    p += "- Registered " + Ordinal(c.order) + " of " + std::to_string(total);
    if (c.superclass) {
        const ClassRecord* super = module.FindClass(*c.superclass);
        if (super != nullptr && super->order > c.order)
            p += ", before its superclass";
    }
    p += ".\n";
    p += "- Instance data: " + (c.data_size == 0 ? std::string("none") : std::to_string(c.data_size) + " bytes") + ".\n";

    // The flags most members carry, then the members that carry others.
    std::map<std::uint32_t, int> flag_counts;
    for (const auto* list : {&c.methods, &c.shared_methods})
        for (const MethodRecord& m : *list)
            ++flag_counts[m.flags];
    p += "- Flags: " + Hex(c.class_flags) + " on the class";
    if (!flag_counts.empty()) {
        const std::uint32_t usual =
            std::max_element(flag_counts.begin(), flag_counts.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; })->first;
        p += ", " + Hex(usual) + " on " + (flag_counts.size() == 1 ? "every member" : "the other members");
        for (const auto* list : {&c.methods, &c.shared_methods})
            for (const MethodRecord& m : *list)
                if (m.flags != usual)
                    p += ", " + Hex(m.flags) + " on " + (list == &c.shared_methods ? "shared " : "") + Code(m.declaration);
    }
    p += ".\n";

    const std::string constructor = Label(c.constructor, routines);
    const std::string destructor = Label(c.destructor, routines);
    p += "- Routines the host calls: " + (constructor == destructor ? constructor + " as constructor and destructor"
                                                                  : constructor + " as constructor, " + destructor +
                                                                        " as destructor");
    auto list_routines = [&](const char* what, const std::vector<MethodRecord>& list, bool setters) {
        std::vector<std::uintptr_t> addresses;
        for (const MethodRecord& m : list)
            if (!setters || m.setter != 0)
                addresses.push_back(setters ? m.setter : m.function);
        if (!addresses.empty())
            p += std::string("; ") + what + " " + RoutineCounts(addresses, routines);
    };
    list_routines("members", c.methods, false);
    list_routines("setters", c.methods, true);
    list_routines("shared members", c.shared_methods, false);
    list_routines("shared setters", c.shared_methods, true);
    p += ".\n";

    std::string attributes;
    auto note = [&](const std::optional<std::string>& where, const std::vector<AttributeRecord>& list) {
        for (const AttributeRecord& a : list)
            attributes += std::string(attributes.empty() ? "" : ", ") + "`" + Cell(a.name.value_or("(no name)")) +
                          (a.value && !a.value->empty() ? " = " + Cell(*a.value) : "") + "` on " + Code(where);
    };
    note(c.name, c.attributes);
    for (const auto* list : {&c.methods, &c.shared_methods})
        for (const MethodRecord& m : *list)
            note(m.declaration, m.attributes);
    for (const EventRecord& e : c.events)
        note(e.declaration, e.attributes);
    for (const ConstantRecord& k : c.constants)
        note(k.declaration, k.attributes);
    if (!attributes.empty())
        p += "- Attributes: " + attributes + ".\n";
    if (!c.properties.empty() || !c.shared_properties.empty())
        p += "- Properties: " + std::to_string(c.properties.size()) + ", and " +
             std::to_string(c.shared_properties.size()) + " shared; this reference does not describe them.\n";
    return p;
}

std::string Page(Module& module, const ClassRecord& c, std::size_t total, const std::string& about,
                 const std::map<std::uintptr_t, std::string>& routines)
{
    std::string p;
    const std::string name = c.name.value_or("(no name)");
    p += "# " + name + "\n\n";
    if (!about.empty())
        p += about + "\n\n";
    p += "Superclass: " + SuperclassText(module, c) + ". [All classes](index.md)\n\n";

    auto members = [&](const char* title, const std::vector<MethodRecord>& list, bool shared) {
        if (list.empty())
            return;
        p += "## " + std::string(title) + " (" + std::to_string(list.size()) + ")\n\n";
        p += "| Declaration | Gives |\n|---|---|\n";
        for (const MethodRecord& m : list)
            p += MemberRow(module, c, m, shared);
        p += "\n";
    };
    members("Members", c.methods, false);
    members("Shared members", c.shared_methods, true);

    if (!c.events.empty()) {
        p += "## Events (" + std::to_string(c.events.size()) + ")\n\n";
        p += "Declared for user code to handle; the module never raises them.\n\n";
        for (const EventRecord& e : c.events)
            p += "- " + Code(e.declaration) + "\n";
        p += "\n";
    }

    if (!c.constants.empty()) {
        p += "## Constants (" + std::to_string(c.constants.size()) + ")\n\n";
        p += "| Constant | Value |\n|---|---|\n";
        for (const ConstantRecord& k : c.constants) {
            const ParsedDeclaration d =
                k.declaration ? ParseDeclaration(*k.declaration, DeclarationKind::Constant) : ParsedDeclaration{};
            if (d.declaration && d.declaration->value)
                p += "| `" + Cell(d.declaration->name) + "` | `" + Cell(*d.declaration->value) + "` |\n";
            else
                p += "| " + Code(k.declaration) + " | does not read as a constant |\n";
        }
        p += "\n";
    }

    p += Registration(module, c, total, routines);
    return p;
}

} // namespace

std::map<std::string, std::string> ReadClassNotes(std::string_view text)
{
    std::map<std::string, std::string> notes;
    std::size_t start = 0;
    for (int line = 1; start < text.size(); ++line) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view row = text.substr(start, end - start);
        start = end + 1;
        if (!row.empty() && row.back() == '\r')
            row.remove_suffix(1);
        if (row.empty() || row[0] == '#')
            continue;
        const std::size_t colon = row.find(": ");
        if (colon == std::string_view::npos || colon == 0)
            throw HostError("class notes, line " + std::to_string(line) + ": expected \"ClassName: what it is\"");
        std::string name(row.substr(0, colon));
        if (notes.count(name) != 0)
            throw HostError("class notes, line " + std::to_string(line) + ": " + name + " a second time");
        notes[name] = std::string(row.substr(colon + 2));
    }
    return notes;
}

std::map<std::string, std::string> BuildReference(Module& module, const std::map<std::string, std::string>& notes)
{
    std::map<std::string, std::string> pages;
    const std::vector<ClassRecord> classes = module.classes();
    const auto routines = RoutineLabels(classes);
    const std::string stem = std::filesystem::path(module.path()).stem().string();
    auto about = [&](const ClassRecord& c) {
        const auto it = c.name ? notes.find(*c.name) : notes.end();
        return it != notes.end() ? it->second : std::string();
    };

    std::vector<const ClassRecord*> by_name;
    for (const ClassRecord& c : classes)
        by_name.push_back(&c);
    std::stable_sort(by_name.begin(), by_name.end(), [](const ClassRecord* a, const ClassRecord* b) {
        return a->name.value_or("") < b->name.value_or("");
    });

    std::string index = "# " + stem + ": class reference\n\n";
    index += "Each page lists a class's members as the host receives them and what each gives when the host "
             "calls it, on a new instance for instance members. A string that a member does not give reads as "
             "`\"\"`, an object that it does not give is nil. A member that can be assigned says so, and says "
             "whether the value is kept.\n\n";
    index += "| Class | What it is | Superclass | Members | Shared members | Events | Constants |\n";
    index += "|---|---|---|---|---|---|---|\n";
    for (const ClassRecord* c : by_name) {
        const std::string name = c->name.value_or("(no name)");
        std::string what = about(*c);
        if (const std::size_t stop = what.find(". "); stop != std::string::npos)
            what.resize(stop + 1); // the first sentence
        index += "| [" + name + "](" + name + ".md) | " + Cell(what) + " | " + SuperclassText(module, *c) + " | " +
                 std::to_string(c->methods.size()) + " | " + std::to_string(c->shared_methods.size()) + " | " +
                 std::to_string(c->events.size()) + " | " + std::to_string(c->constants.size()) + " |\n";
        pages[name + ".md"] = Page(module, *c, classes.size(), about(*c), routines);
    }
    const Totals t = Count(classes);
    index += "| **" + std::to_string(t.classes) + (t.classes == 1 ? " class" : " classes") + "** | | | " + std::to_string(t.members) + " | " +
             std::to_string(t.shared_members) + " | " + std::to_string(t.events) + " | " +
             std::to_string(t.constants) + " |\n\n";

    index += "## Registration\n\n";
    index += "The host receives the classes in this order:";
    for (const ClassRecord& c : classes)
        index += std::string(c.order == 1 ? " " : ", ") + c.name.value_or("(no name)");
    index += ".\n\n";
    index += "Each page ends with its class's registration: its order, its instance data, its flags and the "
             "routines of the module that the host calls. Routines are named R1, R2, ... in the order the host "
             "first meets them, class by class (the class's constructor and destructor, then each member and its "
             "setter), so that members with the same name run the same code. A routine that only constructors "
             "use is named ctor: what it does is in the member's row, and whether classes share it differs "
             "between the parts of the package.\n\n";
    index += "Generated by `plugin-host --reference` from what the host receives from the module; do not edit "
             "by hand.\n";
    pages["index.md"] = index;
    return pages;
}

} // namespace plugin_host
