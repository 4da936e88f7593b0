// An in-process fake of the host for unit tests of the module's code: a resolver over the
// host's entry points, reference-counted strings and objects, exception instances, raises,
// arrays, class registration, a log of every look-up and call, and ways to make any entry
// point missing, give nothing, answer a given value or throw a native exception.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/records.h"

namespace fakehost {

// Native exceptions an entry point can be made to throw.
enum class Native {
    BadAlloc,
    RangeError,
    OutOfRange,
    OverflowError,
    UnderflowError,
    LengthError,
    InvalidArgument,
    LogicError,
    RuntimeError,
    BadCast,
    Derived, // DerivedError, a class of our own derived from std::exception
    Number,  // a thrown int
};

struct DerivedError : std::exception {
    const char* what() const noexcept override { return "derived failure from the fake host"; }
};

inline constexpr int kThrownNumber = 42;

// The what() text an exception of that kind carries when the fake host throws it ("" for a
// number, which has none).
std::string WhatOf(Native kind);
[[noreturn]] void ThrowNative(Native kind);
const char* NameOf(Native kind); // for test names and messages

struct String {
    int id;
    std::string bytes;
    TextEncoding encoding;
    int moduleRefs; // references the module was given and has not released
    int hostRefs;   // references the host keeps itself (a property holding it)
};

struct Object {
    int id;
    std::string className; // "Array" for arrays
    String* message;       // the Message property, or null
    std::int32_t errorNumber;
    int moduleRefs;
    int hostRefs; // held by a raise
    std::int32_t elementType; // arrays only
    std::int32_t upperBound;
};

struct Raise {
    std::string className;
    std::optional<std::string> message; // the bytes of Message; nullopt for none
    TextEncoding messageEncoding;       // 0 without a message
    std::int32_t errorNumber;

    bool operator==(const Raise&) const = default;
};
void PrintTo(const Raise& raise, std::ostream* out);

class FakeHost {
public:
    // The six exception classes the host can create.
    static const std::set<std::string> kExceptionClasses;

    // Becomes the host that FakeResolve serves and that receives the diagnostic lines, until
    // it goes out of scope and the one before it takes over again.
    FakeHost();
    ~FakeHost();
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    // --- what the host offers
    std::optional<double> version = 2019.0;      // REALGetRBVersion's answer; nullopt: absent
    std::set<std::string> missing;               // names the resolver answers null for
    std::set<std::string> creatable = kExceptionClasses; // classes PluginNewInstance makes

    // The entry point gives 0 or false, or does nothing, on every call.
    void GiveZero(const std::string& entry);
    // The entry point throws on every call (onCall 0) or only on its onCall-th call from now.
    void Throw(const std::string& entry, Native kind, int onCall = 0);
    // A property setter answers this instead of 1 (only its low 8 bits count to the module).
    void SetterAnswer(const std::string& entry, std::int32_t answer);
    // The resolver answers null the first time the name is asked, the address later.
    void NullOnFirstLookup(const std::string& entry);

    // --- what happened
    std::vector<std::string> log;   // "lookup NAME" and "NAME(arguments)", in order
    std::vector<std::string> lines; // every diagnostic line the module wrote
    std::vector<std::string> misuse; // unknown handles, releases of references not held
    std::vector<ClassDefinition*> registered;
    std::vector<std::int32_t> pluginVersions;

    std::vector<std::string> Lookups() const; // the names asked, in order
    std::vector<std::string> Calls() const;   // the calls with their arguments, in order
    std::vector<std::string> CallNames() const;
    int LookupsOf(const std::string& name) const;
    int CallsOf(const std::string& name) const;

    std::vector<Raise> Raises() const;
    // Strings and objects the module still holds a reference to, one line each.
    std::vector<std::string> Leaks() const;

    const String* Find(HostString string) const;
    const Object* Find(HostObject object) const;
    const String& StringNumbered(int id) const; // s1 is the first string made
    std::string Bytes(HostString string) const;
    TextEncoding EncodingOf(HostString string) const;
    int StringsMade() const { return static_cast<int>(strings_.size()); }

    // A string made by the host itself, as if it came from user code; the module gets one
    // reference that it must release.
    HostString MakeString(const std::string& bytes, TextEncoding encoding);
    // The host takes over the module's reference (a routine's result passed back to it).
    void TakeOver(HostObject object);

    // --- internals of the entry points, public for the functions that serve them
    static FakeHost* current;
    void* Resolve(const char* name);
    bool Enter(const std::string& entry, const std::string& arguments); // false: give zero
    std::int32_t SetterResult(const std::string& entry, std::int32_t normal) const;
    String* StringOf(HostString string, const char* use);
    Object* ObjectOf(HostObject object, const char* use);
    HostString NewString(std::string bytes, TextEncoding encoding);
    HostObject NewObject(const std::string& className);
    void ReleaseString(String* string, bool module);
    void ReleaseObject(Object* object, bool module);
    std::string Name(HostString string) const;
    std::string Name(HostObject object) const;
    void NoteRaise(Object* object) { raised_.push_back(object); }

private:
    struct Behaviour {
        bool giveZero = false;
        std::optional<Native> raise;
        int onCall = 0;
        int calls = 0;
        std::optional<std::int32_t> setterAnswer;
        bool nullOnFirstLookup = false;
        bool looked = false;
    };
    FakeHost* previous_;
    void (*previousHook_)(const char*);
    std::map<std::string, Behaviour> behaviour_;
    std::vector<std::unique_ptr<String>> strings_;
    std::vector<std::unique_ptr<Object>> objects_;
    std::vector<Object*> raised_;
};

// The resolver handed to the module: serves FakeHost::current.
void* FakeResolve(const char* name);

// Puts the module's globals, its entry-point cache and the allocation fault hooks back to
// their load state (no resolver).
void ResetModuleState();

// A fresh fake host per test, installed as the module's resolver, and the module's state
// reset before and after.
class HostFixture : public ::testing::Test {
protected:
    FakeHost host;

    void SetUp() override;
    void TearDown() override;
};

// "0x08000100": encodings as the host's codes are usually written.
std::string Hex(std::uint32_t value);

} // namespace fakehost
