// The host model serving tests that link the module's code into their own program: it
// becomes the module's resolver, takes the module's diagnostic lines, and puts the module's
// state back to its load state before and after. Everything else is the model's
// (simhost/host_model.h): the store, the call log, misuse and the faults.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/records.h"
#include "model/host_model.h"

namespace plugin_host {
// How gtest shows what the model records.
void PrintTo(const Misuse& leak, std::ostream* out);
void PrintTo(const HostCall& call, std::ostream* out);
} // namespace plugin_host

namespace testhost {

using plugin_host::Entry;
using plugin_host::Native;

// A raise as the tests state it: the bytes and the label of Message (0 without one).
struct Raise {
    std::string className;
    std::optional<std::string> message;
    TextEncoding messageEncoding;
    std::int32_t errorNumber;

    bool operator==(const Raise&) const = default;
};
void PrintTo(const Raise& raise, std::ostream* out);

class TestHost : public plugin_host::HostModel {
public:
    TestHost();
    ~TestHost() override;

    std::vector<std::string> lines; // every diagnostic line the module wrote

    // The calls as CallTexts gives them, but without the bytes given to the two builders:
    // "REALBuildString(3)".
    std::vector<std::string> BriefCalls() const;
    int StringsMade() const { return Made(plugin_host::Entity::Kind::String); }

    std::vector<Raise> Raises() const;
    std::vector<ClassDefinition*> Registered() const; // the records, in the order received
    // What the module holds of string results it was given.
    std::string Bytes(HostString string) const;
    TextEncoding EncodingOf(HostString string) const;
    // Gives back a reference the module holds, as the module's caller would; not a host call.
    void Release(const void* handle);

    static plugin_host::Handle HandleOf(const void* p) { return reinterpret_cast<plugin_host::Handle>(p); }

private:
    TestHost* previous_;
    void (*previousHook_)(const char*);
};

// The resolver handed to the module: serves the active model.
void* Resolve(const char* name);

// Puts the module's globals, its entry-point cache and the allocation fault hooks back to
// their load state (no resolver).
void ResetModuleState();
// Empties the module's cache of host entry points, so that it asks the resolver again.
void ForgetHostEntries();

// A fresh host per test, installed as the module's resolver, and the module's state reset
// before and after.
class HostFixture : public ::testing::Test {
protected:
    TestHost host;

    void SetUp() override;
    void TearDown() override;
};

// "0x08000100": encodings as the host's codes are usually written.
std::string Hex(std::uint32_t value);

} // namespace testhost
