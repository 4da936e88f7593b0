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
#include <cstdlib>
#include <string>
#include <vector>

#include "copies.h"
#include "counts.h"
#include "image_layout.h"
#include "load/load.h"
#include "registered.h"
#include "results.h"
#include "shims.h"
#include "system.h"
#include "times.h"

using namespace bench;

namespace {

struct Options {
    std::string part = ZRQ_BENCH_PART;
    std::string empty = ZRQ_BENCH_EMPTY_PART;
    int rounds = 31;
    bool counts_only = false;
    bool at_base = false;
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
            o.counts_only = true;
        else if (arg == "--at-base")
            o.at_base = true;
        else if (arg == "--out")
            o.out = value();
        else
            Fail("unknown option " + arg);
    }
    o.part = plugin_host::NativePath(o.part);
    o.empty = plugin_host::NativePath(o.empty);
    return o;
}

} // namespace

int main(int argc, char** argv)
{
    const Options options = ParseOptions(argc, argv);
    const std::string folder = MakeTempFolder();
    if (folder.empty())
        Fail("cannot make a folder for copies of the parts");
    Copies part(options.part, folder, "part");
    Copies empty(options.empty, folder, "empty");
    const ImageLayout image = ReadImageLayout(part.bytes());
    const ImageLayout empty_image = ReadImageLayout(empty.bytes());
    if (!image.error.empty())
        Fail(options.part + ": " + image.error);
    ReportFiles(!options.at_base, image, empty_image);
    ReportStartupCounts(part, empty);

    // The part loaded once for the rest of the run, as a host of version 2019.0 holds it.
    shims::SetHostVersion(shims::HostVersionFor(13));
    shims::Reset();
    const std::string resident_path = part.Next();
    Loaded resident = LoadCopy(part, resident_path);
    resident.main(&shims::Resolve);
    const std::vector<ClassDefinition*> records = TakeRegistered();
    if (records.size() != 14)
        Fail("the part handed over " + std::to_string(records.size()) + " classes, not 14");
    const std::string empty_resident_path = empty.Next();
    Loaded empty_resident = LoadCopy(empty, empty_resident_path);
    if (IsPe(image)) {
        Put("loaded_at_preferred_base", resident.library.base == image.preferred_base ? "yes" : "no");
        Put("empty_loaded_at_preferred_base", empty_resident.library.base == empty_image.preferred_base ? "yes" : "no");
    }
    ReportFixups(image, empty_image, records, resident.library.base);
    const Members members = FindMembers(records);
    ReportRaise(members.raise);
    if (options.counts_only)
        Put("times", "run under an emulator, whose times say nothing of the machine (counts only)");
    else
        ReportTimes(options.rounds, RunRounds(options.rounds, part, empty, members, empty_resident.main));

    Unload(empty, empty_resident, empty_resident_path);
    Unload(part, resident, resident_path);
    RemoveFolder(folder);
    const std::string text = Output().str();
    std::fputs(text.c_str(), stdout);
    if (!options.out.empty() && !WriteFile(plugin_host::NativePath(options.out), {text.begin(), text.end()}))
        Fail("cannot write " + options.out);
    return 0;
}
