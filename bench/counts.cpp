#include "counts.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "registered.h"
#include "results.h"
#include "shims.h"
#include "system.h"

namespace bench {

namespace {

constexpr std::uint64_t kPageSize = 4096;

struct StartupCounts {
    long load_blocks = 0;     // heap blocks in use after the load, more than before it
    long main_blocks = 0;     // after REALPluginMain, more than before it
    long main_requests = -1;  // allocation requests during REALPluginMain; -1 if not counted
    std::size_t classes = 0;
    bool version_fields = true; // every record handed over carries the definition version
    std::int32_t plugin_version = -1;
    long lookups = 0;
};

StartupCounts CountStartup(Copies& copies, int definition_version)
{
    const std::string path = copies.Next();
    shims::SetHostVersion(shims::HostVersionFor(definition_version));
    shims::Reset();
    shims::ClearRegistered();
    StartupCounts counts;
    const long blocks_before = bench::HeapBlocksInUse();
    Loaded loaded = LoadCopy(copies, path);
    const long blocks_loaded = bench::HeapBlocksInUse();
    const bool counting = bench::CountRequestsOf(loaded.library.base);
    const long requests_loaded = bench::HeapRequests();
    loaded.main(&shims::Resolve);
    const long blocks_started = bench::HeapBlocksInUse();
    if (counting)
        counts.main_requests = bench::HeapRequests() - requests_loaded;
    counts.load_blocks = blocks_loaded - blocks_before;
    counts.main_blocks = blocks_started - blocks_loaded;
    counts.classes = shims::RegisteredCount();
    for (std::size_t i = 0; i < counts.classes && shims::Registered(i) != nullptr; ++i)
        counts.version_fields = counts.version_fields && shims::Registered(i)->version == definition_version;
    counts.plugin_version = shims::Current().plugin_version;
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


void ReportImage(const char* prefix, const ImageLayout& image)
{
    const std::string p = prefix;
    Put(p + ".format", image.format);
    Put(p + ".machine", image.machine);
    Put(p + ".size", image.file_size);
    std::uint64_t in_sections = 0;
    for (const ImageSection& s : image.sections) {
        if (s.file_size == 0)
            continue;
        Put(p + ".section." + s.name, s.file_size);
        in_sections += s.file_size;
    }
    Put(p + ".section.(headers and alignment)", image.file_size > in_sections ? image.file_size - in_sections : 0);
}

} // namespace

bool IsPe(const ImageLayout& image)
{
    return image.format.rfind("PE", 0) == 0;
}

// The two files read (not loaded): what they are and where their bytes go. A DLL that asks for
// relocation (DYNAMIC_BASE) is moved by Windows whenever its preferred base is not used;
// keeping both preferred ranges taken makes every load apply its fix-ups.
void ReportFiles(bool reserve, const ImageLayout& image, const ImageLayout& empty_image)
{
    Put("system", bench::SystemName());
    Put("pointer_bits", sizeof(void*) * 8);
    ReportImage("file", image);
    ReportImage("empty_file", empty_image);
    if (IsPe(image)) {
        Put("dynamic_base", image.dynamic_base ? "yes" : "no");
        if (reserve) {
            bench::ReserveRange(image.preferred_base, image.image_size);
            bench::ReserveRange(empty_image.preferred_base, empty_image.image_size);
        }
    }
}

namespace {

void PutStartup(const std::string& p, const StartupCounts& c, const StartupCounts& e)
{
    Put(p + ".classes", c.classes);
    Put(p + ".version_fields", c.version_fields ? "yes" : "no");
    Put(p + ".plugin_version", c.plugin_version);
    Put(p + ".lookups", c.lookups);
    Put(p + ".load_blocks", c.load_blocks);
    Put(p + ".empty_load_blocks", e.load_blocks);
    Put(p + ".main_blocks_kept", c.main_blocks);
    Put(p + ".main_requests", c.main_requests);
}

} // namespace

// Counts first: every start-up of these is of a fresh copy.
void ReportStartupCounts(Copies& part, Copies& empty)
{
    const StartupCounts empty_counts = CountStartup(empty, 13);
    const StartupCounts v13 = CountStartup(part, 13);
    const StartupCounts empty_counts9 = CountStartup(empty, 9);
    const StartupCounts v9 = CountStartup(part, 9);
    PutStartup("startup13", v13, empty_counts);
    PutStartup("startup9", v9, empty_counts9);
}

// Fix-ups: the pages they write, by section, against the pages the records take.
void ReportFixups(const ImageLayout& image, const ImageLayout& empty_image,
                  const std::vector<ClassDefinition*>& records, std::uintptr_t base)
{
    std::set<std::uint64_t> record_pages;
    const std::vector<Range> ranges = RecordRanges(records);
    std::uint64_t record_bytes = 0;
    for (const Range& r : ranges) {
        record_bytes += r.end - r.begin;
        for (std::uintptr_t a = r.begin; a < r.end; a += kPageSize)
            record_pages.insert((a - base) / kPageSize);
        record_pages.insert((r.end - 1 - base) / kPageSize);
    }
    std::set<std::uint64_t> fixup_pages;
    std::map<std::string, long> fixups_by_section;
    std::map<std::string, std::set<std::uint64_t>> pages_by_section;
    long in_records = 0;
    for (std::uint64_t address : image.fixups) {
        const std::uint64_t page = address / kPageSize;
        fixup_pages.insert(page);
        const ImageSection* s = SectionAt(image, address);
        const std::string name = s != nullptr ? s->name : "(outside sections)";
        ++fixups_by_section[name];
        pages_by_section[name].insert(page);
        const std::uintptr_t loaded = base + address;
        in_records += std::any_of(ranges.begin(), ranges.end(),
                                 [&](const Range& r) { return loaded >= r.begin && loaded < r.end; });
    }
    std::set<std::uint64_t> outside;
    for (std::uint64_t page : fixup_pages)
        if (record_pages.count(page) == 0)
            outside.insert(page);
    Put("fixups.count", image.fixups.size());
    Put("fixups.pages", Pages(fixup_pages));
    Put("fixups.in_records", in_records);
    Put("fixups.pages_outside_records", Pages(outside));
    for (const auto& [name, count] : fixups_by_section) {
        Put("fixups.section." + name, count);
        Put("fixups.section_pages." + name, Pages(pages_by_section[name]));
    }
    Put("records.bytes", record_bytes);
    Put("records.pages", Pages(record_pages));
    Put("empty_fixups.count", empty_image.fixups.size());
    std::set<std::uint64_t> empty_pages;
    for (std::uint64_t address : empty_image.fixups)
        empty_pages.insert(address / kPageSize);
    Put("empty_fixups.pages", Pages(empty_pages));
}

// A raise through the record, counted: the host calls it makes, the first time and later
// (when the module has its exception's class and texts already).
void ReportRaise(const MethodDefinition* raise)
{
    for (const char* time : {"first", "later"}) {
        shims::Reset();
        const long blocks_before = bench::HeapBlocksInUse();
        raise->function.noop();
        const long blocks_kept = bench::HeapBlocksInUse() - blocks_before;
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
        Put(p + "unreleased", std::to_string(t.strings_live) + " strings, " + std::to_string(t.objects_live) + " objects");
        Put(p + "blocks_kept", blocks_kept);
        if (std::strcmp(time, "later") == 0)
            Put("raise.entries", entries);
    }
}


} // namespace bench
