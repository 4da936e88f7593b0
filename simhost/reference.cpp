// The class reference: one Markdown page per class and an index, written from what the host
// received and from what each member gives when the host calls it.
#include <algorithm>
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
    return "`" + Cell(*c.superclass) + "` (a class of another module)";
}

std::string Page(Module& module, const ClassRecord& c, std::size_t total)
{
    std::string p;
    const std::string name = c.name.value_or("(no name)");
    p += "# " + name + "\n\n";
    p += "[Class reference](index.md) · registered " + Ordinal(c.order) + " of " + std::to_string(total);
    if (c.superclass) {
        const ClassRecord* super = module.FindClass(*c.superclass);
        if (super != nullptr && super->order > c.order)
            p += ", before its superclass";
    }
    p += "\n\n";
    p += "| | |\n|---|---|\n";
    p += "| Superclass | " + SuperclassText(module, c) + " |\n";
    p += "| Instance data | " + std::to_string(c.data_size) + " bytes |\n";
    p += "\n";
    p += "What each member gives is what the host got when it called the member on Windows, on a new instance "
         "for instance members.\n\n";

    auto members = [&](const char* title, const std::vector<MethodRecord>& list, bool shared) {
        p += "## " + std::string(title) + " (" + std::to_string(list.size()) + ")\n\n";
        if (list.empty()) {
            p += "None.\n\n";
            return;
        }
        p += "| Declaration | On Windows |\n|---|---|\n";
        for (const MethodRecord& m : list)
            p += MemberRow(module, c, m, shared);
        p += "\n";
    };
    members("Members", c.methods, false);

    p += "## Events (" + std::to_string(c.events.size()) + ")\n\n";
    if (c.events.empty()) {
        p += "None.\n\n";
    } else {
        p += "| Declaration | On Windows |\n|---|---|\n";
        for (const EventRecord& e : c.events)
            p += "| " + Code(e.declaration) + " | never raised |\n";
        p += "\n";
    }

    p += "## Constants (" + std::to_string(c.constants.size()) + ")\n\n";
    if (c.constants.empty()) {
        p += "None.\n\n";
    } else {
        p += "| Declaration | Value |\n|---|---|\n";
        for (const ConstantRecord& k : c.constants) {
            std::string value = "?";
            if (k.declaration)
                if (ParsedDeclaration d = ParseDeclaration(*k.declaration, DeclarationKind::Constant); d.declaration)
                    value = "`" + Cell(*d.declaration->value) + "`";
            p += "| " + Code(k.declaration) + " | " + value + " |\n";
        }
        p += "\n";
    }

    members("Shared members", c.shared_methods, true);
    while (p.size() > 1 && p[p.size() - 1] == '\n' && p[p.size() - 2] == '\n')
        p.pop_back();
    return p;
}

} // namespace

std::map<std::string, std::string> BuildReference(Module& module)
{
    std::map<std::string, std::string> pages;
    const std::vector<ClassRecord> classes = module.classes();
    const std::string stem = std::filesystem::path(module.path()).stem().string();
    std::string index = "# " + stem + ": class reference\n\n";
    index += "Generated by `plugin-host --reference` from what the host receives from the module and what each "
             "member gives when called; do not edit by hand.\n\n";
    index += "| # | Class | Superclass | Members | Events | Constants | Shared members |\n";
    index += "|---|---|---|---|---|---|---|\n";
    for (const ClassRecord& c : classes) {
        const std::string name = c.name.value_or("(no name)");
        index += "| " + std::to_string(c.order) + " | [" + name + "](" + name + ".md) | " + SuperclassText(module, c) +
                 " | " + std::to_string(c.methods.size()) + " | " + std::to_string(c.events.size()) + " | " +
                 std::to_string(c.constants.size()) + " | " + std::to_string(c.shared_methods.size()) + " |\n";
        pages[name + ".md"] = Page(module, c, classes.size());
    }
    const Totals t = Count(classes);
    index += "| | **Total: " + std::to_string(t.classes) + " classes** | | " + std::to_string(t.members) + " | " +
             std::to_string(t.events) + " | " + std::to_string(t.constants) + " | " + std::to_string(t.shared_members) +
             " |\n";
    pages["index.md"] = index;
    return pages;
}

} // namespace plugin_host
