/*
 * Connects the host model to module code linked into the same process. Constructing a TestHost
 * directs the module's diagnostic lines to it, through a plain function hook that finds the host
 * by a file-level pointer. Hosts nest like a stack, so they must be destroyed in reverse order.
 * The query methods reduce the model's records to forms a test can compare, while the fixture
 * resets the module's globals around each test and installs the resolver in between.
 */
#include "support/test_host.h"

#include <algorithm>

#include "frame/globals.h"
#include "frame/host_api.h"
#include "frame/memory.h"
#include "frame/report.h"

namespace plugin_host {

void PrintTo(const Misuse& leak, std::ostream* out)
{
    *out << MisuseText(leak);
}

void PrintTo(const HostCall& call, std::ostream* out)
{
    *out << CallWithArguments(call) << " -> " << call.result;
}

} // namespace plugin_host

namespace testhost {

namespace {

TestHost* gCurrent = nullptr;

void CaptureLine(const char* line)
{
    if (gCurrent != nullptr)
        gCurrent->lines.emplace_back(line);
}

} // namespace

// The initialisers save the outer host and hook before the body overwrites both.
TestHost::TestHost() : previous_(gCurrent), previousHook_(gDebugLineHook)
{
    gCurrent = this;
    gDebugLineHook = &CaptureLine;
}

TestHost::~TestHost()
{
    gDebugLineHook = previousHook_;
    gCurrent = previous_;
}

std::vector<Raise> TestHost::Raises() const
{
    std::vector<Raise> out;
    for (const plugin_host::RaisedException& r : Raised()) {
        Raise raise{r.class_name, std::nullopt, 0, r.error_number};
        if (r.message) {
            raise.message = r.message->bytes;
            // An unlabelled message gives 0, as does no message at all; the message field tells
            // the two apart.
            raise.messageEncoding = r.message->encoding.value_or(0);
        }
        out.push_back(raise);
    }
    return out;
}

std::vector<std::string> TestHost::BriefCalls() const
{
    std::vector<std::string> out;
    for (plugin_host::HostCall call : Calls()) {
        const std::optional<Entry> entry = plugin_host::EntryNamed(call.name);
        if (entry && (*entry == Entry::REALBuildString || *entry == Entry::REALBuildStringWithEncoding))
            call.args.erase(call.args.begin());
        out.push_back(plugin_host::CallWithArguments(call));
    }
    return out;
}

std::vector<ClassDefinition*> TestHost::Registered() const
{
    std::vector<ClassDefinition*> out;
    for (void* record : registered)
        out.push_back(static_cast<ClassDefinition*>(record));
    return out;
}

std::string TestHost::Bytes(HostString string) const
{
    const std::optional<plugin_host::StringValue> s = StringOf(HandleOf(string));
    return s ? s->bytes : std::string();
}

TextEncoding TestHost::EncodingOf(HostString string) const
{
    const std::optional<plugin_host::StringValue> s = StringOf(HandleOf(string));
    return s ? s->encoding.value_or(0) : 0;
}

void TestHost::Release(const void* handle)
{
    plugin_host::Entity* e = Find(HandleOf(handle));
    if (e == nullptr || e->module_refs == 0) {
        NoteMisuse(plugin_host::Misuse::Kind::OverReleased, HandleOf(handle), "the test released a reference not held");
        return;
    }
    // With two module references and no host reference, the first release leaves 1 and stops, and
    // the second reaches 0 and drops the entity. A remaining host reference prevents the drop.
    if (--e->module_refs == 0 && e->host_refs == 0)
        DropHostRef(HandleOf(handle));
}

void PrintTo(const Raise& raise, std::ostream* out)
{
    *out << raise.className << "{Message " << (raise.message ? "\"" + *raise.message + "\"" : std::string("0"))
         << " (" << Hex(raise.messageEncoding) << "), ErrorNumber " << raise.errorNumber << "}";
}

void* Resolve(const char* name)
{
    return plugin_host::HostModel::Resolve(name);
}

void ResetModuleState()
{
    gResolver = nullptr;
    gHostVersion = 0.0;
    gDefinitionVersion = kCurrentREALControlVersion;
    gpartname = nullptr;
    gVersionMarker = nullptr;
    gDebug = 0;
    gStarted = false;
    ForgetHostEntries();
    AllocFailNever();
}

void ForgetHostEntries()
{
    std::fill(std::begin(gHostEntries), std::end(gHostEntries), nullptr);
}

void HostFixture::SetUp()
{
    ResetModuleState();
    // Must follow the reset, which sets the resolver to null.
    gResolver = &Resolve;
}

void HostFixture::TearDown()
{
    // The host member still exists here: gtest destroys the fixture after TearDown, and only then
    // is the previous line hook put back.
    ResetModuleState();
}

std::string Hex(std::uint32_t value)
{
    return plugin_host::Hex(value, 8);
}

} // namespace testhost
