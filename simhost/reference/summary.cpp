/*
 * Gives reports their routine labels and totals from the registered classes. Labelling takes two
 * passes, because a routine counts as "ctor" only once every use of it has been seen. The totals
 * come from the sizes of the class lists, except constructors, which are counted from the parsed
 * members.
 */
#include "summary.h"

#include <string_view>

namespace plugin_host {

std::map<std::uintptr_t, std::string> RoutineLabels(const std::vector<ClassRecord>& classes)
{
    // First every routine in order of appearance, and whether anything but a constructor uses it.
    std::vector<std::uintptr_t> order;
    std::map<std::uintptr_t, bool> constructors_only;
    auto use = [&](std::uintptr_t a, bool constructor) {
        // These two values get no label and use up no number.
        if (a == 0 || a == ~std::uintptr_t{0})
            return;
        // emplace leaves an existing entry alone; the AND below then makes a single other use
        // final.
        auto [it, added] = constructors_only.emplace(a, constructor);
        if (added)
            order.push_back(a);
        else
            it->second = it->second && constructor;
    };
    auto is_constructor = [](const std::optional<std::string>& declaration) {
        const std::string_view d = declaration ? std::string_view(*declaration) : std::string_view();
        // The character after the 11 letters must be a parenthesis, so "ConstructorCount" doesn't
        // match.
        return d.substr(0, 11) == "Constructor" && (d.size() == 11 || d[11] == '(');
    };
    for (const ClassRecord& c : classes) {
        use(c.constructor, false);
        use(c.destructor, false);
        for (const auto* list : {&c.methods, &c.shared_methods})
            for (const MethodRecord& m : *list) {
                use(m.function, is_constructor(m.declaration));
                use(m.setter, false);
            }
        for (const auto* list : {&c.properties, &c.shared_properties})
            for (const PropertyRecord& p : *list) {
                use(p.getter, false);
                use(p.setter, false);
            }
    }
    std::map<std::uintptr_t, std::string> labels;
    std::size_t numbered = 0;
    // The counter moves only for numbered routines: a shared routine, a "ctor" and another routine
    // become R1, ctor, R2.
    for (std::uintptr_t a : order)
        labels[a] = constructors_only[a] ? "ctor" : "R" + std::to_string(++numbered);
    return labels;
}

Totals Count(const Module& module)
{
    Totals t;
    for (const ClassRecord& c : module.classes()) {
        ++t.classes;
        t.members += static_cast<int>(c.methods.size());
        t.shared_members += static_cast<int>(c.shared_methods.size());
        t.events += static_cast<int>(c.events.size());
        t.constants += static_cast<int>(c.constants.size());
        t.properties += static_cast<int>(c.properties.size());
        t.shared_properties += static_cast<int>(c.shared_properties.size());
    }
    // Members with a recorded problem are left out here, though the member totals above include
    // them.
    for (const Member& m : module.members())
        if (!m.shared && m.problem.empty() && m.parsed.name == "Constructor")
            ++t.constructors;
    return t;
}

} // namespace plugin_host
