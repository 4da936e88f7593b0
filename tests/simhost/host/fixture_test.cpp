// The host over fixture modules of its own: loading, start-up in both layouts, the call log,
// calling every kind of result, arguments, references, exceptions, lines and conversions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "host/plugin_host.h"
#include "support/run_program.h"
#include "support/started.h"

using namespace plugin_host;
using loaded_module::HostVersion;
using loaded_module::Started;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Renders the call log as plain strings so that a whole sequence can be compared with one matcher.
// A look-up gets a leading "?" and a call keeps its bare name, so looking up X and then calling it
// gives "?X", "X".
std::vector<std::string> Names(const std::vector<HostCall>& calls)
{
    std::vector<std::string> names;
    for (const HostCall& c : calls)
        names.push_back((c.kind == HostCall::Kind::Lookup ? "?" : "") + c.name);
    return names;
}

// A look-up as Names shows it.
std::string Looked(Entry entry)
{
    return "?" + std::string(EntryName(entry));
}

// The first nine of the module's 25 members, in registration order. Both layout tests compare them
// by index, and the checks on methods[1], [2] and [3] rely on count, marker and ratio standing at
// those places, so a new entry in the middle shifts them.
const std::vector<std::string> kTinyMembers = {
    "Constructor", "count as integer", "marker as integer", "ratio as double", "half as single",
    "flag as boolean", "big as UInt64", "name as string", "items as TinyZRQ()",
};

// Started with default settings, the module registers as version 13 and its class record is read
// in the current layout. The checks go from the call log to the class, then to each of its lists,
// and compare the sizes for both pointer widths.
TEST(HostFixtureStartup, CurrentLayoutIsReadFieldByField)
{
    auto module = Started(TINY_MODULE);
    const Startup& s = module->startup();
    // Each entry is looked up just before it is called, so look-ups stand at even indexes and
    // calls at odd ones. That is why the arguments are read from calls[3] and calls[5] below.
    EXPECT_THAT(Names(s.calls), ElementsAre(Looked(Entry::REALGetRBVersion), EntryName(Entry::REALGetRBVersion), Looked(Entry::RegisterPluginVersion),
                                            EntryName(Entry::RegisterPluginVersion), Looked(Entry::PluginRegisterClass), EntryName(Entry::PluginRegisterClass)));
    EXPECT_EQ(s.calls[3].args, std::vector<std::string>{"13"});
    EXPECT_EQ(s.calls[5].args, std::vector<std::string>{"\"TinyZRQ\""});
    ASSERT_EQ(s.plugin_version, 13);
    EXPECT_TRUE(s.lines.empty());
    EXPECT_TRUE(s.leaks.empty());
    // ASSERT rather than EXPECT, because classes[0] would otherwise be read from an empty vector.
    // The size checks before the other indexed reads do the same job.
    ASSERT_EQ(s.classes.size(), 1u);

    const ClassRecord& c = s.classes[0];
    EXPECT_EQ(c.layout, Layout::Current);
    // Both sizes are 29 pointer-wide words: 29 * 4 = 116 and 29 * 8 = 232.
    EXPECT_EQ(c.record_size, sizeof(void*) == 4 ? 116u : 232u);
    EXPECT_EQ(c.name, "TinyZRQ");
    EXPECT_FALSE(c.superclass);
    EXPECT_EQ(c.data_size, 12u);
    EXPECT_EQ(c.class_flags, 0x4u);
    EXPECT_NE(c.constructor, 0u);
    EXPECT_NE(c.destructor, 0u);
    EXPECT_TRUE(c.problems.empty()) << c.problems.front();
    ASSERT_EQ(c.methods.size(), 25u);
    // Only the first nine declarations are compared. The count of 25 asserted above keeps the
    // index in range.
    for (std::size_t i = 0; i < kTinyMembers.size(); ++i)
        EXPECT_EQ(c.methods[i].declaration, kTinyMembers[i]);
    EXPECT_EQ(c.methods[0].flags, 0x84u);
    // count has a setter and marker has none, so a reader that took a neighbouring word for the
    // setter would fail one of the two checks.
    EXPECT_NE(c.methods[1].setter, 0u);
    EXPECT_EQ(c.methods[2].setter, 0u);
    ASSERT_EQ(c.methods[3].attributes.size(), 1u);
    EXPECT_EQ(c.methods[3].attributes[0].name, "Hidden");
    EXPECT_EQ(c.methods[3].attributes[0].value, "");
    ASSERT_EQ(c.attributes.size(), 1u);
    EXPECT_EQ(c.attributes[0].name, "Hidden");
    ASSERT_EQ(c.events.size(), 1u);
    EXPECT_EQ(c.events[0].declaration, "Changed(value as integer, byref cancel as boolean)");
    ASSERT_EQ(c.constants.size(), 2u);
    EXPECT_EQ(c.constants[1].declaration, "kName = \"tiny\"");
    ASSERT_EQ(c.properties.size(), 1u);
    EXPECT_EQ(c.properties[0].name, "size");
    EXPECT_EQ(c.properties[0].type, "integer");
    // The getter field has all its bits set instead of holding an address. The offset checked
    // next, 4, lies within the 12 bytes of instance data.
    EXPECT_EQ(c.properties[0].getter, ~std::uintptr_t{0});
    EXPECT_EQ(c.properties[0].variable_offset, 4);
    ASSERT_EQ(c.shared_methods.size(), 2u);
    EXPECT_EQ(c.shared_methods[0].declaration, "make as TinyZRQ");
    EXPECT_EQ(c.fields.at("methodCount"), 25u);
    EXPECT_EQ(c.fields.at("enumCount"), 0u);
    // A current member record is six words: 6 * 4 = 24 or 6 * 8 = 48. The legacy one, checked in
    // the next test, is four.
    EXPECT_EQ(c.lists.at("methodList").stride, sizeof(void*) == 4 ? 24u : 48u);
}

// The same module file must describe the same class through the shorter legacy records.
// Declarations, offsets and counts match the test above, while attributes, which the legacy
// records do not carry, come out empty.
TEST(HostFixtureStartup, OldHostsGetTheLegacyLayout)
{
    // Two hosts lead to the legacy layout: one that reports version 2011.5 and one that has no
    // version to report. In both cases the module registers as version 9.
    for (const std::optional<double> version : {std::optional<double>(2011.5), std::optional<double>()}) {
        auto module = Started(TINY_MODULE, HostVersion(version));
        const Startup& s = module->startup();
        EXPECT_EQ(s.plugin_version, 9);
        if (!version) {
            // The first entry in the log is the look-up of REALGetRBVersion, so "null" is what the
            // look-up returned and not a version number.
            EXPECT_EQ(s.calls[0].result, "null") << "a host without a version answers null";
        }
        ASSERT_EQ(s.classes.size(), 1u);
        const ClassRecord& c = s.classes[0];
        EXPECT_EQ(c.layout, Layout::Legacy);
        // 25 words, 100 or 200 bytes, against 29 in the current layout.
        EXPECT_EQ(c.record_size, sizeof(void*) == 4 ? 100u : 200u);
        EXPECT_TRUE(c.problems.empty());
        ASSERT_EQ(c.methods.size(), 25u);
        // The stride is four words here instead of six, so a wrong step would misread every member
        // after the first.
        for (std::size_t i = 0; i < kTinyMembers.size(); ++i)
            EXPECT_EQ(c.methods[i].declaration, kTinyMembers[i]) << "stepping through legacy records";
        // ratio carries the attribute Hidden in the current layout. Here the list must be empty,
        // not filled from whatever bytes follow the shorter record.
        EXPECT_TRUE(c.methods[3].attributes.empty());
        EXPECT_TRUE(c.attributes.empty());
        EXPECT_EQ(c.events.at(0).declaration, "Changed(value as integer, byref cancel as boolean)");
        EXPECT_EQ(c.constants.at(1).declaration, "kName = \"tiny\"");
        EXPECT_EQ(c.properties.at(0).variable_offset, 4);
        EXPECT_EQ(c.shared_methods.at(1).declaration, "destroyed as integer");
        // Four words for each member: 4 * 4 = 16 or 4 * 8 = 32.
        EXPECT_EQ(c.lists.at("methodList").stride, sizeof(void*) == 4 ? 16u : 32u);
        EXPECT_EQ(c.fields.count("delegateList"), 0u) << "the legacy record ends before the delegates";
#if defined(_WIN32)
        // Legacy members of 4 words and events of 2, each word a pointer wide.
        EXPECT_EQ(c.lists.at("methodList").block_size, 25u * 4u * sizeof(void*));
        // The class has one event, and its legacy record is two words, so the block is 8 or 16
        // bytes.
        EXPECT_EQ(c.lists.at("eventList").block_size, 2u * sizeof(void*));
#endif
    }
}

// Covers a module that is given no resolver at all, and one whose resolver answers null for the
// registration entries. Neither may bring the host down, and both end with no classes.
TEST(HostFixtureStartup, NullResolverAndMissingRegistration)
{
    // Loaded directly and not through Started, because the test has to choose the resolver for the
    // first start itself.
    auto module = Module::Load(TINY_MODULE);
    const Startup& s = module->Start(Resolver::Null);
    EXPECT_TRUE(s.null_resolver);
    EXPECT_TRUE(s.calls.empty());
    EXPECT_TRUE(s.classes.empty());
    // The null start above counts as the one allowed start even though it registered nothing.
    EXPECT_THROW(module->Start(), HostError) << "start-up runs once";

    Settings lacking;
    // With these names lacking, their look-ups still appear in the log but no call follows them,
    // so the expected list has two look-ups at the end. plugin_version stays empty, which differs
    // from holding 0.
    lacking.lack = {EntryName(Entry::PluginRegisterClass), EntryName(Entry::RegisterPluginVersion)};
    auto other = Started(TINY_MODULE, lacking);
    EXPECT_THAT(Names(other->startup().calls),
                ElementsAre(Looked(Entry::REALGetRBVersion), EntryName(Entry::REALGetRBVersion), Looked(Entry::RegisterPluginVersion), Looked(Entry::PluginRegisterClass)));
    EXPECT_FALSE(other->startup().plugin_version);
    EXPECT_TRUE(other->classes().empty());
}

// The system loader hands back the module already in memory when the same file is opened again,
// and the static counter would then go on from its old value. The second module would answer 3
// instead of 1.
TEST(HostFixtureLoad, EachLoadStartsFromAFreshCopy)
{
    auto first = Started(TINY_MODULE);
    auto second = Started(TINY_MODULE); // the same file, loaded while the first is still loaded
    EXPECT_EQ(first->Call("TinyZRQ", "counter as integer").bits, 1u);
    EXPECT_EQ(first->Call("TinyZRQ", "counter as integer").bits, 2u);
    EXPECT_EQ(second->Call("TinyZRQ", "counter as integer").bits, 1u) << "static data shared between loads";
    // The first module is unloaded while the second stays loaded, so the third load also has to
    // get fresh static data with another copy still present.
    first.reset();
    EXPECT_EQ(Started(TINY_MODULE)->Call("TinyZRQ", "counter as integer").bits, 1u);
}

// Builds damaged and foreign files from the fixture's own bytes, then expects every path in the
// table to be refused with a LoadError whose one-line message starts with the path.
TEST(HostFixtureLoad, FilesThatAreNoModuleAreRefusedInOneLine)
{
    const std::string dir = FreshFolder("load");
    const std::string tiny = ReadFile(TINY_MODULE);
    // The header reads below end at byte 0x3C + 4 = 64 at the latest when the offset is fixed, so
    // this size keeps them inside the file.
    ASSERT_GT(tiny.size(), 64u);
    // The same module with its header claiming the other bitness, and claiming a processor of
    // the same bitness that this host is not (x86 <-> ARM).
    const bool wide = sizeof(void*) == 8;
    std::string other = tiny;
    std::string processor = tiny;
    // The first bytes of the module decide which header is patched, not the platform of the build:
    // "MZ" means PE, and anything else is handled as ELF.
    if (tiny.compare(0, 2, "MZ") == 0) {
        std::uint32_t pe;
        // The four bytes at 0x3C give the offset of the PE signature. The signature takes four
        // bytes and the two-byte machine field follows it, hence pe + 4. memcpy is used because
        // these offsets need not be aligned for direct access.
        std::memcpy(&pe, tiny.data() + 0x3C, 4);
        std::uint16_t machine;
        std::memcpy(&machine, tiny.data() + pe + 4, 2);
        const std::uint16_t other_bits = wide ? 0x14C : 0x8664;
        // Swaps the processor within one bitness: 0x8664 with 0xAA64, and 0x14C with 0x1C4. The
        // bitness check therefore passes and the processor check has to do the refusing.
        const std::uint16_t other_processor = machine == 0x8664 ? 0xAA64 : machine == 0xAA64 ? 0x8664 : machine == 0x14C ? 0x1C4 : 0x14C;
        std::memcpy(other.data() + pe + 4, &other_bits, 2);
        std::memcpy(processor.data() + pe + 4, &other_processor, 2);
    } else {
        // Byte 4 of an ELF header is its class, 1 for 32-bit and 2 for 64-bit, so a 64-bit host
        // gets a file that claims 1.
        other[4] = wide ? 1 : 2;
        std::uint16_t machine;
        std::memcpy(&machine, tiny.data() + 18, 2);
        // The ELF machine field at offset 18 is swapped in the same way, 62 with 183 and 3 with
        // 40, so that the class byte stays right for this host.
        const std::uint16_t other_processor = machine == 62 ? 183 : machine == 183 ? 62 : machine == 3 ? 40 : 3;
        std::memcpy(processor.data() + 18, &other_processor, 2);
    }
    const std::string extension = std::filesystem::path(TINY_MODULE).extension().string();
    WriteFile(dir + "/other_bits" + extension, other);
    WriteFile(dir + "/other_processor" + extension, processor);
    // A file of the other platform's format. A host on aarch64 Linux loads both formats (it
    // maps Windows arm64 DLLs itself): for it, a DLL for x86-64.
    std::string foreign(512, '\0');
#if defined(_WIN32)
    // The literal is split after \x7F because a hex escape takes every hex digit that follows, and
    // the E of ELF is one.
    std::memcpy(foreign.data(), "\x7F" "ELF\x01\x01\x01", 7);
#elif defined(__aarch64__)
    std::memcpy(foreign.data(), "MZ", 2);
    // The buffer is filled with zeros, so this one byte makes the little-endian offset 0x00000040,
    // where the signature is written next.
    foreign[0x3C] = 0x40;
    std::memcpy(foreign.data() + 0x40, "PE\0\0\x64\x86", 6);
#else
    std::memcpy(foreign.data(), "MZ", 2);
    foreign[0x3C] = 0x40;
    // The length is given as 6 because the literal contains zero bytes. The last two bytes, 4C 01,
    // are 0x14C in little-endian order.
    std::memcpy(foreign.data() + 0x40, "PE\0\0\x4C\x01", 6);
#endif
    WriteFile(dir + "/foreign.bin", foreign);
    WriteFile(dir + "/empty.dll", "");

    // Pairs a path with a part of the message expected for it. For the swapped processor only "a
    // module for " is given, since the rest depends on the processor the fixture was built for.
    const std::pair<std::string, std::string> cases[] = {
        {dir + "/missing.dll", "no such file"},
        {NOT_A_MODULE, "not a module"},
        {dir + "/empty.dll", "not a module"},
        {dir, "not a regular file (a folder)"},
        {NO_MAIN_MODULE, "no export REALPluginMain"},
        {dir + "/other_bits" + extension,
         wide ? "a 32-bit module; this host is 64-bit" : "a 64-bit module; this host is 32-bit"},
        {dir + "/other_processor" + extension, "a module for "},
#if defined(_WIN32)
        {dir + "/foreign.bin", "a Linux shared library"},
#elif defined(__aarch64__)
        {dir + "/foreign.bin", "a module for another processor (PE machine 0x8664)"},
#else
        {dir + "/foreign.bin", "a Windows DLL"},
#endif
    };
    for (const auto& [path, message] : cases) {
        try {
            // A load that succeeds goes on to ADD_FAILURE, which records the failure and lets the
            // remaining paths run. An exception of a type other than LoadError is not caught here
            // and fails the whole test.
            Module::Load(path);
            ADD_FAILURE() << path << " loaded";
        } catch (const LoadError& e) {
            const std::string what = e.what();
            EXPECT_THAT(what, HasSubstr(message)) << path;
            EXPECT_EQ(what.find('\n'), std::string::npos) << what;
            // rfind with position 0 can match only at the start of the string, so this is a
            // starts-with test.
            EXPECT_EQ(what.rfind(path, 0), 0u) << "the message names the file: " << what;
        }
    }
}

TEST(HostFixtureLoad, UnixPathsWorkUnderWine)
{
    const std::string unix_path = TINY_MODULE;
    ASSERT_EQ(unix_path.front(), '/') << "the build gives Unix paths";
    const std::string native = NativePath(unix_path);
#if defined(_WIN32)
    // Skips the drive letter, which may vary, and checks only the colon and backslash after it.
    EXPECT_EQ(native.substr(1, 2), ":\\") << native;
    EXPECT_EQ(Started(native.c_str())->classes().size(), 1u);
#else
    EXPECT_EQ(native, unix_path);
#endif
    EXPECT_EQ(Started(unix_path.c_str())->classes().size(), 1u);
}

TEST(HostFixtureCalls, EachResultIsReadAsTheKindOfItsType)
{
    auto module = Started(TINY_MODULE);
    CallResult r = module->Call("TinyZRQ", "ratio as double");
    EXPECT_EQ(r.real, 0.25);
    EXPECT_EQ(r.text, "0.25");
    r = module->Call("TinyZRQ", "half as single");
    EXPECT_EQ(r.real, 1.5);
    r = module->Call("TinyZRQ", "flag as boolean");
    EXPECT_EQ(r.bits, 1u) << "only the low byte of a boolean counts";
    EXPECT_EQ(r.text, "true");
    r = module->Call("TinyZRQ", "big as UInt64");
    EXPECT_EQ(r.bits, 0x0123456789ABCDEFull);
    EXPECT_EQ(r.text, "81985529216486895");
    r = module->Call("TinyZRQ", "name as string");
    ASSERT_TRUE(r.string);
    EXPECT_EQ(r.string->bytes, "tiny");
    EXPECT_EQ(r.string->encoding, kEncodingUTF8);
    EXPECT_EQ(r.text, "\"tiny\"");
    EXPECT_TRUE(r.leaks.empty()) << "a string result passes to the host";
    r = module->Call("TinyZRQ", "items");
    EXPECT_EQ(r.array_upper_bound, 2);
    EXPECT_EQ(r.text, "an array of 3 elements (upper bound 2)");
    EXPECT_TRUE(r.leaks.empty());
    r = module->Call("TinyZRQ", "make", {}, MemberList::Shared);
    EXPECT_TRUE(r.shared);
    EXPECT_NE(r.handle, 0u);
    EXPECT_TRUE(r.leaks.empty());
}

TEST(HostFixtureCalls, ArgumentsArriveWhereTheCalleeLooks)
{
    auto module = Started(TINY_MODULE);
    const Handle text = module->NewString("g");
    CallOptions options;
    options.arguments = {Value::Int(1), Value::Int(2), Value::Int(3), Value::Real(0.5), Value::Real(0.25),
                         Value::Bool(true), Value::Of(text)};
    // Each argument adds a term of its own size: 1, 2 and 3 count 1, 10 and 100 times, 0.5 counts
    // 1000 times and 0.25 counts 10000 times. The total is 1103321, and swapped or lost arguments
    // change it.
    EXPECT_EQ(module->Call("TinyZRQ", "sum", options).real, 1 + 20 + 300 + 500 + 2500 + 100000 + 1000000);
    // Drops the string, so its term of 1000000 goes and 103321 remains.
    options.arguments.resize(6);
    EXPECT_EQ(module->Call("TinyZRQ", "sum", options).real, 103321.0) << "a missing argument is neutral: nil";

    // Seven integers and nine doubles are more than the six integer and eight floating-point
    // registers of the System V x86-64 convention, so there arguments of both kinds also travel on
    // the stack.
    CallOptions many;
    for (int i = 1; i <= 7; ++i)
        many.arguments.push_back(Value::Int(i));
    for (int i = 1; i <= 9; ++i)
        many.arguments.push_back(Value::Real(i * 0.5));
    // 1*1 + 2*2 + ... + 7*7 = 140; 0.5 + ... + 4.0 = 18; the last double, 4.5, weighs 100.
    EXPECT_EQ(module->Call("TinyZRQ", "many", many).real, 140 + 18 + 450.0);

    CallOptions mixed;
    // An integer stands between the doubles, so its place in the argument list differs from its
    // place among the integers. The terms add up to 9374.
    mixed.arguments = {Value::Real(1.5), Value::Real(2.25), Value::Real(3.5), Value::Int(4), Value::Real(0.5)};
    EXPECT_EQ(module->Call("TinyZRQ", "mixed", mixed).real, 1.5 + 22.5 + 350 + 4000 + 5000.0);
}

TEST(HostFixtureCalls, InstancesAreLaidOutByTheHost)
{
    auto module = Started(TINY_MODULE);
    EXPECT_EQ(module->Call("TinyZRQ", "marker as integer").bits, 0xC0FFEEu) << "the class constructor ran first";
    const std::uint64_t destroyed = module->Call("TinyZRQ", "destroyed", {}, MemberList::Shared).bits;
    EXPECT_EQ(module->Call("TinyZRQ", "destroyed", {}, MemberList::Shared).bits, destroyed)
        << "a shared member gets no instance";
    module->Call("TinyZRQ", "ratio as double");
    EXPECT_EQ(module->Call("TinyZRQ", "destroyed", {}, MemberList::Shared).bits, destroyed + 1)
        << "the instance of an instance member is destroyed after the call";

    // The host's Integer is a machine word: all of it is the result.
    EXPECT_EQ(module->Call("TinyZRQ", "wide as integer").text, sizeof(void*) == 8 ? "4886718345" : "-7");
    // And every integer it is given is a word: one whose upper half is set is misuse.
    const CallResult wide = module->Call("TinyZRQ", "wideBound");
    if (sizeof(void*) == 8) {
        ASSERT_EQ(wide.leaks.size(), 1u);
        EXPECT_EQ(wide.leaks[0].kind, Misuse::Kind::WideInteger);
        EXPECT_EQ(wide.leaks[0].description,
                  "RuntimeArrayCreateSingleDimBoundedArray: the upper bound 4294967298 is beyond 32 bits");
    } else {
        EXPECT_TRUE(wide.leaks.empty());
    }

    EXPECT_TRUE(module->Call("TinyZRQ", "Constructor").exceptions.empty());
    const CallResult again = module->Call("TinyZRQ", "Constructor", {.first_word = 5});
    ASSERT_EQ(again.exceptions.size(), 1u);
    EXPECT_EQ(again.exceptions[0].class_name, "UnsupportedOperationException");

    const Handle instance = module->NewInstance("TinyZRQ");
    CallOptions set{.instance = instance};
    set.assign = Value::Int(42);
    const CallResult assigned = module->Call("TinyZRQ", "count as integer", set);
    EXPECT_TRUE(assigned.assignment);
    EXPECT_EQ(module->Call("TinyZRQ", "count as integer", {.instance = instance}).bits, 42u)
        << "the setter received (instance, value)";
    module->SetFirstWord(instance, 1);
    EXPECT_EQ(module->Call("TinyZRQ", "Constructor", {.instance = instance}).exceptions.size(), 1u);
    module->ReleaseInstance(instance);
    EXPECT_THROW(module->Call("TinyZRQ", "count as integer", {.instance = instance}), HostError);
    EXPECT_THROW(module->Call("TinyZRQ", "ratio as double", {.assign = Value::Real(1)}), HostError)
        << "a member without a setter cannot be assigned";
}

TEST(HostFixtureCalls, ReferencesTheModuleKeepsOrGivesBackTwice)
{
    auto module = Started(TINY_MODULE);
    const CallResult leak = module->Call("TinyZRQ", "leak");
    ASSERT_EQ(leak.leaks.size(), 1u);
    EXPECT_EQ(leak.leaks[0].kind, Misuse::Kind::Unreleased);
    EXPECT_EQ(leak.leaks[0].count, 1);
    EXPECT_THAT(leak.leaks[0].description, HasSubstr("\"leaked\" (UTF-8)"));

    const CallResult twice = module->Call("TinyZRQ", "overRelease");
    ASSERT_EQ(twice.leaks.size(), 1u);
    EXPECT_EQ(twice.leaks[0].kind, Misuse::Kind::OverReleased);

    EXPECT_TRUE(module->Call("TinyZRQ", "leak").leaks.size() == 1) << "each call reports its own leaks only";
    EXPECT_TRUE(module->Call("TinyZRQ", "ratio as double").leaks.empty());
}

TEST(HostFixtureCalls, ExceptionsAreRecordedWithTheirProperties)
{
    auto module = Started(TINY_MODULE);
    const CallResult r = module->Call("TinyZRQ", "raiseNil");
    ASSERT_EQ(r.exceptions.size(), 1u);
    EXPECT_EQ(r.exceptions[0].class_name, "NilObjectException");
    ASSERT_TRUE(r.exceptions[0].message);
    EXPECT_EQ(r.exceptions[0].message->bytes, "nil here");
    EXPECT_EQ(r.exceptions[0].message->encoding, kEncodingUTF8);
    EXPECT_EQ(r.exceptions[0].error_number, 7);
    EXPECT_TRUE(r.leaks.empty()) << "the pending exception holds the instance and its message";
    // IsSupersetOf ignores order and extra calls, so the test names the entries that must be used
    // without fixing the full sequence.
    EXPECT_THAT(Names(r.calls), ::testing::IsSupersetOf({EntryName(Entry::REALBuildString), EntryName(Entry::REALSetStringEncoding), EntryName(Entry::PluginNewInstance),
                                                         EntryName(Entry::REALSetPropValueString), EntryName(Entry::REALSetPropValueInteger),
                                                         EntryName(Entry::RuntimeRaiseException), EntryName(Entry::REALUnlockObject), EntryName(Entry::REALUnlockString)}));

    Settings refusing;
    // The class name is given in lower case on purpose: it must still match NilObjectException.
    // With the class refused, no exception is recorded.
    refusing.refuse_classes = {"nilobjectexception"};
    EXPECT_TRUE(Started(TINY_MODULE, refusing)->Call("TinyZRQ", "raiseNil").exceptions.empty());
}

TEST(HostFixtureCalls, DiagnosticLinesArriveOneByOne)
{
    auto module = Started(TINY_MODULE);
    EXPECT_THAT(module->Call("TinyZRQ", "say").lines, ElementsAre("Tiny: hello"));
    const CallResult r = module->Call("TinyZRQ", "chatter");
    ASSERT_EQ(r.lines.size(), 2000u);
    // ASSERT stops at the first wrong line; otherwise one lost line would shift the rest and
    // report up to 2000 failures.
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(r.lines[static_cast<std::size_t>(i)], "line " + std::to_string(i));
    EXPECT_TRUE(module->Call("TinyZRQ", "ratio as double").lines.empty());
}

TEST(HostFixtureCalls, ConvertStringReallyConverts)
{
    auto module = Started(TINY_MODULE);
    // The expected bytes are UTF-8: two for the accented e and four for U+1F600. That character
    // lies beyond 16 bits and needs a surrogate pair in UTF-16, so copying unit by unit would not
    // give this result.
    const std::string expected = "h\xC3\xA9llo \xF0\x9F\x98\x80";
    for (const char* member : {"convert16", "convert32"}) {
        const CallResult r = module->Call("TinyZRQ", member);
        ASSERT_TRUE(r.string) << member;
        EXPECT_EQ(r.string->bytes, expected) << member;
        EXPECT_EQ(r.string->encoding, kEncodingUTF8) << member;
        EXPECT_TRUE(r.leaks.empty()) << member;
    }
    const CallResult bad = module->Call("TinyZRQ", "convertBad");
    EXPECT_EQ(bad.handle, 0u) << "an unpaired surrogate converts to nothing";
    EXPECT_TRUE(bad.leaks.empty());
}

TEST(HostFixtureSettings, OverridesShapeTheHostsAnswers)
{
    Settings settings;
    // 256 has a zero low byte, so a result passed on as a single byte would arrive as 0. Without
    // the override the same member gives 1, as the last line of the test shows.
    settings.Override(Entry::REALSetPropValueInteger).result = 256;
    // Only the first look-up of this entry answers null; the next one gets the address.
    settings.Override(Entry::PluginNewInstance).null_lookups = 1;
    auto module = Started(TINY_MODULE, settings);
    EXPECT_EQ(module->Call("TinyZRQ", "lookups").bits, 2u) << "null first, then the address";
    EXPECT_EQ(module->Call("TinyZRQ", "setResult").bits, 256u);
    EXPECT_EQ(Started(TINY_MODULE)->Call("TinyZRQ", "setResult").bits, 1u);
}

TEST(HostFixtureCalls, RequestsTheHostCannotCarryOut)
{
    // Loaded but not started, so that the first call meets a module with no registered classes and
    // must throw.
    auto module = Module::Load(TINY_MODULE);
    EXPECT_THROW(module->Call("TinyZRQ", "ratio"), HostError) << "before start-up";
    module->Start();
    EXPECT_THROW(module->Call("NoSuchZRQ", "ratio"), HostError);
    EXPECT_THROW(module->Call("TinyZRQ", "nothing as integer"), HostError);
    EXPECT_NO_THROW(module->Call("tinyzrq", "RATIO")) << "class and bare names without regard to case";
}

TEST(HostFixtureDeclarations, EveryDeclarationIsCheckedAsTheIdeWould)
{
    EXPECT_TRUE(Started(TINY_MODULE)->CheckDeclarations().empty());

    auto bad = Started(TINY_BAD_MODULE);
    std::vector<std::string> found;
    // Flattens each issue to one line of severity, class, place and message, so that ElementsAre
    // checks the order and the exact wording together.
    for (const DeclarationIssue& i : bad->CheckDeclarations())
        found.push_back(std::string(i.severity == DeclarationIssue::Severity::Error ? "error " : "note ") +
                        i.class_name + " " + i.where + ": " + i.message);
    EXPECT_THAT(found, ElementsAre(
        "note TinySubZRQ superclass: the superclass is registered only later (3rd of 4)",
        "note TinySubZRQ member 0: the type Colour is not a built-in type or a class of this module: a class of "
        "the framework or of another module?",
        "error TinySubZRQ member 1: \",\" or \")\" was expected at character 20",
        "error TinySubZRQ constant 0: the constant has no value",
        "note TinyOrphanZRQ superclass: the superclass is not a class of this module: a class of the framework "
        "or of another module?"));

    // CallAll does not throw for a member it cannot call. It returns a result whose error holds
    // the reason, so the loop counts the results with a non-empty error.
    const std::vector<CallResult> all = bad->CallAll();
    int not_called = 0;
    for (const CallResult& r : all)
        not_called += r.error.empty() ? 0 : 1;
    EXPECT_EQ(not_called, 2) << "the two broken declarations cannot be called; the rest can";
}

} // namespace
