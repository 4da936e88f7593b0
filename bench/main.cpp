// zrq-bench: one part as it ships, measured against its limits on the system the part is
// built for (Windows parts under Wine, Linux parts natively; under an emulator, --counts-only).
//
// Times: each measure pairs the part with its limit. A round takes one sample of each, the two
// right after one another in an order drawn afresh per measure and round, so that both see the
// same machine; the round's ratio is the part's time over the limit's. A sample is the median
// of 32 loads, or the fastest of five runs of calls. Reported: the median ratio of the rounds
// with the smallest and largest, and the median times.
// Counts (not timed): heap blocks and host calls of start-up and of a raise, the load-time
// fix-ups against the pages the records take, and where the file's bytes go.
//
//   zrq-bench [--part FILE] [--empty FILE] [--rounds N] [--counts-only] [--at-base] [--out FILE]
//
// Prints "key<TAB>value" lines (scripts/bench.sh turns the lines of every part into tables).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "frame/host_types.h"
#include "frame/records.h"
#include "load/image_layout.h"
#include "load/library.h"
#include "load/load.h"
#include "shims.h"
#include "system.h"

namespace {

using PluginMain = void (*)(void* (*)(const char*));

constexpr std::uint64_t kPageSize = 4096;

std::ostringstream gOut;

template <typename T>
void Put(const std::string& key, const T& value)
{
    gOut << key << '\t' << value << '\n';
}

std::string Fixed(double value, int digits)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

[[noreturn]] void Fail(const std::string& why)
{
    std::fprintf(stderr, "zrq-bench: %s\n", why.c_str());
    std::exit(1);
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Fresh copies of a part: start-up writes the part's static records, so every measured load
// is of a file that was never loaded before. Copies are written while no clock runs. The
// copies are loaded by the simulated host's loader of the part's format, chosen once.
class Copies {
public:
    Copies(const std::string& source, const std::string& folder, const char* stem)
        : bytes_(bench::ReadFile(source)), loader_(Checked(source, bytes_)), folder_(folder), stem_(stem)
    {
    }
    std::string Next()
    {
        const std::string path = folder_ + stem_ + "-" + std::to_string(counter_++) + loader_.Extension();
        if (!bench::WriteFile(path, bytes_))
            Fail("cannot write " + path);
        return path;
    }
    const std::vector<unsigned char>& bytes() const { return bytes_; }
    const plugin_host::LibraryLoader& loader() const { return loader_; }

private:
    static plugin_host::LibraryLoader Checked(const std::string& source, const std::vector<unsigned char>& bytes)
    {
        if (bytes.empty())
            Fail("cannot read " + source);
        try {
            return plugin_host::LibraryLoader(bytes);
        } catch (const plugin_host::LoadError& e) {
            Fail(source + ": " + e.what());
        }
    }

    std::vector<unsigned char> bytes_;
    plugin_host::LibraryLoader loader_;
    std::string folder_;
    std::string stem_;
    unsigned long counter_ = 0;
};

struct Loaded {
    plugin_host::Library library;
    PluginMain main = nullptr;
};

Loaded LoadCopy(const Copies& copies, const std::string& path)
{
    Loaded loaded;
    std::string error;
    if (!copies.loader().Open(path, loaded.library, error))
        Fail(path + ": " + error);
    loaded.main = reinterpret_cast<PluginMain>(copies.loader().Symbol(loaded.library, "REALPluginMain"));
    if (loaded.main == nullptr)
        Fail("no REALPluginMain in " + path);
    return loaded;
}

void Unload(const Copies& copies, Loaded& loaded, const std::string& path)
{
    copies.loader().Close(loaded.library);
    bench::RemoveFile(path);
}

// ---- start-up ---------------------------------------------------------------------------

constexpr int kLoadsPerSample = 32;

struct StartupSample {
    double perLoad; // load, look-up and REALPluginMain, seconds per load
    double perMain; // REALPluginMain alone
};

// The median of the loads of a sample, so that a load the machine interrupted does not count.
StartupSample SampleStartup(Copies& copies, bool product)
{
    std::string paths[kLoadsPerSample];
    for (std::string& path : paths)
        path = copies.Next();
    shims::SetHostVersion(shims::HostVersionFor(13));
    shims::ClearRegistered();
    const plugin_host::LibraryLoader& loader = copies.loader();
    plugin_host::Library libraries[kLoadsPerSample];
    std::vector<double> loads(kLoadsPerSample), mains(kLoadsPerSample);
    std::string error;
    for (int i = 0; i < kLoadsPerSample; ++i) {
        const double t0 = bench::Now();
        if (!loader.Open(paths[i], libraries[i], error))
            Fail(paths[i] + ": " + error);
        auto entry = reinterpret_cast<PluginMain>(loader.Symbol(libraries[i], "REALPluginMain"));
        const double t1 = bench::Now();
        entry(&shims::Resolve);
        const double t2 = bench::Now();
        loads[i] = t2 - t0;
        mains[i] = t2 - t1;
    }
    const std::size_t expected = product ? 14u * kLoadsPerSample : 0u;
    if (shims::RegisteredCount() != expected)
        Fail("start-up handed over " + std::to_string(shims::RegisteredCount()) + " classes in a sample, not " +
             std::to_string(expected));
    shims::ClearRegistered();
    for (int i = 0; i < kLoadsPerSample; ++i) {
        loader.Close(libraries[i]);
        bench::RemoveFile(paths[i]);
    }
    return {Median(loads), Median(mains)};
}

// ---- calls ------------------------------------------------------------------------------

volatile std::intptr_t gSink;

// The host reads the routine from the record on every call.
__attribute__((noinline)) double TimeZeroCalls(const MethodDefinition* const volatile* slot, long n)
{
    const double t0 = bench::Now();
    for (long i = 0; i < n; ++i) {
        const MethodDefinition* m = *slot;
        gSink = m->function.zero();
    }
    return (bench::Now() - t0) / static_cast<double>(n);
}

__attribute__((noinline)) double TimeNoopCalls(const MethodDefinition* const volatile* slot, long n)
{
    const double t0 = bench::Now();
    for (long i = 0; i < n; ++i) {
        const MethodDefinition* m = *slot;
        m->function.noop();
    }
    return (bench::Now() - t0) / static_cast<double>(n);
}

// The eight host calls of a raise, each through the address a resolver gave, with what the
// module passes (integers as machine words): the message built and labelled UTF-8, the exception made, its two properties
// set, raised, and both released.
struct RaiseCalls {
    HostString (*buildString)(const void*, std::intptr_t);
    void (*setStringEncoding)(HostString, TextEncoding);
    HostObject (*newInstance)(const char*);
    std::int32_t (*setPropValueString)(HostObject, const char*, HostString);
    std::int32_t (*setPropValueInteger)(HostObject, const char*, std::intptr_t);
    void (*raiseException)(HostObject);
    void (*unlockObject)(HostObject);
    void (*unlockString)(HostString);
};

template <typename F>
F As(void* address)
{
    return reinterpret_cast<F>(address);
}

// Filled on first use: the shims' table lives in another file, initialised in no fixed order.
const RaiseCalls& DirectRaiseCalls()
{
    static const RaiseCalls calls = {
    As<decltype(RaiseCalls::buildString)>(shims::Shim(plugin_host::Entry::REALBuildString)),
    As<decltype(RaiseCalls::setStringEncoding)>(shims::Shim(plugin_host::Entry::REALSetStringEncoding)),
    As<decltype(RaiseCalls::newInstance)>(shims::Shim(plugin_host::Entry::PluginNewInstance)),
    As<decltype(RaiseCalls::setPropValueString)>(shims::Shim(plugin_host::Entry::REALSetPropValueString)),
    As<decltype(RaiseCalls::setPropValueInteger)>(shims::Shim(plugin_host::Entry::REALSetPropValueInteger)),
    As<decltype(RaiseCalls::raiseException)>(shims::Shim(plugin_host::Entry::RuntimeRaiseException)),
    As<decltype(RaiseCalls::unlockObject)>(shims::Shim(plugin_host::Entry::REALUnlockObject)),
    As<decltype(RaiseCalls::unlockString)>(shims::Shim(plugin_host::Entry::REALUnlockString)),
    };
    return calls;
}

__attribute__((noinline)) double TimeDirectRaiseCalls(const RaiseCalls* const volatile* slot, long n)
{
    const double t0 = bench::Now();
    for (long i = 0; i < n; ++i) {
        const RaiseCalls& c = **slot;
        HostString message = c.buildString("device is nil", 13);
        c.setStringEncoding(message, 0x08000100);
        HostObject exception = c.newInstance("NilObjectException");
        c.setPropValueString(exception, "Message", message);
        c.setPropValueInteger(exception, "ErrorNumber", 0);
        c.raiseException(exception);
        c.unlockObject(exception);
        c.unlockString(message);
    }
    return (bench::Now() - t0) / static_cast<double>(n);
}

// A count of calls that takes about target seconds.
template <typename Time>
long Calibrate(Time time, double target)
{
    long n = 1000;
    for (;;) {
        const double t = time(n) * static_cast<double>(n);
        if (t >= target / 8 || n > (1L << 28))
            return std::max(1000L, static_cast<long>(static_cast<double>(n) * target / std::max(t, 1e-9)));
        n *= 8;
    }
}

// ---- the records --------------------------------------------------------------------------

const ClassDefinition* FindClass(const std::vector<ClassDefinition*>& records, const char* name)
{
    for (const ClassDefinition* record : records)
        if (record->name != nullptr && std::strcmp(record->name, name) == 0)
            return record;
    Fail(std::string("no class ") + name + " among the records handed over");
}

const MethodDefinition* FindMember(const ClassDefinition* record, const char* declaration, bool shared)
{
    const MethodDefinition* list = shared ? record->sharedMethodList : record->methodList;
    const std::uint32_t count = shared ? record->sharedMethodCount : record->methodCount;
    for (std::uint32_t i = 0; i < count; ++i)
        if (list[i].declaration != nullptr && std::strcmp(list[i].declaration, declaration) == 0)
            return &list[i];
    Fail(std::string("no member \"") + declaration + "\" in " + record->name);
}

// The byte ranges of the records that the host reads: each class record and its lists.
struct Range {
    std::uintptr_t begin, end;
};

template <typename T>
void AddList(std::vector<Range>& ranges, const T* list, std::uint32_t count)
{
    if (list != nullptr && count != 0) {
        const auto begin = reinterpret_cast<std::uintptr_t>(list);
        ranges.push_back({begin, begin + sizeof(T) * count});
    }
}

std::vector<Range> RecordRanges(const std::vector<ClassDefinition*>& records)
{
    std::vector<Range> ranges;
    for (const ClassDefinition* c : records) {
        const auto begin = reinterpret_cast<std::uintptr_t>(c);
        ranges.push_back({begin, begin + sizeof(ClassDefinition)});
        AddList(ranges, c->propertyList, c->propertyCount);
        AddList(ranges, c->methodList, c->methodCount);
        AddList(ranges, c->eventList, c->eventCount);
        AddList(ranges, c->constantList, c->constantCount);
        AddList(ranges, c->sharedPropertyList, c->sharedPropertyCount);
        AddList(ranges, c->sharedMethodList, c->sharedMethodCount);
        AddList(ranges, c->attributeList, c->attributeCount);
        for (std::uint32_t i = 0; c->methodList != nullptr && i < c->methodCount; ++i)
            AddList(ranges, c->methodList[i].attributeList, c->methodList[i].attributeCount);
        for (std::uint32_t i = 0; c->sharedMethodList != nullptr && i < c->sharedMethodCount; ++i)
            AddList(ranges, c->sharedMethodList[i].attributeList, c->sharedMethodList[i].attributeCount);
    }
    return ranges;
}

std::vector<ClassDefinition*> TakeRegistered()
{
    std::vector<ClassDefinition*> records;
    for (std::size_t i = 0; i < shims::RegisteredCount(); ++i)
        records.push_back(shims::Registered(i));
    shims::ClearRegistered();
    return records;
}

// ---- counts ---------------------------------------------------------------------------------

struct StartupCounts {
    long loadBlocks = 0;     // heap blocks in use after the load, more than before it
    long mainBlocks = 0;     // after REALPluginMain, more than before it
    long mainRequests = -1;  // allocation requests during REALPluginMain; -1 if not counted
    std::size_t classes = 0;
    bool versionFields = true; // every record handed over carries the definition version
    std::int32_t pluginVersion = -1;
    long lookups = 0;
};

StartupCounts CountStartup(Copies& copies, int definitionVersion)
{
    const std::string path = copies.Next();
    shims::SetHostVersion(shims::HostVersionFor(definitionVersion));
    shims::Reset();
    shims::ClearRegistered();
    StartupCounts counts;
    const long blocksBefore = bench::HeapBlocksInUse();
    Loaded loaded = LoadCopy(copies, path);
    const long blocksLoaded = bench::HeapBlocksInUse();
    const bool counting = bench::CountRequestsOf(loaded.library.base);
    const long requestsLoaded = bench::HeapRequests();
    loaded.main(&shims::Resolve);
    const long blocksStarted = bench::HeapBlocksInUse();
    if (counting)
        counts.mainRequests = bench::HeapRequests() - requestsLoaded;
    counts.loadBlocks = blocksLoaded - blocksBefore;
    counts.mainBlocks = blocksStarted - blocksLoaded;
    counts.classes = shims::RegisteredCount();
    for (std::size_t i = 0; i < counts.classes && shims::Registered(i) != nullptr; ++i)
        counts.versionFields = counts.versionFields && shims::Registered(i)->version == definitionVersion;
    counts.pluginVersion = shims::Current().pluginVersion;
    counts.lookups = shims::Current().lookups;
    shims::ClearRegistered();
    // A legacy host keeps the converted arrays for good: they stay with the process.
    Unload(copies, loaded, path);
    return counts;
}

std::string Pages(const std::set<std::uint64_t>& pages)
{
    return std::to_string(pages.size());
}

struct Options {
    std::string part = ZRQ_BENCH_PART;
    std::string empty = ZRQ_BENCH_EMPTY_PART;
    int rounds = 31;
    bool countsOnly = false;
    bool atBase = false;
    std::string out;
};

Options ParseOptions(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                Fail("missing value after " + arg);
            return argv[++i];
        };
        if (arg == "--part")
            o.part = value();
        else if (arg == "--empty")
            o.empty = value();
        else if (arg == "--rounds")
            o.rounds = std::max(1, std::atoi(value().c_str()));
        else if (arg == "--counts-only")
            o.countsOnly = true;
        else if (arg == "--at-base")
            o.atBase = true;
        else if (arg == "--out")
            o.out = value();
        else
            Fail("unknown option " + arg);
    }
    o.part = plugin_host::NativePath(o.part);
    o.empty = plugin_host::NativePath(o.empty);
    return o;
}

void ReportImage(const char* prefix, const plugin_host::ImageLayout& image)
{
    const std::string p = prefix;
    Put(p + ".format", image.format);
    Put(p + ".machine", image.machine);
    Put(p + ".size", image.file_size);
    std::uint64_t inSections = 0;
    for (const plugin_host::ImageSection& s : image.sections) {
        if (s.file_size == 0)
            continue;
        Put(p + ".section." + s.name, s.file_size);
        inSections += s.file_size;
    }
    Put(p + ".section.(headers and alignment)", image.file_size > inSections ? image.file_size - inSections : 0);
}

bool IsPe(const plugin_host::ImageLayout& image)
{
    return image.format.rfind("PE", 0) == 0;
}

// The two files read (not loaded): what they are and where their bytes go. A DLL that asks for
// relocation (DYNAMIC_BASE) is moved by Windows whenever its preferred base is not used;
// keeping both preferred ranges taken makes every load apply its fix-ups.
void ReportFiles(const Options& options, const plugin_host::ImageLayout& image, const plugin_host::ImageLayout& emptyImage)
{
    Put("system", bench::SystemName());
    Put("pointer_bits", sizeof(void*) * 8);
    ReportImage("file", image);
    ReportImage("empty_file", emptyImage);
    if (IsPe(image)) {
        Put("dynamic_base", image.dynamic_base ? "yes" : "no");
        if (!options.atBase) {
            bench::ReserveRange(image.preferred_base, image.image_size);
            bench::ReserveRange(emptyImage.preferred_base, emptyImage.image_size);
        }
    }
}

void PutStartup(const std::string& p, const StartupCounts& c, const StartupCounts& e)
{
    Put(p + ".classes", c.classes);
    Put(p + ".version_fields", c.versionFields ? "yes" : "no");
    Put(p + ".plugin_version", c.pluginVersion);
    Put(p + ".lookups", c.lookups);
    Put(p + ".load_blocks", c.loadBlocks);
    Put(p + ".empty_load_blocks", e.loadBlocks);
    Put(p + ".main_blocks_kept", c.mainBlocks);
    Put(p + ".main_requests", c.mainRequests);
}

// Counts first: every start-up of these is of a fresh copy.
void ReportStartupCounts(Copies& part, Copies& empty)
{
    const StartupCounts emptyCounts = CountStartup(empty, 13);
    const StartupCounts v13 = CountStartup(part, 13);
    const StartupCounts emptyCounts9 = CountStartup(empty, 9);
    const StartupCounts v9 = CountStartup(part, 9);
    PutStartup("startup13", v13, emptyCounts);
    PutStartup("startup9", v9, emptyCounts9);
}

// Fix-ups: the pages they write, by section, against the pages the records take.
void ReportFixups(const plugin_host::ImageLayout& image, const plugin_host::ImageLayout& emptyImage,
                  const std::vector<ClassDefinition*>& records, std::uintptr_t base)
{
    std::set<std::uint64_t> recordPages;
    const std::vector<Range> ranges = RecordRanges(records);
    std::uint64_t recordBytes = 0;
    for (const Range& r : ranges) {
        recordBytes += r.end - r.begin;
        for (std::uintptr_t a = r.begin; a < r.end; a += kPageSize)
            recordPages.insert((a - base) / kPageSize);
        recordPages.insert((r.end - 1 - base) / kPageSize);
    }
    std::set<std::uint64_t> fixupPages;
    std::map<std::string, long> fixupsBySection;
    std::map<std::string, std::set<std::uint64_t>> pagesBySection;
    long inRecords = 0;
    for (std::uint64_t address : image.fixups) {
        const std::uint64_t page = address / kPageSize;
        fixupPages.insert(page);
        const plugin_host::ImageSection* s = plugin_host::SectionAt(image, address);
        const std::string name = s != nullptr ? s->name : "(outside sections)";
        ++fixupsBySection[name];
        pagesBySection[name].insert(page);
        const std::uintptr_t loaded = base + address;
        inRecords += std::any_of(ranges.begin(), ranges.end(),
                                 [&](const Range& r) { return loaded >= r.begin && loaded < r.end; });
    }
    std::set<std::uint64_t> outside;
    for (std::uint64_t page : fixupPages)
        if (recordPages.count(page) == 0)
            outside.insert(page);
    Put("fixups.count", image.fixups.size());
    Put("fixups.pages", Pages(fixupPages));
    Put("fixups.in_records", inRecords);
    Put("fixups.pages_outside_records", Pages(outside));
    for (const auto& [name, count] : fixupsBySection) {
        Put("fixups.section." + name, count);
        Put("fixups.section_pages." + name, Pages(pagesBySection[name]));
    }
    Put("records.bytes", recordBytes);
    Put("records.pages", Pages(recordPages));
    Put("empty_fixups.count", emptyImage.fixups.size());
    std::set<std::uint64_t> emptyPages;
    for (std::uint64_t address : emptyImage.fixups)
        emptyPages.insert(address / kPageSize);
    Put("empty_fixups.pages", Pages(emptyPages));
}

// A raise through the record, counted: the host calls it makes, the first time and later
// (when the module has its exception's class and texts already).
void ReportRaise(const MethodDefinition* raise)
{
    for (const char* time : {"first", "later"}) {
        shims::Reset();
        const long blocksBefore = bench::HeapBlocksInUse();
        raise->function.noop();
        const long blocksKept = bench::HeapBlocksInUse() - blocksBefore;
        const shims::Tally& t = shims::Current();
        long calls = 0;
        std::string entries;
        for (std::size_t e = 0; e < plugin_host::kEntryCount; ++e) {
            calls += t.calls[e];
            if (t.calls[e] != 0)
                entries += std::string(entries.empty() ? "" : ", ") + plugin_host::kEntryNames[e] +
                           (t.calls[e] > 1 ? " x" + std::to_string(t.calls[e]) : "");
        }
        const std::string p = std::string("raise.") + time + ".";
        Put(p + "host_calls", calls);
        Put(p + "lookups", t.lookups);
        Put(p + "unreleased", std::to_string(t.stringsLive) + " strings, " + std::to_string(t.objectsLive) + " objects");
        Put(p + "blocks_kept", blocksKept);
        if (std::strcmp(time, "later") == 0)
            Put("raise.entries", entries);
    }
}

// The members whose calls are timed, from the records a start-up handed over.
struct Members {
    const MethodDefinition* raise; // raises NilObjectException
    const MethodDefinition* zero;  // gives an empty string: nil
    const MethodDefinition* noop;  // does nothing
};

Members FindMembers(const std::vector<ClassDefinition*>& records)
{
    return {FindMember(FindClass(records, "DRBurnZRQ"), "Constructor(device as DRDeviceZRQ)", false),
            FindMember(FindClass(records, "DRDeviceZRQ"), "DRDeviceAppearedNotification as string", true),
            FindMember(FindClass(records, "DRDeviceZRQ"), "releaseExclusiveAccess", false)};
}

// Each measure's samples of the rounds: the part's, its limit's, and their ratios.
struct Series {
    std::vector<double> ratios, part, limit;
    void Add(double partTime, double limitTime)
    {
        ratios.push_back(partTime / limitTime);
        part.push_back(partTime);
        limit.push_back(limitTime);
    }
};
enum { kStartup, kMain, kZero, kNoop, kRaise, kMeasures };

// The fastest of five runs: a run the machine interrupted does not count.
template <typename Run>
double Fastest(Run run)
{
    double best = run();
    for (int i = 1; i < 5; ++i)
        best = std::min(best, run());
    return best;
}

// The rounds, each a sample of every measure, the part's and its limit's in an order drawn
// afresh: the rounds' series, by measure.
std::vector<Series> RunRounds(int rounds, Copies& part, Copies& empty, const Members& members, PluginMain emptyMain)
{
    MethodDefinition emptyRecord{};
    emptyRecord.function.word = reinterpret_cast<std::uintptr_t>(emptyMain);
    const MethodDefinition* const volatile zeroSlot = members.zero;
    const MethodDefinition* const volatile noopSlot = members.noop;
    const MethodDefinition* const volatile raiseSlot = members.raise;
    const MethodDefinition* const volatile emptySlot = &emptyRecord;
    const RaiseCalls* const volatile directSlot = &DirectRaiseCalls();
    // A sample of calls is the fastest of five runs of about 2 ms.
    const double target = 0.002;
    const long callN = Calibrate([&](long n) { return TimeZeroCalls(&emptySlot, n); }, target);
    const long raiseN = Calibrate([&](long n) { return TimeNoopCalls(&raiseSlot, n); }, target);
    std::vector<Series> series(kMeasures);
    std::mt19937 order(20148);
    auto pair = [&](Series& s, auto partSample, auto limitSample) {
        double a, b;
        if (order() % 2 == 0) {
            a = partSample();
            b = limitSample();
        } else {
            b = limitSample();
            a = partSample();
        }
        s.Add(a, b);
    };
    for (int round = 0; round < rounds; ++round) {
        std::fprintf(stderr, "round %d of %d\n", round + 1, rounds);
        StartupSample partStart{}, emptyStart{};
        pair(series[kStartup], [&] { return (partStart = SampleStartup(part, true)).perLoad; },
             [&] { return (emptyStart = SampleStartup(empty, false)).perLoad; });
        // REALPluginMain's own work, over the empty part's whole start-up of the same round.
        series[kMain].Add(partStart.perMain, emptyStart.perLoad);
        pair(series[kZero], [&] { return Fastest([&] { return TimeZeroCalls(&zeroSlot, callN); }); },
             [&] { return Fastest([&] { return TimeZeroCalls(&emptySlot, callN); }); });
        pair(series[kNoop], [&] { return Fastest([&] { return TimeNoopCalls(&noopSlot, callN); }); },
             [&] { return Fastest([&] { return TimeNoopCalls(&emptySlot, callN); }); });
        pair(series[kRaise], [&] { return Fastest([&] { return TimeNoopCalls(&raiseSlot, raiseN); }); },
             [&] { return Fastest([&] { return TimeDirectRaiseCalls(&directSlot, raiseN); }); });
    }
    return series;
}

void ReportTimes(int rounds, const std::vector<Series>& series)
{
    const char* names[kMeasures] = {"startup", "main", "call_zero", "call_noop", "raise"};
    Put("rounds", rounds);
    for (int m = 0; m < kMeasures; ++m) {
        const Series& s = series[m];
        const auto [min, max] = std::minmax_element(s.ratios.begin(), s.ratios.end());
        const std::string p = std::string("time.") + names[m];
        Put(p + ".ratio", Fixed(Median(s.ratios), 4));
        Put(p + ".ratio_min", Fixed(*min, 4));
        Put(p + ".ratio_max", Fixed(*max, 4));
        const bool micro = m == kStartup || m == kMain;
        Put(p + (micro ? ".part_us" : ".part_ns"), Fixed(Median(s.part) * (micro ? 1e6 : 1e9), micro ? 1 : 2));
        Put(p + (micro ? ".limit_us" : ".limit_ns"), Fixed(Median(s.limit) * (micro ? 1e6 : 1e9), micro ? 1 : 2));
    }
}

} // namespace

int main(int argc, char** argv)
{
    const Options options = ParseOptions(argc, argv);
    const std::string folder = bench::MakeTempFolder();
    if (folder.empty())
        Fail("cannot make a folder for copies of the parts");
    Copies part(options.part, folder, "part");
    Copies empty(options.empty, folder, "empty");
    const plugin_host::ImageLayout image = plugin_host::ReadImageLayout(part.bytes());
    const plugin_host::ImageLayout emptyImage = plugin_host::ReadImageLayout(empty.bytes());
    if (!image.error.empty())
        Fail(options.part + ": " + image.error);
    ReportFiles(options, image, emptyImage);
    ReportStartupCounts(part, empty);

    // The part loaded once for the rest of the run, as a host of version 2019.0 holds it.
    shims::SetHostVersion(shims::HostVersionFor(13));
    shims::Reset();
    const std::string residentPath = part.Next();
    Loaded resident = LoadCopy(part, residentPath);
    resident.main(&shims::Resolve);
    const std::vector<ClassDefinition*> records = TakeRegistered();
    if (records.size() != 14)
        Fail("the part handed over " + std::to_string(records.size()) + " classes, not 14");
    const std::string emptyResidentPath = empty.Next();
    Loaded emptyResident = LoadCopy(empty, emptyResidentPath);
    if (IsPe(image)) {
        Put("loaded_at_preferred_base", resident.library.base == image.preferred_base ? "yes" : "no");
        Put("empty_loaded_at_preferred_base", emptyResident.library.base == emptyImage.preferred_base ? "yes" : "no");
    }
    ReportFixups(image, emptyImage, records, resident.library.base);
    const Members members = FindMembers(records);
    ReportRaise(members.raise);
    if (options.countsOnly)
        Put("times", "run under an emulator, whose times say nothing of the machine (counts only)");
    else
        ReportTimes(options.rounds, RunRounds(options.rounds, part, empty, members, emptyResident.main));

    Unload(empty, emptyResident, emptyResidentPath);
    Unload(part, resident, residentPath);
    bench::RemoveFolder(folder);
    const std::string text = gOut.str();
    std::fputs(text.c_str(), stdout);
    if (!options.out.empty() && !bench::WriteFile(plugin_host::NativePath(options.out), {text.begin(), text.end()}))
        Fail("cannot write " + options.out);
    return 0;
}
