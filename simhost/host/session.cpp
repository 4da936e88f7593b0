// The session and its scope: the module's classes as the host decoded them, the instances it
// lays out for them, and one run of REALPluginMain.
#include <algorithm>
#include <cstring>

#include "call_frame.h"
#include "load/watch.h"
#include "record_layout.h"
#include "session.h"

namespace plugin_host {

namespace {

// Keeps the classes a module registers as an indexed list, works out where each one's instance
// data starts, and creates and destroys instances of them. The index into classes identifies a
// class throughout: ClassChain turns one index into a root-first list, which the placement, size
// and constructor steps all walk. Registration has to come first, since it writes the data offsets
// that NewModuleInstance later uses. RunMain drives the module's entry point inside a ModuleScope,
// through which registrations arrive, then collects what that run added.
constexpr std::size_t kMaxChain = 32;
// Counts the scopes now alive. Only the step from 0 to 1 starts a capture, because starting one
// clears the lines gathered so far.
int gScopeDepth = 0;

} // namespace

// Scopes nest like a stack: each remembers the model that was active before it, and the destructor
// puts that one back.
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
    // An inner scope has ended_ set from the start, so it skips this and returns an empty list.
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
    // The order number is taken before the push, so the first class gets 1.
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
    // With duplicate names the class registered first wins, and a class without a name is never
    // found.
    for (std::size_t i = 0; i < classes.size(); ++i)
        if (classes[i].name && SameName(*classes[i].name, name))
            return i;
    return std::nullopt;
}

std::vector<std::size_t> Session::ClassChain(std::size_t index) const
{
    std::vector<std::size_t> chain{index};
    // The chain is gathered leaf first and reversed at the end: for C under B under A it grows as
    // C, B, A and is returned as A, B, C.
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
        // If A has 8 bytes of data and B derives from A, A's data starts right after the header
        // and B's 8 bytes further on. All offsets are recomputed each time, since a new class may
        // be the superclass of an earlier one.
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
    // The index comes from pointer subtraction, so record must be an element of classes itself,
    // not a copy.
    const std::size_t index = static_cast<std::size_t>(&record - classes.data());
    const std::vector<std::size_t> chain = ClassChain(index);
    std::size_t data = 0;
    for (std::size_t i : chain)
        data += classes[i].data_size;
    // The host's header, then the data of every class of the chain, zeroed, and some slack.
    Entity& e = Make(Entity::Kind::Object, HeaderBytes() + std::max(data, kMinimumData) + 16);
    std::memcpy(e.storage.get(), "plugin-host", 11);
    // Written before any constructor runs, at the start of this class's own data, after that of
    // its superclasses.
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
    // A copy, so the walk does not depend on the entity while the module's destructors run. They
    // run leaf first, the reverse of construction.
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

Startup Session::RunMain(Resolver resolver)
{
    BeginPhase();
    // With 3 classes already present and 2 registered by this run, run.classes receives indexes 3
    // and 4.
    const std::size_t received = classes.size();
    Startup run;
    run.null_resolver = resolver == Resolver::Null;
    {
        StageScope stage("start-up (REALPluginMain)");
        ModuleScope scope(*this);
        loaded->main()(run.null_resolver ? nullptr : &HostModel::Resolve);
        // Lines must be taken while the scope is alive, as its destructor would end the capture
        // and discard them.
        run.lines = scope.TakeLines();
    }
    run.calls = phase.calls;
    run.classes.assign(classes.begin() + static_cast<std::ptrdiff_t>(received), classes.end());
    run.exceptions = TakeExceptions();
    run.leaks = EndPhaseLeaks();
    return run;
}

} // namespace plugin_host
