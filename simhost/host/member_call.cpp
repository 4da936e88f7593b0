// Member calls: finding a member by its declaration, the arguments put where the calling
// convention wants them, the call through the signature of the declared result type, and what
// the host keeps of the result.
#include <cstring>

#include "call_frame.h"
#include "load/watch.h"
#include "session.h"

namespace plugin_host {

namespace {

enum class Signature { Void, Byte, Int32, Int64, Single, Double, Pointer };

Signature SignatureOf(const TypeRef& type)
{
    if (type.kind == TypeKind::None)
        return Signature::Void;
    if (type.array)
        return Signature::Pointer;
    int bits = 0;
    bool is_signed = false;
    switch (ShapeOf(type.kind)) {
    case TypeShape::None:
        return Signature::Void;
    case TypeShape::Integer:
        IntegerWidth(type.kind, bits, is_signed);
        return bits == 64 ? Signature::Int64 : Signature::Int32;
    case TypeShape::Real:
        return type.kind == TypeKind::Single ? Signature::Single : Signature::Double;
    case TypeShape::Boolean:
        return Signature::Byte;
    case TypeShape::Pointer:
    case TypeShape::Reference:
        return Signature::Pointer;
    case TypeShape::Unknown:
        break;
    }
    throw HostError("the type " + type.text + " is not one the host knows");
}

void Resolve(TypeRef& type, const KnownClasses& classes)
{
    if (!type.text.empty())
        type.kind = ResolveType(type.text, classes);
}

Declaration Resolved(const std::string& text, DeclarationKind kind, const KnownClasses& classes)
{
    ParsedDeclaration parsed = ParseDeclaration(text, kind);
    if (!parsed.declaration)
        throw HostError("\"" + text + "\" does not parse: " + parsed.error);
    Declaration d = std::move(*parsed.declaration);
    for (Parameter& p : d.parameters) {
        Resolve(p.type, classes);
        // A ParamArray's values reach the routine as one array.
        if (p.paramarray && !p.type.array) {
            p.type.array = true;
            p.type.dimensions = 1;
        }
    }
    Resolve(d.result, classes);
    return d;
}

struct MemberRef {
    std::size_t class_index;
    bool shared;
    std::size_t index;
};

// The storage of a call's arguments that must outlive their placing: the caller's variables
// that byref arguments point at, and the arrays the host makes for array arguments.
struct ArgumentStorage {
    std::vector<std::unique_ptr<std::uint64_t[]>> slots;
    std::vector<Handle> arrays;
};

// A value as an integer and as a real, whichever the signature takes.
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

// A reference to a variable of the caller's, holding the value.
void AddByRef(ArgumentFrame& frame, Signature sig, const Value& v, ArgumentStorage& storage)
{
    storage.slots.push_back(std::make_unique<std::uint64_t[]>(2));
    std::uint64_t* slot = storage.slots.back().get();
    const double real = RealOf(v);
    switch (sig) {
    case Signature::Single: {
        const float f = static_cast<float>(real);
        std::memcpy(slot, &f, sizeof f);
        break;
    }
    case Signature::Double:
        std::memcpy(slot, &real, sizeof real);
        break;
    case Signature::Pointer:
        slot[0] = v.handle;
        break;
    default:
        slot[0] = static_cast<std::uint64_t>(IntegerOf(v));
        break;
    }
    frame.Pointer(reinterpret_cast<std::uintptr_t>(slot));
}

// Puts one argument where the calling convention wants it; what must outlive the placing
// stays in `storage` until the call is over.
void AddArgument(Session& s, ArgumentFrame& frame, const TypeRef& type, bool byref, const Value& v,
                 ArgumentStorage& storage)
{
    if (type.array && !byref)
        return AddArray(s, frame, v, storage);
    const Signature sig = type.array ? Signature::Pointer : SignatureOf(type);
    if (byref)
        return AddByRef(frame, sig, v, storage);
    switch (sig) {
    case Signature::Void:
        break;
    case Signature::Byte:
    case Signature::Int32:
        frame.Int32(static_cast<std::uint32_t>(IntegerOf(v)));
        break;
    case Signature::Int64:
        frame.Int64(static_cast<std::uint64_t>(IntegerOf(v)));
        break;
    case Signature::Single:
        frame.Single(static_cast<float>(RealOf(v)));
        break;
    case Signature::Double:
        frame.Double(RealOf(v));
        break;
    case Signature::Pointer:
        frame.Pointer(v.kind == Value::Kind::Handle ? v.handle : 0);
        break;
    }
}

const std::vector<MethodRecord>& MethodsOf(const ClassRecord& c, bool shared)
{
    return shared ? c.shared_methods : c.methods;
}

const MethodRecord& MethodOf(const Session& s, const MemberRef& ref)
{
    return MethodsOf(s.classes[ref.class_index], ref.shared)[ref.index];
}

// What the host settles before a member call: the declaration, the signature it calls
// through and the routine. Throws HostError for a member it cannot call.
struct PreparedMember {
    Declaration declaration;
    Signature signature = Signature::Void;
    std::uintptr_t routine = 0;
};

PreparedMember PrepareMember(const Session& s, const Member& member, const CallOptions& options, CallResult& r)
{
    const MethodRecord& m = MethodsOf(s.classes[member.class_index], member.shared)[member.index];
    r.class_name = member.class_name;
    r.declaration = member.declaration;
    r.shared = member.shared;
    r.assignment = options.assign.has_value();
    PreparedMember p;
    p.declaration = member.parsed;
    r.result_type = p.declaration.result;
    p.signature = r.assignment ? Signature::Void : SignatureOf(p.declaration.result);
    if (r.assignment && m.setter == 0)
        throw HostError(r.class_name + "." + r.declaration + " cannot be assigned");
    if (r.assignment)
        SignatureOf(p.declaration.result); // a setter's value needs a known type too
    for (const Parameter& param : p.declaration.parameters)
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

// Calls the routine through the signature and keeps its result where the signature puts it.
void CallThrough(const ArgumentFrame& frame, Signature signature, std::uintptr_t routine, CallResult& r)
{
    switch (signature) {
    case Signature::Void:
        frame.CallVoid(routine);
        break;
    case Signature::Byte:
        r.bits = frame.CallByte(routine);
        break;
    case Signature::Int32:
        r.bits = frame.CallInt32(routine);
        break;
    case Signature::Int64:
        r.bits = frame.CallInt64(routine);
        break;
    case Signature::Single:
        r.real = frame.CallSingle(routine);
        break;
    case Signature::Double:
        r.real = frame.CallDouble(routine);
        break;
    case Signature::Pointer:
        r.handle = frame.CallPointer(routine);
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
        AddArgument(s, frame, p.declaration.result, false, *options.assign, storage);
    } else {
        for (std::size_t i = 0; i < p.declaration.parameters.size(); ++i) {
            const Parameter& param = p.declaration.parameters[i];
            const Value v = i < options.arguments.size() ? options.arguments[i] : Value{};
            AddArgument(s, frame, param.type, param.byref, v, storage);
        }
    }
    CallThrough(frame, p.signature, p.routine, r);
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

// The members of a class in the lists asked for (instance list first) whose declarations pass
// the test.
template <typename Test>
std::vector<MemberRef> MembersWhere(const Session& s, std::size_t ci, MemberList list, Test test)
{
    std::vector<MemberRef> found;
    for (const bool shared : {false, true}) {
        if ((shared && list == MemberList::Instance) || (!shared && list == MemberList::Shared))
            continue;
        const std::vector<MethodRecord>& methods = MethodsOf(s.classes[ci], shared);
        for (std::size_t i = 0; i < methods.size(); ++i)
            if (methods[i].declaration && test(*methods[i].declaration))
                found.push_back(MemberRef{ci, shared, i});
    }
    return found;
}

// The declaration as registered first; then a bare name that names one member.
MemberRef FindMember(const Session& s, std::string_view class_name, std::string_view declaration, MemberList list)
{
    const std::optional<std::size_t> ci = s.ClassIndex(class_name);
    if (!ci)
        throw HostError("no class " + std::string(class_name) + " was registered");
    const std::vector<MemberRef> exact =
        MembersWhere(s, *ci, list, [&](const std::string& text) { return text == declaration; });
    if (!exact.empty())
        return exact.front();
    const std::vector<MemberRef> named = MembersWhere(s, *ci, list, [&](const std::string& text) {
        const ParsedDeclaration p = ParseDeclaration(text, DeclarationKind::Member);
        return p.declaration && SameName(p.declaration->name, declaration);
    });
    if (named.size() == 1)
        return named.front();
    if (named.size() > 1) {
        std::vector<std::string> declarations;
        std::string names;
        for (const MemberRef& f : named) {
            declarations.push_back(*MethodOf(s, f).declaration);
            names += (names.empty() ? "" : "; ") + declarations.back();
        }
        throw AmbiguousName(std::string(class_name) + "." + std::string(declaration) +
                                " names more than one member: " + names,
                            std::move(declarations));
    }
    throw HostError(s.classes[*ci].name.value_or("(null)") + " has no member " + std::string(declaration));
}

// The member at a place of the records, its declaration read: HostError when it has none or
// it does not parse.
Member MemberAt(const Session& s, const MemberRef& ref)
{
    const MethodRecord& m = MethodOf(s, ref);
    Member member;
    member.class_name = s.classes[ref.class_index].name.value_or("(null)");
    member.declaration = m.declaration.value_or("(null)");
    member.shared = ref.shared;
    member.assignable = m.setter != 0;
    member.class_index = ref.class_index;
    member.index = ref.index;
    if (!m.declaration)
        throw HostError(member.class_name + " has a member without a declaration");
    member.parsed = Resolved(*m.declaration, DeclarationKind::Member,
                             KnownClassesOf(s.classes, s.settings.other_module_classes));
    return member;
}

} // namespace

CallResult Module::Call(std::string_view class_name, std::string_view declaration, const CallOptions& options)
{
    if (!session_->started)
        throw HostError("start-up has not run yet");
    return CallMember(*session_, Find(class_name, declaration, options.list), options);
}

Member Module::Find(std::string_view class_name, std::string_view declaration, MemberList list) const
{
    return MemberAt(*session_, FindMember(*session_, class_name, declaration, list));
}

CallResult Module::Call(const Member& member, const CallOptions& options)
{
    if (!session_->started)
        throw HostError("start-up has not run yet");
    return CallMember(*session_, member, options);
}

namespace {

// One call of --call-all: what the host could not call is a result too, with its reason.
CallResult CallOrFailure(Session& s, const MemberRef& ref, bool assign)
{
    CallOptions options;
    if (assign)
        options.assign = Value{};
    try {
        return CallMember(s, MemberAt(s, ref), options);
    } catch (const HostError& e) {
        CallResult failed;
        failed.class_name = s.classes[ref.class_index].name.value_or("(null)");
        failed.declaration = MethodOf(s, ref).declaration.value_or("(null)");
        failed.shared = ref.shared;
        failed.assignment = assign;
        failed.error = e.what();
        failed.text = std::string("not called: ") + e.what();
        return failed;
    }
}

} // namespace

std::vector<CallResult> Module::CallAll()
{
    Session& s = *session_;
    if (!s.started)
        throw HostError("start-up has not run yet");
    std::vector<CallResult> results;
    for (std::size_t ci = 0; ci < s.classes.size(); ++ci) {
        for (const bool shared : {false, true}) {
            const std::size_t count = MethodsOf(s.classes[ci], shared).size();
            for (std::size_t i = 0; i < count; ++i) {
                const MemberRef ref{ci, shared, i};
                results.push_back(CallOrFailure(s, ref, false));
                // An instance member with a setter is called a second time, through the setter.
                if (!shared && MethodOf(s, ref).setter != 0)
                    results.push_back(CallOrFailure(s, ref, true));
            }
        }
    }
    return results;
}

std::vector<DeclarationIssue> Module::CheckDeclarations() const
{
    return CheckClassDeclarations(session_->classes, session_->settings.other_module_classes);
}

} // namespace plugin_host
