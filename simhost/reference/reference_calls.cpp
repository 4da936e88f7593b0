// The member calls of the class reference: each member called the way the host calls it, and
// what it gave put in words.
#include "reference_calls.h"

#include "help_page.h"

namespace plugin_host {

namespace {

using help::Code;
using help::Escape;

// The exceptions in the order raised, each as "VERB Class "message"": "raises" where the
// call did raise it, "raise" after "may" or "would".
std::string Raised(const std::vector<RaisedException>& list, const char* verb = "raises")
{
    std::string out;
    for (const RaisedException& e : list) {
        if (!out.empty())
            out += ", then ";
        out += verb + (" " + Code(e.class_name));
        if (e.message)
            out += " " + Escape(Quote(e.message->bytes));
        if (e.error_number != 0)
            out += " (ErrorNumber " + std::to_string(e.error_number) + ")";
    }
    return out;
}

// Whether the value is said in words ("nil", "an empty array (upper bound -1)", "an instance
// of ..."), not written as code: nil, and a value the host made that is not a string.
bool InWords(const CallResult& r)
{
    if (r.kind == ValueKind::Pointer)
        return r.handle == 0;
    const bool string = r.string || (r.handle == 0 && r.result_type.kind == TypeKind::String && !r.result_type.array);
    return r.kind == ValueKind::Reference && !string;
}

// What one call gave, in words.
std::string Outcome(const CallResult& r)
{
    if (!r.error.empty())
        return "cannot be called: " + Escape(r.error);
    std::string out;
    if (r.kind != ValueKind::None)
        out = InWords(r) ? Escape(r.text) : Code(r.text);
    if (!r.exceptions.empty())
        out = out.empty() ? Raised(r.exceptions) : out + "; " + Raised(r.exceptions);
    if (out.empty())
        out = "does nothing";
    int unreleased = 0;
    int misused = 0;
    for (const Misuse& l : r.leaks)
        (l.kind == Misuse::Kind::Unreleased ? unreleased : misused) += l.count;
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

// The first class above `c` that another module registers, if any: the instance data of `c`
// follows that class's, whose layout the host decides, so what a constructor finds in a new
// instance is not the module's to say.
std::optional<std::string> ForeignAncestor(const Module& module, const ClassRecord& c)
{
    std::optional<std::string> super = c.superclass;
    for (std::size_t depth = 0; super && depth <= module.classes().size(); ++depth) {
        const ClassRecord* s = module.FindClass(*super);
        if (s == nullptr)
            return super;
        super = s->superclass;
    }
    return std::nullopt;
}

// What a user sees who calls a constructor a second time on one instance. A constructor may
// guard against that and raise, but only where the instance is marked as initialised; no
// routine of the module marks one, so the page says only what the user sees.
std::string SecondConstruction(Module& module, const ClassRecord& c, const Member& member, const CallResult& first)
{
    CallOptions same;
    same.instance = module.NewInstance(member.class_name);
    module.Call(member, same);
    const CallResult again = module.Call(member, same);
    module.ReleaseInstance(same.instance);
    if (!SameOutcome(first, again))
        return "; called again on the same instance, " + Outcome(again);
    CallOptions marked;
    marked.first_word = 1;
    const CallResult checked = module.Call(member, marked);
    if (SameOutcome(first, checked))
        return {};
    if (checked.exceptions.empty())
        return "; on an instance already initialised, " + Outcome(checked);
    // Where the mark lies in data of another module's class, that module decides; the module
    // itself never marks an instance, so a constructor that checks for one does nothing.
    if (const std::optional<std::string> foreign = ForeignAncestor(module, c))
        return ", or may " + Raised(checked.exceptions, "raise") + " on every <code>New</code>, depending on the module "
               "that registers " + Code(*foreign);
    return {};
}

// What an assignment does: raises, or is taken, or is discarded (it reads back as before).
std::string Assignment(Module& module, const Member& member, const CallResult& first)
{
    std::vector<Handle> strings, instances;
    const Handle instance = module.NewInstance(member.class_name);
    const std::optional<Value> value = AssignedValue(module, first.result_type, strings, instances);
    CallOptions assign;
    assign.instance = instance;
    assign.assign = value.value_or(Value{});
    const CallResult set = module.Call(member, assign);
    CallOptions read;
    read.instance = instance;
    const CallResult after = module.Call(member, read);
    module.ReleaseInstance(instance);
    for (Handle h : instances)
        module.ReleaseInstance(h);
    if (!set.exceptions.empty())
        return "; can be assigned, which " + Raised(set.exceptions);
    if (value && SameOutcome(after, first))
        return "; can be assigned, the value is discarded";
    return "; can be assigned";
}

} // namespace

// What a member gives when the host calls it, in the help page's words: the first call, a
// constructor a second time, an array again, an assignment.
std::string GivesCell(Module& module, const ClassRecord& c, const MethodRecord& m, bool shared)
{
    if (!m.declaration || !c.name)
        return "cannot be called: no declaration";
    const Member* member = nullptr;
    CallResult first;
    try {
        member = &module.Find(*c.name, *m.declaration, shared ? MemberList::Shared : MemberList::Instance);
        first = module.Call(*member);
    } catch (const HostError& e) {
        return "cannot be called: " + Escape(e.what());
    }
    std::string text = Outcome(first);
    if (member->parsed.name == "Constructor" && !shared)
        text += SecondConstruction(module, c, *member, first);
    if (first.array_upper_bound) {
        const CallResult second = module.Call(*member);
        if (second.handle != first.handle && second.array_upper_bound == first.array_upper_bound)
            text += ", a new one on every call";
    }
    if (member->assignable && !shared)
        text += Assignment(module, *member, first);
    return text;
}

} // namespace plugin_host
