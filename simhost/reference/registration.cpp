// The registration page's account of one class.
#include "registration.h"

#include <algorithm>
#include <cstdlib>

#include "help_page.h"
#include "host/member_flags.h"

namespace plugin_host {

namespace {

using help::Code;
using help::Escape;

// A missing declaration gets words in italics, so it can't be taken for a declaration in code
// type.
std::string PlainCode(const std::optional<std::string>& text)
{
    return text ? Code(*text) : "<em>(no declaration)</em>";
}

std::string Ordinal(int n)
{
    // 11 to 13 take "th" whatever their last digit, also past a hundred: 21 gives "21st", but 111
    // gives "111th".
    const char* suffix = (n % 100 >= 11 && n % 100 <= 13) ? "th" : n % 10 == 1 ? "st" : n % 10 == 2 ? "nd" : n % 10 == 3 ? "rd" : "th";
    return std::to_string(n) + suffix;
}

// Addresses change between runs, so an unlabelled one is described in words and its number never
// reaches the page.
std::string Label(std::uintptr_t address, const std::map<std::uintptr_t, std::string>& routines)
{
    if (address == 0)
        return "none";
    const auto it = routines.find(address);
    return it != routines.end() ? it->second : "an address outside the module's routines";
}

// "R1 ×3, R3 ×10": how many entries of a list each routine serves, in label order.
std::string RoutineCounts(const std::vector<std::uintptr_t>& addresses,
                          const std::map<std::uintptr_t, std::string>& routines)
{
    // The number leads the key because text alone would put R10 before R2. Labels that don't start
    // with R, such as "ctor" and "none", get 0 and so come first.
    std::map<std::pair<std::size_t, std::string>, int> counts; // by label number, then text
    for (std::uintptr_t a : addresses) {
        const std::string label = Label(a, routines);
        const std::size_t number = label[0] == 'R' ? std::strtoul(label.c_str() + 1, nullptr, 10) : 0;
        ++counts[{number, label}];
    }
    std::string out;
    for (const auto& [key, n] : counts)
        out += (out.empty() ? "" : ", ") + key.second + " ×" + std::to_string(n);
    return out;
}

// Its place in the order, and its instance data.
std::string OrderAndData(const Module& module, const ClassRecord& c, std::size_t total)
{
    std::string p = "<li>Registered " + Ordinal(c.order) + " of " + std::to_string(total);
    if (c.superclass) {
        // FindClass gives null when the module has no such class; the order of registration then
        // goes unremarked.
        const ClassRecord* super = module.FindClass(*c.superclass);
        if (super != nullptr && super->order > c.order)
            p += ", before its superclass";
    }
    p += ".</li>\n";
    return p + "<li>Instance data: " + (c.data_size == 0 ? std::string("none") : std::to_string(c.data_size) + " bytes") +
           ".</li>\n";
}

// The flags most members carry, then the members that carry others.
std::string Flags(const ClassRecord& c)
{
    // Members and shared members are counted together, so one usual value stands for both lists.
    std::map<std::uint32_t, int> flag_counts;
    for (const auto* list : {&c.methods, &c.shared_methods})
        for (const MethodRecord& m : *list)
            ++flag_counts[m.flags];
    std::string p = "<li>Flags: " + Hex(c.class_flags) + " on the class";
    if (!flag_counts.empty()) {
        // max_element keeps the first of equal counts and the map is sorted by flags, so a tie
        // goes to the lowest value: two members with 0x1 and two with 0x4 make 0x1 the usual one.
        // The map must not be empty here, as the result is dereferenced.
        const std::uint32_t usual =
            std::max_element(flag_counts.begin(), flag_counts.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; })->first;
        // With a single distinct value the loop below adds nothing; otherwise "the other members"
        // refers to those the loop doesn't name.
        p += ", " + Hex(usual) + " (" + Escape(FlagWords(usual)) + ") on " +
             (flag_counts.size() == 1 ? "every member" : "the other members");
        for (const auto* list : {&c.methods, &c.shared_methods})
            for (const MethodRecord& m : *list)
                if (m.flags != usual)
                    p += ", " + Hex(m.flags) + " (" + Escape(FlagWords(m.flags)) + ") on " +
                         (list == &c.shared_methods ? "shared " : "") + PlainCode(m.declaration);
    }
    return p + ".</li>\n";
}

// The routines the host calls: the constructor and destructor, then each list's by label.
std::string Routines(const ClassRecord& c, const std::map<std::uintptr_t, std::string>& routines)
{
    const std::string constructor = Label(c.constructor, routines);
    const std::string destructor = Label(c.destructor, routines);
    // The labels are compared, not the addresses, so two different addresses outside the module's
    // routines also merge into one phrase.
    std::string p = "<li>Routines the host calls: " +
                    (constructor == destructor ? constructor + " as constructor and destructor"
                                               : constructor + " as constructor, " + destructor + " as destructor");
    // Members without a setter are left out of the setter count, whereas a member whose function
    // is 0 is still counted, as "none". A list with nothing to count adds no text, so a class may
    // end up with just "R1 as constructor and destructor; members R2 ×3".
    auto list_routines = [&](const char* what, const std::vector<MethodRecord>& list, bool setters) {
        std::vector<std::uintptr_t> addresses;
        for (const MethodRecord& m : list)
            if (!setters || m.setter != 0)
                addresses.push_back(setters ? m.setter : m.function);
        if (!addresses.empty())
            p += std::string("; ") + what + " " + RoutineCounts(addresses, routines);
    };
    list_routines("members", c.methods, false);
    list_routines("setters", c.methods, true);
    list_routines("shared members", c.shared_methods, false);
    list_routines("shared setters", c.shared_methods, true);
    return p + ".</li>\n";
}

// The attributes of the class and of each item, and how many properties it has.
std::string AttributesAndProperties(const ClassRecord& c)
{
    std::string attributes;
    // Each call appends to the same string, so the order of the calls below is the order on the
    // page: class, members, shared members, events, constants. An empty value is shown like a
    // missing one, by the name alone.
    auto note = [&](const std::optional<std::string>& where, const std::vector<AttributeRecord>& list) {
        for (const AttributeRecord& a : list)
            attributes += std::string(attributes.empty() ? "" : ", ") +
                          Code(a.name.value_or("(no name)") + (a.value && !a.value->empty() ? " = " + *a.value : "")) +
                          " on " + PlainCode(where);
    };
    note(c.name, c.attributes);
    for (const auto* list : {&c.methods, &c.shared_methods})
        for (const MethodRecord& m : *list)
            note(m.declaration, m.attributes);
    for (const EventRecord& e : c.events)
        note(e.declaration, e.attributes);
    for (const ConstantRecord& k : c.constants)
        note(k.declaration, k.attributes);
    // Without attributes the whole item is dropped, not shown as "none".
    std::string p = attributes.empty() ? std::string() : "<li>Attributes: " + attributes + ".</li>\n";
    // Both counts appear as soon as either list has an entry, so "2, and 0 shared" is possible.
    if (!c.properties.empty() || !c.shared_properties.empty())
        p += "<li>Properties: " + std::to_string(c.properties.size()) + ", and " +
             std::to_string(c.shared_properties.size()) + " shared; this reference does not describe them.</li>\n";
    return p;
}

} // namespace

// Each helper returns complete list items, so they can be reordered or added to freely; the last
// may return an empty string. The routines map should cover all classes of the module, or routines
// of its own would be described as outside it.
std::string Registration(const Module& module, const ClassRecord& c, std::size_t total,
                         const std::map<std::uintptr_t, std::string>& routines)
{
    return "<ul>\n" + OrderAndData(module, c, total) + Flags(c) + Routines(c, routines) + AttributesAndProperties(c) +
           "</ul>\n";
}

} // namespace plugin_host
