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

std::set<std::string> ClassNames(const std::vector<ClassRecord>& classes)
{
    std::set<std::string> names;
    for (const ClassRecord& c : classes)
        if (c.name)
            names.insert(*c.name);
    return names;
}

void Resolve(TypeRef& type, const std::set<std::string>& classes)
{
    if (!type.text.empty())
        type.kind = ResolveType(type.text, classes);
}

Declaration Resolved(const std::string& text, DeclarationKind kind, const std::set<std::string>& classes)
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

// Puts one argument where the calling convention wants it. Storage for byref slots and
// argument arrays lives in `slots` and `arrays` until the call is over.
void AddArgument(Session& s, ArgumentFrame& frame, const TypeRef& type, bool byref, const Value& v,
                 std::vector<std::unique_ptr<std::uint64_t[]>>& slots, std::vector<Handle>& arrays)
{
    const std::int64_t integer = v.kind == Value::Kind::Real      ? static_cast<std::int64_t>(v.real)
                                 : v.kind == Value::Kind::Boolean ? (v.boolean ? 1 : 0)
                                                                  : v.integer;
    const double real = v.kind == Value::Kind::Real ? v.real : static_cast<double>(integer);
    if (type.array && !byref) {
        Handle h = v.kind == Value::Kind::Handle ? v.handle : 0;
        if (v.kind == Value::Kind::Neutral) {
            Entity& a = s.Make(Entity::Kind::Array);
            a.element_type = 4;
            a.upper_bound = -1;
            a.host_refs = 1;
            h = a.handle();
            arrays.push_back(h);
        }
        frame.Pointer(h);
        return;
    }
    const Signature sig = type.array ? Signature::Pointer : SignatureOf(type);
    if (byref) {
        // A reference to a variable of the caller's, holding the value.
        slots.push_back(std::make_unique<std::uint64_t[]>(2));
        std::uint64_t* slot = slots.back().get();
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
            slot[0] = static_cast<std::uint64_t>(integer);
            break;
        }
        frame.Pointer(reinterpret_cast<std::uintptr_t>(slot));
        return;
    }
    switch (sig) {
    case Signature::Void:
        break;
    case Signature::Byte:
    case Signature::Int32:
        frame.Int32(static_cast<std::uint32_t>(integer));
        break;
    case Signature::Int64:
        frame.Int64(static_cast<std::uint64_t>(integer));
        break;
    case Signature::Single:
        frame.Single(static_cast<float>(real));
        break;
    case Signature::Double:
        frame.Double(real);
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

PreparedMember PrepareMember(const Session& s, const MemberRef& ref, const CallOptions& options, CallResult& r)
{
    const ClassRecord& c = s.classes[ref.class_index];
    const MethodRecord& m = MethodOf(s, ref);
    r.class_name = c.name.value_or("(null)");
    r.declaration = m.declaration.value_or("(null)");
    r.shared = ref.shared;
    r.assignment = options.assign.has_value();
    if (!m.declaration)
        throw HostError(r.class_name + " has a member without a declaration");
    PreparedMember p;
    p.declaration = Resolved(*m.declaration, DeclarationKind::Member, ClassNames(s.classes));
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
    if (options.instance != 0 && !ref.shared) {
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
void RunMember(Session& s, const MemberRef& ref, const PreparedMember& p, const CallOptions& options, CallResult& r)
{
    std::vector<std::unique_ptr<std::uint64_t[]>> slots;
    std::vector<Handle> arrays;
    StageScope stage("the call " + r.class_name + "." + r.declaration + (options.assign ? " (an assignment)" : ""));
    ModuleScope scope(s);
    Handle instance = 0;
    bool fresh = false;
    if (!ref.shared) {
        instance = options.instance;
        if (instance == 0) {
            instance = s.NewModuleInstance(s.classes[ref.class_index], options.first_word);
            fresh = true;
        }
    }
    ArgumentFrame frame;
    if (!ref.shared)
        frame.Pointer(instance);
    if (r.assignment) {
        AddArgument(s, frame, p.declaration.result, false, *options.assign, slots, arrays);
    } else {
        for (std::size_t i = 0; i < p.declaration.parameters.size(); ++i) {
            const Parameter& param = p.declaration.parameters[i];
            const Value v = i < options.arguments.size() ? options.arguments[i] : Value{};
            AddArgument(s, frame, param.type, param.byref, v, slots, arrays);
        }
    }
    CallThrough(frame, p.signature, p.routine, r);
    if (fresh)
        s.DestroyModuleInstance(instance);
    for (Handle a : arrays)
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

CallResult CallMember(Session& s, const MemberRef& ref, const CallOptions& options)
{
    CallResult r;
    const PreparedMember p = PrepareMember(s, ref, options, r);
    s.BeginPhase();
    RunMember(s, ref, p, options, r);
    TakeResult(s, r);
    r.exceptions = s.TakeExceptions();
    r.leaks = s.EndPhaseLeaks();
    r.calls = s.phase.calls;
    r.text = ValueText(r);
    return r;
}

MemberRef FindMember(const Session& s, std::string_view class_name, std::string_view declaration, MemberList list)
{
    const std::optional<std::size_t> ci = s.ClassIndex(class_name);
    if (!ci)
        throw HostError("no class " + std::string(class_name) + " was registered");
    const ClassRecord& c = s.classes[*ci];
    const bool instance = list != MemberList::Shared;
    const bool shared = list != MemberList::Instance;
    // The declaration as registered first; then a bare name that names one member.
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<MemberRef> found;
        for (int which = 0; which < 2; ++which) {
            if ((which == 0 && !instance) || (which == 1 && !shared))
                continue;
            const std::vector<MethodRecord>& methods = MethodsOf(c, which == 1);
            for (std::size_t i = 0; i < methods.size(); ++i) {
                if (!methods[i].declaration)
                    continue;
                if (pass == 0 && *methods[i].declaration == declaration)
                    return MemberRef{*ci, which == 1, i};
                if (pass == 1) {
                    const ParsedDeclaration p = ParseDeclaration(*methods[i].declaration, DeclarationKind::Member);
                    if (p.declaration && SameName(p.declaration->name, declaration))
                        found.push_back(MemberRef{*ci, which == 1, i});
                }
            }
        }
        if (pass == 1 && found.size() == 1)
            return found.front();
        if (pass == 1 && found.size() > 1) {
            std::vector<std::string> declarations;
            std::string names;
            for (const MemberRef& f : found) {
                declarations.push_back(*MethodOf(s, f).declaration);
                names += (names.empty() ? "" : "; ") + declarations.back();
            }
            throw AmbiguousName(std::string(class_name) + "." + std::string(declaration) +
                                    " names more than one member: " + names,
                                std::move(declarations));
        }
    }
    throw HostError(c.name.value_or("(null)") + " has no member " + std::string(declaration));
}

} // namespace

CallResult Module::Call(std::string_view class_name, std::string_view declaration, const CallOptions& options)
{
    if (!session_->started)
        throw HostError("start-up has not run yet");
    return CallMember(*session_, FindMember(*session_, class_name, declaration, options.list), options);
}

Declaration Module::Declared(std::string_view class_name, std::string_view declaration, MemberList list) const
{
    const Session& s = *session_;
    const MemberRef ref = FindMember(s, class_name, declaration, list);
    const MethodRecord& m = MethodOf(s, ref);
    if (!m.declaration)
        throw HostError(s.classes[ref.class_index].name.value_or("(null)") + " has a member without a declaration");
    return Resolved(*m.declaration, DeclarationKind::Member, ClassNames(s.classes));
}

bool Module::Assignable(std::string_view class_name, std::string_view declaration, MemberList list) const
{
    return MethodOf(*session_, FindMember(*session_, class_name, declaration, list)).setter != 0;
}

std::vector<CallResult> Module::CallAll()
{
    Session& s = *session_;
    if (!s.started)
        throw HostError("start-up has not run yet");
    std::vector<CallResult> results;
    for (std::size_t ci = 0; ci < s.classes.size(); ++ci) {
        for (int which = 0; which < 2; ++which) {
            const std::size_t count = MethodsOf(s.classes[ci], which == 1).size();
            for (std::size_t i = 0; i < count; ++i) {
                const MemberRef ref{ci, which == 1, i};
                const MethodRecord& m = MethodOf(s, ref);
                for (int assign = 0; assign < (m.setter != 0 && which == 0 ? 2 : 1); ++assign) {
                    CallOptions options;
                    if (assign == 1)
                        options.assign = Value{};
                    try {
                        results.push_back(CallMember(s, ref, options));
                    } catch (const HostError& e) {
                        CallResult failed;
                        failed.class_name = s.classes[ci].name.value_or("(null)");
                        failed.declaration = m.declaration.value_or("(null)");
                        failed.shared = which == 1;
                        failed.assignment = assign == 1;
                        failed.error = e.what();
                        failed.text = std::string("not called: ") + e.what();
                        results.push_back(std::move(failed));
                    }
                }
            }
        }
    }
    return results;
}

std::vector<DeclarationIssue> Module::CheckDeclarations() const
{
    return CheckClassDeclarations(session_->classes);
}

} // namespace plugin_host
