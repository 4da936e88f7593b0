// The loaded module as the library's users see it: loading, start-up, the classes received,
// and the host's own objects, strings and instances. The members it keeps are in members.cpp,
// their calls in member_call.cpp.
#include <cstring>

#include "load/watch.h"
#include "session.h"

namespace plugin_host {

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
    // The constructor is private, so std::make_unique cannot reach it.
    return std::unique_ptr<Module>(new Module(std::move(session)));
}

const Startup& Module::Start(Resolver resolver)
{
    Session& s = *session_;
    if (s.started)
        throw HostError("start-up has already run for this module");
    // Set before the module's code runs: if RunMain throws, a second Start is still refused.
    s.started = true;
    s.startup = s.RunMain(resolver);
    s.PlaceInstanceData(); // now that every superclass is known
    s.KeepMembers();
    // A copy, taken after the steps above so that it holds what they left in s.classes; a later
    // StartAgain does not renew it.
    s.startup.classes = s.classes;
    if (!s.plugin_versions.empty())
        s.startup.plugin_version = s.plugin_versions.back();
    return s.startup;
}

// Gives the second run's record to the caller and leaves startup() as the first run left it.
// KeepMembers clears and refills the member list, so Member pointers and references taken earlier
// dangle afterwards.
Startup Module::StartAgain(Resolver resolver)
{
    if (!session_->started)
        throw HostError("start-up has not run for this module");
    Startup run = session_->RunMain(resolver);
    session_->KeepMembers(); // with the classes this call registered
    return run;
}

std::vector<ClassRecord> Module::RereadClasses() const
{
    std::vector<ClassRecord> out;
    // Decodes from the module's own memory at each kept address, so changes the module made since
    // registration show up; the session's records stay as they were.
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

// The pointer leads into the session's own vector, so it must not be kept across a StartAgain that
// registers more classes. Null when no class has the name.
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
    // The one reference is the host's, held for the caller until ReleaseInstance. The class name
    // is stored as given, without a look-up among the registered classes.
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
    // Comes after the look-up, so an unknown class name throws without starting a new phase.
    s.BeginPhase();
    StageScope stage("making an instance of " + std::string(class_name));
    ModuleScope scope(s);
    return s.NewModuleInstance(s.classes[*i], 0);
}

void Module::SetFirstWord(Handle instance, std::uint32_t value)
{
    Entity* e = session_->Find(instance);
    // The last entry of the chain is the index of the instance's own class; an empty chain has
    // none, so it is refused before back() is used.
    if (e == nullptr || e->kind != Entity::Kind::Object || e->chain.empty())
        throw HostError("not an instance of a class of the module: " + session_->Describe(instance));
    SetWord(instance, session_->classes[e->chain.back()].data_offset, value);
}

void Module::SetWord(Handle instance, std::size_t offset, std::uint32_t value)
{
    Entity* e = session_->Find(instance);
    // The order of the size tests matters, as the subtraction is unsigned: with 16 bytes of
    // storage, offset 12 passes, 13 leaves too little, and 20 is caught by the first test before
    // 16 - 20 can wrap to a huge number.
    if (e == nullptr || e->kind != Entity::Kind::Object || offset > e->storage_size || e->storage_size - offset < 4)
        throw HostError("not a word of an instance the host made: " + session_->Describe(instance) + " at " +
                        std::to_string(offset));
    // Copied bytewise because the offset need not be a multiple of 4.
    std::memcpy(e->storage.get() + offset, &value, sizeof value);
}

void Module::ReleaseInstance(Handle instance)
{
    Session& s = *session_;
    // Starts a phase of its own, as NewInstance and a member call do, so the destructors' host
    // calls are not added to the phase before.
    s.BeginPhase();
    StageScope stage("releasing an instance");
    ModuleScope scope(s);
    s.DestroyModuleInstance(instance);
}

} // namespace plugin_host
