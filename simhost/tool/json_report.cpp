/*
 * Turns what the host recorded of a module, and the result of a call, into nlohmann::json values;
 * nothing is written to a stream here. The overload for Module is the root: it makes the table of
 * routine labels once and hands it down through the class records to the helpers that print
 * addresses. Small helpers shape the repeated parts, so that an absent text, a null routine and an
 * empty list look the same throughout. Objects of this json type keep their keys sorted, so the
 * order of the keys in the code does not show in the output.
 */
#include "json_report.h"

#include "host/member_flags.h"

#include <cmath>
#include <string_view>

namespace plugin_host {

using nlohmann::json;

namespace {

json Text(const std::optional<std::string>& text)
{
    // Null says that there was no text at all, which an empty string would hide.
    return text ? json(*text) : json(nullptr);
}

// Gives null for no routine, the label for a known address and the bare address in hexadecimal for
// one the table lacks, so an unlabelled routine still shows up.
json Routine(std::uintptr_t address, const std::map<std::uintptr_t, std::string>& routines)
{
    if (address == 0)
        return nullptr;
    auto it = routines.find(address);
    return it != routines.end() ? json(it->second) : json(Hex(address));
}

json Attributes(const std::vector<AttributeRecord>& list)
{
    // A default json is null and would stay null for an empty list; starting from an array gives
    // [] instead.
    json out = json::array();
    for (const AttributeRecord& a : list)
        out.push_back({{"name", Text(a.name)}, {"value", Text(a.value)}});
    return out;
}

json Methods(const std::vector<MethodRecord>& list, const std::map<std::uintptr_t, std::string>& routines)
{
    json out = json::array();
    for (const MethodRecord& m : list) {
        // The decoded names go out beside the raw number, and bits without a meaning go under
        // undefinedFlags, so that nothing of the record is lost in decoding.
        const MemberFlags flags = ReadMemberFlags(m.flags);
        out.push_back({{"declaration", Text(m.declaration)},
                       {"flags", m.flags},
                       {"targets", flags.targets},
                       {"scopes", flags.scopes}, // none: public
                       {"undefinedFlags", flags.undefined},
                       {"routine", Routine(m.function, routines)},
                       {"setter", Routine(m.setter, routines)},
                       {"attributes", Attributes(m.attributes)}});
    }
    return out;
}

json Properties(const std::vector<PropertyRecord>& list, const std::map<std::uintptr_t, std::string>& routines)
{
    json out = json::array();
    for (const PropertyRecord& p : list) {
        auto access = [&](std::uintptr_t a) {
            // An address with all bits set marks direct access to the instance variable. It has to
            // be caught before Routine, which would print it as an ordinary hexadecimal address.
            return a == ~std::uintptr_t{0} ? json("instance variable") : Routine(a, routines);
        };
        out.push_back({{"name", Text(p.name)},
                       {"type", Text(p.type)},
                       {"flags", p.flags},
                       {"getter", access(p.getter)},
                       {"setter", access(p.setter)},
                       {"variableOffset", p.variable_offset},
                       {"enumCount", p.enum_count},
                       {"attributes", Attributes(p.attributes)}});
    }
    return out;
}

} // namespace

json ToJson(const HostCall& call)
{
    // The first key tells the two kinds apart: a lookup has no "args".
    if (call.kind == HostCall::Kind::Lookup)
        return {{"lookup", call.name}, {"result", call.result}};
    return {{"call", call.name}, {"args", call.args}, {"result", call.result}};
}

json ToJson(const RaisedException& e)
{
    // "message" is there from the start, as null, while "messageEncoding" appears only along with
    // a message.
    json out = {{"class", e.class_name}, {"message", nullptr}, {"errorNumber", e.error_number}};
    if (e.message) {
        out["message"] = e.message->bytes; // the module's messages are UTF-8
        out["messageEncoding"] = e.message->encoding ? json(EncodingName(*e.message->encoding)) : json(nullptr);
    }
    return out;
}

json ToJson(const Misuse& leak)
{
    // Indexed by the number of the kind, so the order must match the enum's, and a new kind needs
    // its text at the same position.
    static constexpr const char* kKinds[] = {"unreleased", "over-released", "unknown handle", "wide integer"};
    return {{"kind", kKinds[static_cast<int>(leak.kind)]},
            {"handle", leak.handle},
            {"description", leak.description},
            {"count", leak.count},
            {"text", MisuseText(leak)}};
}

// The declarations must be those of the same class: constants are paired by index, and at() throws
// when there are fewer of them than constants in the record.
json ToJson(const ClassRecord& c, const std::map<std::uintptr_t, std::string>& routines, const ClassDeclarations& read)
{
    json lists = json::object();
    for (const auto& [name, l] : c.lists) {
        // "null" tells a list that was not given from one given with a count of 0.
        json f = {{"count", l.count}, {"stride", l.stride}, {"null", l.address == 0}};
        if (l.block_size)
            f["blockSize"] = *l.block_size;
        lists[name] = f;
    }
    json constants = json::array();
    for (std::size_t i = 0; i < c.constants.size(); ++i) {
        json entry = {{"declaration", Text(c.constants[i].declaration)}};
        // A constant whose declaration could not be read keeps its text but gets no name or value.
        if (const std::optional<Declaration>& k = read.constants.at(i)) {
            entry["name"] = k->name;
            entry["value"] = *k->value;
        }
        constants.push_back(entry);
    }
    json events = json::array();
    for (const EventRecord& e : c.events)
        events.push_back({{"declaration", Text(e.declaration)}, {"attributes", Attributes(e.attributes)}});
    return {{"order", c.order},
            {"name", Text(c.name)},
            {"superclass", Text(c.superclass)},
            {"layout", c.layout == Layout::Legacy ? "legacy" : "current"},
            {"version", c.version},
            {"recordSize", c.record_size},
            {"dataSize", c.data_size},
            {"forSystemUse", c.for_system_use},
            {"dataOffset", c.data_offset},
            {"classFlags", c.class_flags},
            {"constructor", Routine(c.constructor, routines)},
            {"destructor", Routine(c.destructor, routines)},
            {"members", Methods(c.methods, routines)},
            {"events", events},
            {"constants", constants},
            {"sharedMembers", Methods(c.shared_methods, routines)},
            {"properties", Properties(c.properties, routines)},
            {"sharedProperties", Properties(c.shared_properties, routines)},
            {"attributes", Attributes(c.attributes)},
            {"lists", lists},
            {"problems", c.problems}};
}

json ToJson(const DeclarationIssue& issue)
{
    return {{"severity", issue.severity == DeclarationIssue::Severity::Error ? "error" : "note"},
            {"class", issue.class_name},
            {"where", issue.where},
            {"text", issue.text},
            {"message", issue.message}};
}

// The value a call gave, as JSON types it: null for nil and for no value, numbers as
// numbers, a string's text, an array's upper bound, an object's class.
json TypedValue(const CallResult& r)
{
    switch (r.kind) {
    case ValueKind::Reference:
        // The order of these tests matters: a null handle is nil whatever the type, and the bare
        // handle is the last resort, when nothing more is known of the object.
        if (r.handle == 0)
            return nullptr;
        // Tests that a bound is present, not its size, so an upper bound of 0 is shown too.
        if (r.array_upper_bound)
            return {{"upperBound", *r.array_upper_bound}};
        if (r.string)
            return r.string->bytes;
        if (r.object_class)
            return {{"instanceOf", *r.object_class}};
        return {{"object", Hex(r.handle)}};
    case ValueKind::Boolean:
        return r.bits != 0;
    case ValueKind::Int32:
    case ValueKind::Int64: {
        const IntegerResult n = IntegerOf(r);
        if (!n.is_signed)
            return n.value;
        // Currency arrives as a whole number: 123456 becomes 12.3456.
        if (r.result_type.kind == TypeKind::Currency)
            return static_cast<double>(n.number) / 10000.0; // ten-thousandths
        return n.number;
    }
    case ValueKind::Single:
    case ValueKind::Double:
        return r.real; // not a number and the infinities: null, as JSON has none
    case ValueKind::Pointer:
        return r.handle == 0 ? json(nullptr) : json(Hex(r.handle));
    default:
        return nullptr;
    }
}

json ToJson(const CallResult& r)
{
    json out = {{"class", r.class_name},
                {"declaration", r.declaration},
                {"shared", r.shared},
                {"assignment", r.assignment},
                {"resultType", r.result_type.kind == TypeKind::None ? json(nullptr)
                                                                    : json(r.result_type.text + (r.result_type.array ? "()" : ""))},
                {"value", TypedValue(r)},
                {"text", r.text}};
    // The key's presence marks a call with an error; a reader need not compare it with an empty
    // text.
    if (!r.error.empty())
        out["error"] = r.error;
    if (r.array_upper_bound)
        out["upperBound"] = *r.array_upper_bound;
    json exceptions = json::array();
    for (const RaisedException& e : r.exceptions)
        exceptions.push_back(ToJson(e));
    json leaks = json::array();
    for (const Misuse& l : r.leaks)
        leaks.push_back(ToJson(l));
    json calls = json::array();
    for (const HostCall& c : r.calls)
        calls.push_back(ToJson(c));
    out["exceptions"] = exceptions;
    out["leaks"] = leaks;
    out["hostCalls"] = calls;
    out["lines"] = r.lines;
    return out;
}

json ToJson(const Totals& t)
{
    return {{"classes", t.classes},       {"members", t.members},
            {"sharedMembers", t.shared_members}, {"events", t.events},
            {"constants", t.constants},   {"properties", t.properties},
            {"sharedProperties", t.shared_properties}, {"constructors", t.constructors}};
}

json ToJson(const Module& module)
{
    const Startup& s = module.startup();
    const Settings& settings = module.settings();
    // JSON has no NaN nor infinities: those are texts, and a host without a version is null.
    auto version = [](const std::optional<double>& v) {
        // Null is kept for a host without a version. A NaN left as a number would be written as
        // null too, and --host-version nan would look like --no-version.
        if (!v)
            return json(nullptr);
        if (std::isnan(*v))
            return json("nan");
        if (std::isinf(*v))
            return json(*v > 0 ? "inf" : "-inf");
        return json(*v);
    };
    json host = {{"version", version(settings.host_version)},
                 {"lack", settings.lack}};
    json calls = json::array();
    for (const HostCall& c : s.calls)
        calls.push_back(ToJson(c));
    // Made from all classes before the loop, which passes the same table to each of them.
    const auto routines = RoutineLabels(module.classes());
    json classes = json::array();
    for (const ClassRecord& c : module.classes())
        classes.push_back(ToJson(c, routines, module.DeclarationsOf(c)));
    json issues = json::array();
    for (const DeclarationIssue& i : module.CheckDeclarations())
        issues.push_back(ToJson(i));
    json exceptions = json::array();
    for (const RaisedException& e : s.exceptions)
        exceptions.push_back(ToJson(e));
    json leaks = json::array();
    for (const Misuse& l : s.leaks)
        leaks.push_back(ToJson(l));
    json definition = nullptr;
    // Without a RegisterPluginVersion call the first class's version stands in: if that is 8,
    // definitionVersion is 8 while registerPluginVersion stays null, which shows where the number
    // came from. With no class either, both are null.
    if (s.plugin_version)
        definition = *s.plugin_version;
    else if (!module.classes().empty())
        definition = module.classes().front().version;
    // "hostCalls", "lines", "exceptions" and "leaks" are those of start-up. Results of calls to
    // members are not in this object; they come from the CallResult overload.
    return {{"module", module.path()},
            {"host", host},
            {"nullResolver", s.null_resolver},
            {"definitionVersion", definition},
            {"registerPluginVersion", s.plugin_version ? json(*s.plugin_version) : json(nullptr)},
            {"hostCalls", calls},
            {"lines", s.lines},
            {"classes", classes},
            {"totals", ToJson(Count(module))},
            {"declarations", issues},
            {"exceptions", exceptions},
            {"leaks", leaks}};
}

} // namespace plugin_host
