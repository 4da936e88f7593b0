// What the host model recorded in a phase (a start-up or one member call), and the phases'
// ends: the look-ups and calls, the raises, the references the module still holds.
#include <algorithm>
#include <string>

#include "host_model.h"

namespace plugin_host {

namespace {

// Answers questions about the current phase from one shared record, `phase`, which holds the calls
// and look-ups in order, the pending exceptions and the misuse noted so far. BeginPhase replaces
// that record and gives it a new id, by which Leaks tells this phase's entities from older ones.
// The const queries build new lists and leave the record alone, while TakeExceptions and
// EndPhaseLeaks empty the part they hand over. TakeExceptions has to run before the next
// BeginPhase, which forgets the pending handles without dropping the host's references to them.
std::vector<HostCall> OfKind(const std::vector<HostCall>& calls, HostCall::Kind kind)
{
    std::vector<HostCall> out;
    for (const HostCall& c : calls)
        if (c.kind == kind)
            out.push_back(c);
    return out;
}

} // namespace

std::vector<HostCall> HostModel::Lookups() const
{
    return OfKind(phase.calls, HostCall::Kind::Lookup);
}

std::vector<HostCall> HostModel::Calls() const
{
    return OfKind(phase.calls, HostCall::Kind::Call);
}

std::vector<std::string> HostModel::CallTexts() const
{
    std::vector<std::string> out;
    for (const HostCall& c : Calls())
        out.push_back(CallWithArguments(c));
    return out;
}

std::vector<std::string> HostModel::LookupNames() const
{
    std::vector<std::string> out;
    for (const HostCall& c : Lookups())
        out.push_back(c.name);
    return out;
}

// Counts calls only. Look-ups of the same entry stand in the same list and are left to LookupsOf.
int HostModel::CallsOf(Entry entry) const
{
    const std::string name = EntryName(entry);
    return static_cast<int>(std::count_if(phase.calls.begin(), phase.calls.end(), [&](const HostCall& c) {
        return c.kind == HostCall::Kind::Call && c.name == name;
    }));
}

int HostModel::LookupsOf(std::string_view name) const
{
    return static_cast<int>(std::count_if(phase.calls.begin(), phase.calls.end(), [&](const HostCall& c) {
        return c.kind == HostCall::Kind::Lookup && c.name == name;
    }));
}

// Copies what each pending exception holds, in the order of the pending list, so the result
// outlives the entities. A Message property that is missing, 0 or names no entity leaves the
// message unset, and a missing ErrorNumber leaves the number at its default.
std::vector<RaisedException> HostModel::Raised() const
{
    std::vector<RaisedException> raised;
    for (Handle h : phase.pending) {
        const Entity* e = Find(h);
        RaisedException x;
        x.class_name = e->class_name;
        auto message = e->string_props.find("Message");
        if (message != e->string_props.end() && message->second != 0)
            if (const Entity* s = Find(message->second))
                x.message = s->text;
        auto number = e->int_props.find("ErrorNumber");
        if (number != e->int_props.end())
            x.error_number = number->second;
        raised.push_back(std::move(x));
    }
    return raised;
}

std::vector<Misuse> HostModel::Leaks() const
{
    std::vector<Misuse> leaks;
    for (const auto& e : entities_) {
        // Only entities of this phase that are alive and still referenced by the module count.
        // What an earlier phase left behind is not reported again.
        if (e->phase != phase.id || !e->alive || e->module_refs == 0)
            continue;
        Misuse leak;
        leak.kind = Misuse::Kind::Unreleased;
        leak.handle = Describe(e->handle());
        leak.count = e->module_refs;
        switch (e->kind) {
        case Entity::Kind::String:
            // The cut to 200 bytes comes before quoting, so escapes can make the shown text
            // longer.
            leak.description = "string " + Quote(e->text.bytes.substr(0, 200)) +
                               (e->text.encoding ? " (" + EncodingName(*e->text.encoding) + ")" : " (no encoding)");
            break;
        case Entity::Kind::Object:
            leak.description = "instance of " + e->class_name;
            break;
        case Entity::Kind::Array:
            leak.description = "array (upper bound " + std::to_string(e->upper_bound) + ")";
            break;
        }
        leaks.push_back(std::move(leak));
    }
    return leaks;
}

std::vector<std::string> HostModel::MisuseTexts() const
{
    std::vector<std::string> out;
    for (const Misuse& m : phase.misuse)
        out.push_back(MisuseText(m));
    return out;
}

void HostModel::BeginPhase()
{
    phase = Phase{};
    phase.id = ++phase_counter_;
}

std::vector<RaisedException> HostModel::TakeExceptions()
{
    // The exceptions are read before the references go, because Raised looks the entities up by
    // handle.
    std::vector<RaisedException> raised = Raised();
    // The host has shown the exceptions to the user code; it lets go of them.
    for (Handle h : phase.pending)
        DropHostRef(h);
    phase.pending.clear();
    return raised;
}

std::vector<Misuse> HostModel::EndPhaseLeaks()
{
    // Recorded misuse comes first, then the references still held. Misuse is handed over once, but
    // a second call in the same phase would list the held references again.
    std::vector<Misuse> leaks = std::move(phase.misuse);
    phase.misuse.clear();
    for (Misuse& leak : Leaks())
        leaks.push_back(std::move(leak));
    return leaks;
}

} // namespace plugin_host
