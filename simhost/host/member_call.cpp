// Member calls: the arguments put where the calling convention wants them, the call read as
// the kind of the declared result type, and what the host keeps of the result.
#include <bit>

#include "call_frame.h"
#include "load/watch.h"
#include "session.h"

namespace plugin_host {

namespace {

// The kind a value of the type is passed and given as; HostError for a type the host does not
// know.
ValueKind PassedKind(const TypeRef& type)
{
    const ValueKind kind = ValueKindOf(type);
    if (kind == ValueKind::Unknown)
        throw HostError("the type " + type.text + " is not one the host knows");
    return kind;
}

// The storage of a call's arguments that must outlive their placing: the caller's variables
// that byref arguments point at, and the arrays the host makes for array arguments.
struct ArgumentStorage {
    std::vector<std::unique_ptr<std::uint64_t[]>> slots;
    std::vector<Handle> arrays;
};

// A value as an integer and as a real, whichever the kind takes.
std::int64_t IntegerOf(const Value& v)
{
    return v.kind == Value::Kind::Real      ? static_cast<std::int64_t>(v.real)
           : v.kind == Value::Kind::Boolean ? (v.boolean ? 1 : 0)
                                            : v.integer;
}
double RealOf(const Value& v)
{
    return v.kind == Value::Kind::Real ? v.real : static_cast<double>(IntegerOf(v));
}

// The bits of a value passed as the kind: a real's, a handle, or the integer.
std::uint64_t BitsOf(ValueKind kind, const Value& v)
{
    switch (kind) {
    case ValueKind::Single:
        return std::bit_cast<std::uint32_t>(static_cast<float>(RealOf(v)));
    case ValueKind::Double:
        return std::bit_cast<std::uint64_t>(RealOf(v));
    case ValueKind::Pointer:
    case ValueKind::Reference:
        return v.kind == Value::Kind::Handle ? v.handle : 0;
    default:
        return static_cast<std::uint64_t>(IntegerOf(v));
    }
}

// An array passed by value: the handle given, or a new empty array of the host's for a
// neutral value.
void AddArray(Session& s, ArgumentFrame& frame, const Value& v, ArgumentStorage& storage)
{
    Handle h = v.kind == Value::Kind::Handle ? v.handle : 0;
    if (v.kind == Value::Kind::Neutral) {
        Entity& a = s.Make(Entity::Kind::Array);
        a.element_type = 4;
        a.upper_bound = -1;
        a.host_refs = 1;
        h = a.handle();
        storage.arrays.push_back(h);
    }
    frame.Pointer(h);
}

// Puts one argument where the calling convention wants it: by value, or as a reference to a
// variable of the caller's holding it. What must outlive the placing stays in `storage` until
// the call is over.
void AddArgument(Session& s, ArgumentFrame& frame, const TypeRef& type, bool byref, const Value& v,
                 ArgumentStorage& storage)
{
    if (type.array && !byref)
        return AddArray(s, frame, v, storage);
    const ValueKind kind = PassedKind(type);
    if (!byref)
        return frame.Add(kind, BitsOf(kind, v));
    storage.slots.push_back(std::make_unique<std::uint64_t[]>(2));
    std::uint64_t* slot = storage.slots.back().get();
    slot[0] = BitsOf(kind, v);
    frame.Pointer(reinterpret_cast<std::uintptr_t>(slot));
}

const MethodRecord& RecordOf(const Session& s, const Member& member)
{
    const ClassRecord& c = s.classes[member.class_index];
    return (member.shared ? c.shared_methods : c.methods)[member.index];
}

// What the host settles before a member call: the kind it reads the result as and the
// routine. Throws HostError for a member it cannot call.
struct PreparedMember {
    ValueKind result = ValueKind::None;
    std::uintptr_t routine = 0;
};

PreparedMember PrepareMember(const Session& s, const Member& member, const CallOptions& options, CallResult& r)
{
    r.class_name = member.class_name;
    r.declaration = member.declaration;
    r.shared = member.shared;
    r.assignment = options.assign.has_value();
    if (!member.problem.empty())
        throw HostError(member.problem);
    const MethodRecord& m = RecordOf(s, member);
    const Declaration& d = member.parsed;
    r.result_type = d.result;
    PreparedMember p;
    p.result = r.assignment ? ValueKind::None : PassedKind(d.result);
    if (r.assignment && m.setter == 0)
        throw HostError(r.class_name + "." + r.declaration + " cannot be assigned");
    if (r.assignment)
        PassedKind(d.result); // a setter's value needs a known type too
    for (const Parameter& param : d.parameters)
        if (param.type.kind == TypeKind::Unknown)
            throw HostError("parameter " + param.name + " has the type " + param.type.text +
                            ", which the host does not know");
    p.routine = r.assignment ? m.setter : m.function;
    if (p.routine == 0)
        throw HostError(r.class_name + "." + r.declaration + " has no routine");
    if (options.instance != 0 && !member.shared) {
        const Entity* e = s.Find(options.instance);
        if (e == nullptr || e->kind != Entity::Kind::Object || !e->alive)
            throw HostError("not a live instance of the host: " + s.Describe(options.instance));
    }
    return p;
}

// Calls the routine and keeps its result where its kind puts it.
void CallThrough(const ArgumentFrame& frame, const PreparedMember& p, CallResult& r)
{
    const ResultBits bits = frame.Call(p.routine, p.result);
    r.kind = p.result;
    switch (p.result) {
    case ValueKind::None:
        break;
    case ValueKind::Single:
    case ValueKind::Double:
        r.real = bits.real;
        break;
    case ValueKind::Pointer:
    case ValueKind::Reference:
        r.handle = static_cast<Handle>(bits.integer);
        break;
    default:
        r.bits = bits.integer;
        break;
    }
}

// Runs the member in module code: the instance (a fresh one unless given), the arguments,
// the call, and what the host made for it given back after.
void RunMember(Session& s, const Member& member, const PreparedMember& p, const CallOptions& options, CallResult& r)
{
    ArgumentStorage storage;
    StageScope stage("the call " + r.class_name + "." + r.declaration + (options.assign ? " (an assignment)" : ""));
    ModuleScope scope(s);
    Handle instance = 0;
    bool fresh = false;
    if (!member.shared) {
        instance = options.instance;
        if (instance == 0) {
            instance = s.NewModuleInstance(s.classes[member.class_index], options.first_word);
            fresh = true;
        }
    }
    ArgumentFrame frame;
    if (!member.shared)
        frame.Pointer(instance);
    if (r.assignment) {
        AddArgument(s, frame, member.parsed.result, false, *options.assign, storage);
    } else {
        for (std::size_t i = 0; i < member.parsed.parameters.size(); ++i) {
            const Parameter& param = member.parsed.parameters[i];
            const Value v = i < options.arguments.size() ? options.arguments[i] : Value{};
            AddArgument(s, frame, param.type, param.byref, v, storage);
        }
    }
    CallThrough(frame, p, r);
    if (fresh)
        s.DestroyModuleInstance(instance);
    for (Handle a : storage.arrays)
        s.DropHostRef(a);
    r.lines = scope.TakeLines();
}

// The result passes to the host: the module's reference becomes the host's.
void TakeResult(Session& s, CallResult& r)
{
    Entity* e = r.handle != 0 ? s.Find(r.handle) : nullptr;
    if (e == nullptr)
        return;
    if (e->module_refs > 0) {
        --e->module_refs;
        ++e->host_refs;
    }
    if (e->kind == Entity::Kind::Array)
        r.array_upper_bound = e->upper_bound;
    if (e->kind == Entity::Kind::String)
        r.string = e->text;
    if (e->kind == Entity::Kind::Object)
        r.object_class = e->class_name;
}

CallResult CallMember(Session& s, const Member& member, const CallOptions& options)
{
    if (!s.started)
        throw HostError("start-up has not run yet");
    CallResult r;
    const PreparedMember p = PrepareMember(s, member, options, r);
    s.BeginPhase();
    RunMember(s, member, p, options, r);
    TakeResult(s, r);
    r.exceptions = s.TakeExceptions();
    r.leaks = s.EndPhaseLeaks();
    r.calls = s.phase.calls;
    r.text = ValueText(r);
    return r;
}

// One call of --call-all: what the host could not call is a result too, with its reason.
CallResult CallOrFailure(Session& s, const Member& member, bool assign)
{
    CallOptions options;
    if (assign)
        options.assign = Value{};
    try {
        return CallMember(s, member, options);
    } catch (const HostError& e) {
        CallResult failed;
        failed.class_name = member.class_name;
        failed.declaration = member.declaration;
        failed.shared = member.shared;
        failed.assignment = assign;
        failed.error = e.what();
        failed.text = std::string("not called: ") + e.what();
        return failed;
    }
}

} // namespace

CallResult Module::Call(const Member& member, const CallOptions& options)
{
    return CallMember(*session_, member, options);
}

CallResult Module::Call(std::string_view class_name, std::string_view declaration, const CallOptions& options,
                        MemberList list)
{
    if (!session_->started)
        throw HostError("start-up has not run yet");
    return Call(Find(class_name, declaration, list), options);
}

std::vector<CallResult> Module::CallAll()
{
    Session& s = *session_;
    if (!s.started)
        throw HostError("start-up has not run yet");
    std::vector<CallResult> results;
    for (const Member& member : s.members) {
        results.push_back(CallOrFailure(s, member, false));
        // An instance member with a setter is called a second time, through the setter.
        if (!member.shared && member.assignable)
            results.push_back(CallOrFailure(s, member, true));
    }
    return results;
}

std::vector<DeclarationIssue> Module::CheckDeclarations() const
{
    return CheckClassDeclarations(session_->classes, session_->settings.other_module_classes);
}

} // namespace plugin_host
