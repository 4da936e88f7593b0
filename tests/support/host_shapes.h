// Hosts that lack entry points, that give nothing, or whose setters refuse: the shapes that
// the catalogue's routines and the string builder are run against, and their fixture.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_host.h"

namespace host_shapes {

using testhost::Entry;
using testhost::TestHost;
using plugin_host::EntryName;
using testhost::HostFixture;

// A host with some of its entry points missing, some that give 0 (no string, no instance, no
// array, a setter that does nothing), and setters that answer a given value.
struct HostShape {
    std::string name;
    std::set<Entry> missing;
    std::set<Entry> zero;
    std::optional<std::int32_t> setterAnswer; // both setters set the property and answer this
    std::set<std::string> creatable = AllExceptionClasses();

    static std::set<std::string> AllExceptionClasses()
    {
        const std::vector<std::string>& all = TestHost::ExceptionClasses();
        return std::set<std::string>(all.begin(), all.end());
    }

    bool Has(Entry entry) const { return missing.count(entry) == 0; }
    bool Gives(Entry entry) const { return Has(entry) && zero.count(entry) == 0; }

    void Apply(TestHost& host) const
    {
        for (Entry entry : missing)
            host.Lack(entry);
        for (Entry entry : zero)
            host.GiveZero(entry);
        if (setterAnswer)
            for (Entry setter : {Entry::REALSetPropValueString, Entry::REALSetPropValueInteger, Entry::REALSetPropValueInt})
                host.SetterAnswer(setter, *setterAnswer);
        for (const std::string& c : TestHost::ExceptionClasses())
            if (creatable.count(c) == 0)
                host.settings.refuse_classes.insert(c);
    }
};

// Every host of these tests: each entry point missing alone and all missing, each function
// that makes something giving 0, setters that refuse, classes that cannot be made.
inline std::vector<HostShape> Shapes()
{
    std::vector<HostShape> shapes = {{"a complete host"}};
    const std::vector<Entry>& every = plugin_host::AllEntries();
    for (Entry entry : every)
        shapes.push_back({std::string("without ") + EntryName(entry), {entry}});
    shapes.push_back({"without any entry point", std::set<Entry>(every.begin(), every.end())});
    for (Entry entry : {Entry::REALBuildString, Entry::REALBuildStringWithEncoding, Entry::REALConvertString,
                        Entry::PluginNewInstance, Entry::RuntimeArrayCreateSingleDimBoundedArray,
                        Entry::REALSetPropValueString, Entry::REALSetPropValueInteger})
        shapes.push_back({std::string(EntryName(entry)) + " giving 0", {}, {entry}});
    for (std::int32_t answer : {0, 256, -1})
        shapes.push_back({"setters answering " + std::to_string(answer), {}, {}, answer});
    shapes.push_back({"no integer setter under either name", {Entry::REALSetPropValueInteger, Entry::REALSetPropValueInt}});
    HostShape fallbackOnly{"only RuntimeException can be made"};
    fallbackOnly.creatable = {"RuntimeException"};
    shapes.push_back(fallbackOnly);
    HostShape none{"no exception class can be made"};
    none.creatable = {};
    shapes.push_back(none);
    return shapes;
}

class HostFaultsTest : public HostFixture {
protected:
    // A host of that shape, its entry points not yet looked up.
    void Fresh(TestHost& host, const HostShape& shape)
    {
        testhost::ForgetHostEntries();
        shape.Apply(host);
    }
};

// References the module still holds: of strings ('s'), or of objects and arrays.
inline int LeaksOfKind(const TestHost& host, bool strings)
{
    int n = 0;
    for (const plugin_host::Misuse& leak : host.Leaks())
        n += (leak.handle.front() == 's') == strings;
    return n;
}

} // namespace host_shapes
