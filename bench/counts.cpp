/*
 * Checks by counting, not timing, what the module asks of its host and its allocator. Each section
 * points the module at the bench host, runs one piece of work, and appends rows holding a label,
 * the expected text, the text seen and whether they agree. Run takes registration through
 * definition versions 13 down to 9, then a raise, then a short string. The sections share the
 * module's globals, the allocator's counters and the bench host's tallies, so they must run one
 * after another, and each resets what it reads.
 */
#include "counts.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>

#include "bench_host.h"
#include "catalogue/catalogue.h"
#include "catalogue/routines.h"
#include "entry/entry.h"
#include "frame/globals.h"
#include "frame/host_api.h"
#include "frame/memory.h"
#include "frame/registration.h"
#include "hoststrings/exceptions.h"
#include "hoststrings/unicode_string.h"
#include "text_data.h"

namespace benchcounts {
namespace {

constexpr TextEncoding kUtf8 = 0x08000100;
const char kShortMessage[] = "device is nil";

std::string Text(long value)
{
    return std::to_string(value);
}

std::string Hex(TextEncoding value)
{
    // Ten characters and the terminator need 11 of the 16 bytes for a 32-bit value.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

void UseBenchHost(int definitionVersion)
{
    // The version and resolver go in first, so that detection finds the bench host and not the one
    // a previous section left.
    benchhost::SetHostVersion(benchhost::HostVersionFor(definitionVersion));
    gResolver = &benchhost::Resolve;
    DetectHostVersion();
}

// Lists of a class that the legacy layout converts into arrays of their own.
long ConvertedLists(const ClassDefinition& c)
{
    // Each comparison adds 0 or 1, so the length of a list does not matter: three methods and one
    // constant give 2.
    return (c.propertyCount != 0) + (c.methodCount != 0) + (c.eventCount != 0) + (c.constantCount != 0) +
           (c.sharedPropertyCount != 0) + (c.sharedMethodCount != 0);
}

// Blocks already live before the registrations, subtracted so that they are not counted.
long gLiveBase = 0;
std::vector<long> gLiveAtRegistration;

void NoteLiveBlocks(ClassDefinition*)
{
    // Runs inside the host's register call, the one moment when a temporary block can be seen
    // before the module releases it. The record itself is not needed.
    gLiveAtRegistration.push_back(AllocLiveBlocks() - gLiveBase);
}

// Registers copies of the fourteen records the way start-up does, counting blocks.
void CountRegistration(int definitionVersion, std::vector<Row>& rows)
{
    // Registration writes to the records, and this function runs once per version. Working on
    // copies keeps the catalogue as it was, so the expected counts below can be taken from it.
    ClassDefinition copies[kCatalogueSize];
    for (std::size_t i = 0; i < kCatalogueSize; ++i)
        copies[i] = *kCatalogue[i];

    UseBenchHost(definitionVersion);
    InitPluginPart("DiscRecording");
    const int chosen = gDefinitionVersion;

    benchhost::ClearRegistered();
    benchhost::SetRegisterHook(&NoteLiveBlocks);
    gLiveAtRegistration.clear();
    // AllocRequests is read below as the number of requests since this call, so it comes after the
    // set-up and just before the registrations.
    AllocFailAfter(0, false);
    gLiveBase = AllocLiveBlocks();
    // Goes in catalogue order, so entry i of gLiveAtRegistration belongs to kCatalogue[i].
    for (ClassDefinition& copy : copies)
        RegisterClassChecked(&copy);
    const long requests = AllocRequests();
    // Read before the arrays are freed further down, or the blocks kept would seem to be gone.
    const long live = AllocLiveBlocks() - gLiveBase;
    benchhost::SetRegisterHook(nullptr);
    const std::size_t registered = benchhost::Registered().size();
    // The list points into copies, which ends with this function.
    benchhost::ClearRegistered();

    bool versions = true;
    for (const ClassDefinition& copy : copies)
        versions = versions && copy.version == definitionVersion;

    long arrays = 0;
    long expectedRequests = 0;
    bool tempHeldOnlyDuringRegistration = true;
    std::ostringstream during;
    for (std::size_t i = 0; i < kCatalogueSize; ++i) {
        if (definitionVersion == 9) {
            // A running total, since the arrays of earlier classes stay live. If the first two
            // classes had 2 and 3 non-empty lists, the hook should see 3 and then 6 live blocks,
            // and the requests should come to 3 + 4 = 7.
            arrays += ConvertedLists(*kCatalogue[i]);
            expectedRequests += 1 + ConvertedLists(*kCatalogue[i]);
        }
        // While the host reads a legacy record, the temporary block is the one extra block.
        const long expectedLive = definitionVersion == 9 ? arrays + 1 : 0;
        // A registration that never reached the hook reads as -1, which no expected count equals,
        // so the row fails.
        const long seen = i < gLiveAtRegistration.size() ? gLiveAtRegistration[i] : -1;
        if (seen != expectedLive)
            tempHeldOnlyDuringRegistration = false;
    }

    const std::string host = "host of definition version " + Text(definitionVersion);
    // The texts spell out 14, while the check compares with kCatalogueSize; change them together.
    rows.push_back({"start-up, " + host + ": definition version chosen, classes handed over",
                    Text(definitionVersion) + ", 14 at version " + Text(definitionVersion),
                    Text(chosen) + ", " + Text(static_cast<long>(registered)) + (versions ? " at version " + Text(definitionVersion) : " (wrong version field)"),
                    chosen == definitionVersion && registered == kCatalogueSize && versions});
    if (definitionVersion == 9) {
        rows.push_back({"start-up, " + host + ": AllocZeroed requests",
                        Text(expectedRequests) + " (14 temporary records + " + Text(arrays) + " arrays)",
                        Text(requests), requests == expectedRequests});
        rows.push_back({"start-up, " + host + ": blocks kept after registration",
                        Text(arrays) + " (one per non-empty converted list)", Text(live), live == arrays});
        rows.push_back({"start-up, " + host + ": temporary block live only while the host reads the class",
                        "arrays so far + 1 at each of the 14 registrations",
                        tempHeldOnlyDuringRegistration ? "yes" : "no", tempHeldOnlyDuringRegistration});
        // The arrays are the host's for good; the copies go out of scope here, so give them back.
        for (ClassDefinition& copy : copies) {
            // Done for version 9 alone: under the newer versions nothing is allocated and the
            // lists are still the catalogue's own tables, which must not be freed.
            const void* lists[] = {copy.propertyList,  copy.methodList,         copy.eventList,
                                   copy.constantList,  copy.sharedPropertyList, copy.sharedMethodList};
            for (const void* list : lists)
                if (list != nullptr)
                    FreeBlock(const_cast<void*>(list));
        }
    } else {
        rows.push_back({"start-up, " + host + ": AllocZeroed requests, blocks kept", "0, 0",
                        Text(requests) + ", " + Text(live), requests == 0 && live == 0});
    }
}

std::string Sequence(const std::vector<benchhost::Call>& calls)
{
    std::string text;
    for (benchhost::Call call : calls) {
        if (!text.empty())
            text += ", ";
        text += benchhost::NameOf(call);
    }
    return text;
}

void CountRaise(std::vector<Row>& rows)
{
    using namespace benchhost;
    UseBenchHost(13);
    gHostVersion = HostVersionFor(13);
    // Empties the cached entries, which an earlier section may have filled, so the first raise has
    // to look up each of its eight different entries.
    std::memset(gHostEntries, 0, sizeof gHostEntries);

    Reset();
    RaiseNilDevice();
    // Copied out because Current refers to the live tally, which the next Reset clears.
    const long firstLookups = Current().lookups;

    Reset();
    SetLogging(true);
    AllocFailAfter(0, false);
    // The second raise finds its slots filled. Logging is on for this one alone, so the log holds
    // exactly one raise.
    RaiseNilDevice();
    SetLogging(false);
    const long requests = AllocRequests();
    // The order matters as well as the set: the properties are set before the raise, and both
    // handles are released after it.
    const std::vector<Call> expected = {kREALBuildString,       kREALSetStringEncoding, kPluginNewInstance,
                                        kREALSetPropValueString, kREALSetPropValueInteger, kRuntimeRaiseException,
                                        kREALUnlockObject,       kREALUnlockString};
    const std::vector<Call> seen = Log();
    const Tally& tally = Current();
    const LastArguments& last = Last();

    rows.push_back({"RaiseNilDevice: host calls, in order", Text(static_cast<long>(expected.size())) + ": " + Sequence(expected),
                    Text(static_cast<long>(seen.size())) + ": " + Sequence(seen), seen == expected});
    rows.push_back({"RaiseNilDevice: look-ups, first raise and later ones", "8, 0",
                    Text(firstLookups) + ", " + Text(tally.lookups), firstLookups == 8 && tally.lookups == 0});
    // The class name is null if no instance was made since Reset, so it is tested before strcmp.
    const bool arguments = last.buildCount == 13 && last.encoding == kUtf8 && last.newInstanceClass != nullptr &&
                           std::strcmp(last.newInstanceClass, "NilObjectException") == 0 &&
                           last.integerValue == 0;
    rows.push_back({"RaiseNilDevice: what the host is given", "13 bytes, encoding 0x08000100 (UTF-8), NilObjectException, ErrorNumber 0",
                    Text(last.buildCount) + " bytes, encoding " + Hex(last.encoding) + ", " +
                        (last.newInstanceClass ? last.newInstanceClass : "(none)") + ", ErrorNumber " +
                        Text(last.integerValue),
                    arguments});
    // The live counts return to 0 only if the one string and the one exception built are each
    // unlocked once.
    rows.push_back({"RaiseNilDevice: AllocZeroed requests; strings and objects left unreleased", "0; 0 and 0",
                    Text(requests) + "; " + Text(tally.stringsLive) + " and " + Text(tally.objectsLive),
                    requests == 0 && tally.stringsLive == 0 && tally.objectsLive == 0});
}

void CountShortString(std::vector<Row>& rows)
{
    using namespace benchhost;
    UseBenchHost(13);
    gHostVersion = HostVersionFor(13);
    // Without this warm-up, the measured build could include look-ups. The string is released
    // before Reset, so the live count stays balanced.
    REALUnlockString(REALBuildUnicodeString(kShortMessage, 13, kUtf8)); // fills the slots

    Reset();
    SetLogging(true);
    AllocFailAfter(0, false);
    HostString string = REALBuildUnicodeString(kShortMessage, 13, kUtf8);
    SetLogging(false);
    const long requests = AllocRequests();
    const std::vector<Call> seen = Log();
    const LastArguments last = Last();
    // Released after the log and the counters are read, so the unlock is not part of the two
    // expected calls.
    REALUnlockString(string);

    const std::vector<Call> expected = {kREALBuildString, kREALSetStringEncoding};
    rows.push_back({"REALBuildUnicodeString, 13 bytes of UTF-8: host calls", "2: " + Sequence(expected),
                    Text(static_cast<long>(seen.size())) + ": " + Sequence(seen), seen == expected});
    // Compares addresses, not contents: a copy with the same 13 bytes would fail, which is how the
    // row shows that the text was passed straight through.
    const bool direct = last.buildData == kShortMessage && last.buildCount == 13 && last.encoding == kUtf8;
    rows.push_back({"REALBuildUnicodeString, 13 bytes of UTF-8: the host reads the caller's bytes; AllocZeroed requests",
                    "yes (13 bytes, encoding 0x08000100); 0",
                    std::string(direct ? "yes" : "no") + " (" + Text(last.buildCount) + " bytes, encoding " +
                        Hex(last.encoding) + "); " + Text(requests),
                    direct && requests == 0});
}

} // namespace

std::vector<Row> Run()
{
    std::vector<Row> rows;
    for (int version : {13, 12, 11, 10, 9})
        CountRegistration(version, rows);
    CountRaise(rows);
    CountShortString(rows);
    // Leaves the allocator's counter and failure setting as the sections set them, for whatever
    // runs next.
    AllocFailAfter(0, false);
    return rows;
}

} // namespace benchcounts
