// The loaded module as the library's users see it: start-up, member calls, declarations.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "call_frame.h"
#include "record_layout.h"
#include "session.h"
#include "load/watch.h"

namespace plugin_host {

namespace {

constexpr std::size_t kMinimumData = 16;
constexpr std::size_t kMaxChain = 32;
int gScopeDepth = 0;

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


} // namespace

// ---- Scopes and phases.

ModuleScope::ModuleScope(Session& session) : previous_(HostModel::SetActive(&session))
{
    if (gScopeDepth++ == 0)
        BeginLineCapture();
    else
        ended_ = true; // an inner scope: the outer one takes the lines
}

ModuleScope::~ModuleScope()
{
    if (!ended_)
        EndLineCapture();
    --gScopeDepth;
    HostModel::SetActive(previous_);
}

std::vector<std::string> ModuleScope::TakeLines()
{
    if (!ended_) {
        ended_ = true;
        lines_ = EndLineCapture();
    }
    return std::move(lines_);
}

Session::Session(std::string path_, Settings settings_)
    : HostModel(std::move(settings_), Inactive{}), path(std::move(path_))
{
}

Session::~Session() = default;

void Session::OnRegisterClass(void* record)
{
    classes.push_back(DecodeClass(record, static_cast<int>(classes.size()) + 1));
    PlaceInstanceData();
    // Show which class it was in the log, once the record is read.
    const ClassRecord& c = classes.back();
    phase.calls.back().args[0] = c.name ? Quote(*c.name) : "nil";
}

Handle Session::NewModuleObject(std::string_view class_name)
{
    const std::optional<std::size_t> i = ClassIndex(class_name);
    if (!i)
        return 0;
    const Handle h = NewModuleInstance(classes[*i], 0);
    Entity* e = Find(h);
    e->host_refs = 0; // the module's to release
    e->module_refs = 1;
    return h;
}

std::optional<std::size_t> Session::ClassIndex(std::string_view name) const
{
    for (std::size_t i = 0; i < classes.size(); ++i)
        if (classes[i].name && SameName(*classes[i].name, name))
            return i;
    return std::nullopt;
}

std::vector<std::size_t> Session::ClassChain(std::size_t index) const
{
    std::vector<std::size_t> chain{index};
    while (chain.size() < kMaxChain) {
        const ClassRecord& c = classes[chain.back()];
        if (!c.superclass)
            break;
        const std::optional<std::size_t> super = ClassIndex(*c.superclass);
        if (!super || std::find(chain.begin(), chain.end(), *super) != chain.end())
            break; // a class of another module, or a cycle
        chain.push_back(*super);
    }
    std::reverse(chain.begin(), chain.end());
    return chain;
}

void Session::PlaceInstanceData()
{
    using namespace layout;
    const std::size_t at = Compute(kClassFields, kLegacyClassFields, sizeof(void*)).offset[IndexOf(kClassFields, "forSystemUse")];
    for (std::size_t index = 0; index < classes.size(); ++index) {
        ClassRecord& c = classes[index];
        if (c.address == 0 || !c.name)
            continue; // a record the host could not read gets nothing written
        std::size_t offset = HeaderBytes();
        for (std::size_t i : ClassChain(index))
            if (i != index)
                offset += classes[i].data_size;
        c.data_offset = offset;
        const std::uintptr_t word = offset; // the whole field, one machine word
        std::memcpy(reinterpret_cast<unsigned char*>(c.address) + at, &word, sizeof word);
    }
}

Handle Session::NewModuleInstance(const ClassRecord& record, std::uint32_t first_word)
{
    const std::size_t index = static_cast<std::size_t>(&record - classes.data());
    const std::vector<std::size_t> chain = ClassChain(index);
    std::size_t data = 0;
    for (std::size_t i : chain)
        data += classes[i].data_size;
    // The host's header, then the data of every class of the chain, zeroed, and some slack.
    Entity& e = Make(Entity::Kind::Object, HeaderBytes() + std::max(data, kMinimumData) + 16);
    std::memcpy(e.storage.get(), "plugin-host", 11);
    std::memcpy(e.storage.get() + record.data_offset, &first_word, sizeof first_word);
    e.class_name = record.name.value_or("");
    e.chain = chain;
    e.host_refs = 1;
    const Handle h = e.handle();
    for (std::size_t i : chain) {
        if (classes[i].constructor == 0)
            continue;
        ArgumentFrame frame;
        frame.Pointer(h);
        frame.CallVoid(classes[i].constructor);
    }
    return h;
}

void Session::DestroyModuleInstance(Handle instance)
{
    Entity* e = Find(instance);
    if (e == nullptr || !e->alive)
        return;
    const std::vector<std::size_t> chain = e->chain;
    for (auto i = chain.rbegin(); i != chain.rend(); ++i) {
        if (classes[*i].destructor == 0)
            continue;
        ArgumentFrame frame;
        frame.Pointer(instance);
        frame.CallVoid(classes[*i].destructor);
    }
    DropHostRef(instance);
}

// ---- Module.

Module::Module(std::unique_ptr<Session> session) : session_(std::move(session)) {}

Module::~Module() = default;

std::unique_ptr<Module> Module::Load(const std::string& path, const Settings& settings)
{
    auto session = std::make_unique<Session>(path, settings);
    session->loaded = std::make_unique<LoadedModule>(path);
    // A host function set to throw would throw an exception of this program into code that
    // no unwinder of this system can walk (a Windows arm64 DLL on Linux).
    if (!session->loaded->ExceptionsCross())
        for (const auto& [name, fault] : settings.overrides)
            if (fault.throws)
                throw LoadError(path + ": " + name + " cannot be made to throw: the module shares no C++ runtime with the host");
    return std::unique_ptr<Module>(new Module(std::move(session)));
}

Startup Session::RunMain(Resolver resolver)
{
    BeginPhase();
    const std::size_t received = classes.size();
    Startup run;
    run.null_resolver = resolver == Resolver::Null;
    {
        StageScope stage("start-up (REALPluginMain)");
        ModuleScope scope(*this);
        loaded->main()(run.null_resolver ? nullptr : &HostModel::Resolve);
        run.lines = scope.TakeLines();
    }
    run.calls = phase.calls;
    run.classes.assign(classes.begin() + static_cast<std::ptrdiff_t>(received), classes.end());
    run.exceptions = TakeExceptions();
    run.leaks = EndPhaseLeaks();
    return run;
}

const Startup& Module::Start(Resolver resolver)
{
    Session& s = *session_;
    if (s.started)
        throw HostError("start-up has already run for this module");
    s.started = true;
    s.startup = s.RunMain(resolver);
    s.PlaceInstanceData(); // now that every superclass is known
    s.startup.classes = s.classes;
    if (!s.plugin_versions.empty())
        s.startup.plugin_version = s.plugin_versions.back();
    return s.startup;
}

Startup Module::StartAgain(Resolver resolver)
{
    if (!session_->started)
        throw HostError("start-up has not run for this module");
    return session_->RunMain(resolver);
}

std::vector<ClassRecord> Module::RereadClasses() const
{
    std::vector<ClassRecord> out;
    for (const ClassRecord& c : session_->classes)
        out.push_back(DecodeClass(reinterpret_cast<const void*>(c.address), c.order));
    return out;
}

const Startup& Module::startup() const
{
    return session_->startup;
}

const Settings& Module::settings() const
{
    return session_->settings;
}

const std::string& Module::path() const
{
    return session_->path;
}

const std::vector<ClassRecord>& Module::classes() const
{
    return session_->classes;
}

const ClassRecord* Module::FindClass(std::string_view name) const
{
    const std::optional<std::size_t> i = session_->ClassIndex(name);
    return i ? &session_->classes[*i] : nullptr;
}

std::optional<StringValue> Module::StringOf(Handle handle) const
{
    const Entity* e = session_->Find(handle);
    if (e == nullptr || e->kind != Entity::Kind::String)
        return std::nullopt;
    return e->text;
}

Handle Module::NewHostObject(std::string_view class_name)
{
    Entity& e = session_->Make(Entity::Kind::Object, session_->HeaderBytes() + kMinimumData);
    e.class_name = std::string(class_name);
    e.host_refs = 1;
    return e.handle();
}

Handle Module::NewString(std::string_view bytes, std::uint32_t encoding)
{
    Entity& e = session_->Make(Entity::Kind::String);
    e.text.bytes = std::string(bytes);
    e.text.encoding = encoding;
    e.host_refs = 1;
    return e.handle();
}

Handle Module::NewInstance(std::string_view class_name)
{
    Session& s = *session_;
    const std::optional<std::size_t> i = s.ClassIndex(class_name);
    if (!i)
        throw HostError("no class " + std::string(class_name) + " was registered");
    s.BeginPhase();
    StageScope stage("making an instance of " + std::string(class_name));
    ModuleScope scope(s);
    return s.NewModuleInstance(s.classes[*i], 0);
}

void Module::SetFirstWord(Handle instance, std::uint32_t value)
{
    Entity* e = session_->Find(instance);
    if (e == nullptr || e->kind != Entity::Kind::Object || e->chain.empty())
        throw HostError("not an instance of a class of the module: " + session_->Describe(instance));
    SetWord(instance, session_->classes[e->chain.back()].data_offset, value);
}

void Module::SetWord(Handle instance, std::size_t offset, std::uint32_t value)
{
    Entity* e = session_->Find(instance);
    if (e == nullptr || e->kind != Entity::Kind::Object || offset > e->storage_size || e->storage_size - offset < 4)
        throw HostError("not a word of an instance the host made: " + session_->Describe(instance) + " at " +
                        std::to_string(offset));
    std::memcpy(e->storage.get() + offset, &value, sizeof value);
}

void Module::ReleaseInstance(Handle instance)
{
    Session& s = *session_;
    s.BeginPhase();
    StageScope stage("releasing an instance");
    ModuleScope scope(s);
    s.DestroyModuleInstance(instance);
}

namespace {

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
            std::string names;
            for (const MemberRef& f : found)
                names += (names.empty() ? "" : "; ") + *MethodOf(s, f).declaration;
            throw HostError(std::string(class_name) + "." + std::string(declaration) +
                            " names more than one member: " + names);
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
