// zrq_bench: the module's performance, measured as ratios against its limits.
//
// Each measure pairs a benchmark of the module with the benchmark of its limit. A round runs
// every pair once, the two benchmarks of a pair one right after the other (in an order drawn
// afresh for every pair and round), so that both see the same machine; the ratio of a round
// is the module's CPU time per iteration over the limit's. The table gives the median of the
// rounds' ratios with their minimum and maximum. Counts (heap blocks, host calls) are
// checked once before the rounds; they are not timed.
//
//   zrq_bench [--zrq_rounds=N] [--zrq_filter=TEXT] [--zrq_markdown=FILE] [--zrq_times]
//             [--benchmark_min_time=SECONDS]
//   zrq_bench --zrq_plain [any Google Benchmark flag]   plain Google Benchmark run
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "counts.h"

namespace {

struct Pair {
    const char* measure;
    const char* module;
    const char* limit;
    double goal; // at most this ratio; 0 for a measure without a goal
};

// The measures, in the order of the table.
const Pair kPairs[] = {
    {"Start-up, host version 13, vs loading an empty module", "BM_Startup_Module_v13", "BM_Startup_EmptyModule", 1.2},
    {"Start-up, host version 9 (legacy layout), vs host version 13", "BM_Startup_Module_v9", "BM_Startup_Module_v13", 0},
    {"Start-up, host version 9, vs loading an empty module", "BM_Startup_Module_v9", "BM_Startup_EmptyModule", 0},
    {"Start-up, its parts: loading the module without calling REALPluginMain, vs loading an empty module",
     "BM_Load_Module_WithoutStart", "BM_Startup_EmptyModule", 0},
    {"Start-up, its parts: REALPluginMain's work alone (in-process, version 13), vs loading an empty module",
     "BM_Start_InProcess_v13", "BM_Startup_EmptyModule", 0},
    {"Start-up, control: loading an empty module holding 1,152 relocated addresses over 27 KiB, as the module's records do, vs loading an empty module",
     "BM_Startup_RelocsModule", "BM_Startup_EmptyModule", 0},
    {"Member call through the record (StubReturnZero), vs direct call of an empty function",
     "BM_MemberCall_StubReturnZero", "BM_DirectCall_EmptyFunction", 1.1},
    {"Member call through the record (StubNoop), vs direct call of an empty procedure", "BM_MemberCall_StubNoop",
     "BM_DirectCall_EmptyProcedure", 1.1},
    {"Control: indirect call of an empty function of the bench's own, vs direct call of it",
     "BM_IndirectCall_EmptyFunction", "BM_DirectCall_EmptyFunction", 0},
    {"Member call through the record (StubReturnZero), vs the same indirect call of the bench's own empty function",
     "BM_MemberCall_StubReturnZero", "BM_IndirectCall_EmptyFunction", 0},
    {"Control: indirect call of the empty module's empty export (a function in another shared library), vs direct call of an empty procedure",
     "BM_IndirectCall_EmptyModuleExport", "BM_DirectCall_EmptyProcedure", 0},
    {"Member call through the record (StubNoop), vs the same indirect call of the empty module's empty export",
     "BM_MemberCall_StubNoop", "BM_IndirectCall_EmptyModuleExport", 0},
    {"Cached entry point REALUnlockString, vs direct call of the host function",
     "BM_CachedHostCall_REALUnlockString", "BM_DirectHostCall_REALUnlockString", 1.1},
    {"Cached entry point REALSetPropValueInteger, vs direct call of the host function",
     "BM_CachedHostCall_REALSetPropValueInteger", "BM_DirectHostCall_REALSetPropValueInteger", 1.1},
    {"Cached entry point REALSetPropValueInteger, vs direct call of the host function reading the answer's low 8 bits as the forwarding function does",
     "BM_CachedHostCall_REALSetPropValueInteger", "BM_DirectHostCall_REALSetPropValueInteger_LowByte", 0},
    {"RaiseNilDevice, vs its eight host calls made directly", "BM_Raise_RaiseNilDevice",
     "BM_Raise_EightHostCallsDirect", 0},
    {"REALBuildUnicodeString, 13 bytes UTF-8, built and released, vs its host calls made directly",
     "BM_BuildString_REALBuildUnicodeString", "BM_BuildString_HostCallsDirect", 0},
    {"IsAllAscii, 1 KiB, vs memcpy", "BM_IsAllAscii/1024", "BM_Memcpy_Ascii/1024", 0},
    {"IsAllAscii, 1 MiB, vs memcpy", "BM_IsAllAscii/1048576", "BM_Memcpy_Ascii/1048576", 1.0},
    {"Utf32ToUtf16, mixed text, 1 KiB, vs memcpy", "BM_Utf32ToUtf16_Mixed/1024", "BM_Memcpy_Mixed/1024", 4.0},
    {"Utf32ToUtf16, mixed text, 1 MiB, vs memcpy", "BM_Utf32ToUtf16_Mixed/1048576", "BM_Memcpy_Mixed/1048576", 4.0},
    {"Utf32ToUtf16, BMP-only text, 1 KiB, vs memcpy", "BM_Utf32ToUtf16_Bmp/1024", "BM_Memcpy_Bmp/1024", 2.0},
    {"Utf32ToUtf16, BMP-only text, 1 MiB, vs memcpy", "BM_Utf32ToUtf16_Bmp/1048576", "BM_Memcpy_Bmp/1048576", 2.0},
};

constexpr double kKiB = 1024.0;
constexpr double kDllBudgetKiB = 128.0;
constexpr double kDllAimKiB = 86.0;

struct Outcome {
    double cpuTime = 0; // per iteration, nanoseconds
    bool failed = false;
    std::string error;
};

// Keeps the CPU time per iteration of every run it is shown.
class Collector : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration)
                continue;
            Outcome& outcome = last_[run.benchmark_name()];
            outcome.failed = run.error_occurred;
            outcome.error = run.error_message;
            outcome.cpuTime = run.GetAdjustedCPUTime() * TimeUnitScale(run.time_unit);
        }
    }
    void Finalize() override {}

    const std::map<std::string, Outcome>& last() const { return last_; }

private:
    static double TimeUnitScale(benchmark::TimeUnit unit)
    {
        switch (unit) {
        case benchmark::kSecond: return 1e9;
        case benchmark::kMillisecond: return 1e6;
        case benchmark::kMicrosecond: return 1e3;
        default: return 1.0;
        }
    }
    std::map<std::string, Outcome> last_;
};

std::string Quoted(const std::string& name)
{
    std::string pattern = "^";
    for (char c : name) {
        if (std::strchr(".[]()*+?{}|^$\\", c) != nullptr)
            pattern += '\\';
        pattern += c;
    }
    return pattern + "$";
}

bool RunOne(Collector& collector, const std::string& name, Outcome& outcome)
{
    const std::size_t ran = benchmark::RunSpecifiedBenchmarks(&collector, Quoted(name));
    auto it = collector.last().find(name);
    if (ran != 1 || it == collector.last().end()) {
        outcome = {0, true, "no benchmark of this name"};
        return false;
    }
    outcome = it->second;
    return !outcome.failed;
}

struct Series {
    std::vector<double> ratios;
    std::vector<double> moduleTimes;
    std::vector<double> limitTimes;
    std::string error;
};

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string Fixed(double value, int digits)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

std::string LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one.empty() ? "unknown" : one + " " + five + " " + fifteen;
}

std::string DllSize()
{
    struct stat info {};
    if (stat(ZRQ_BENCH_DLL, &info) != 0)
        return "| build/win32/ZRQDiscRecording.dll | not built | 128 KiB | 86 KiB | — |\n";
    const double kib = static_cast<double>(info.st_size) / kKiB;
    const char* verdict = kib <= kDllAimKiB ? "within aim and budget" : kib <= kDllBudgetKiB ? "within budget, above aim" : "over budget";
    std::ostringstream row;
    row << "| build/win32/ZRQDiscRecording.dll | " << info.st_size << " bytes (" << Fixed(kib, 1) << " KiB) | "
        << Fixed(kDllBudgetKiB, 0) << " KiB | " << Fixed(kDllAimKiB, 0) << " KiB | " << verdict << " ("
        << Fixed(kib / kDllBudgetKiB, 2) << " of budget, " << Fixed(kib / kDllAimKiB, 2) << " of aim) |\n";
    return row.str();
}

std::string Cell(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += c == '|' ? '/' : c;
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 11;
    std::string filter;
    std::string markdown;
    bool times = false;
    bool plain = false;
    bool minTimeGiven = false;
    std::vector<char*> rest = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--zrq_rounds=", 0) == 0)
            rounds = std::max(1, std::atoi(arg.c_str() + 13));
        else if (arg.rfind("--zrq_filter=", 0) == 0)
            filter = arg.substr(13);
        else if (arg.rfind("--zrq_markdown=", 0) == 0)
            markdown = arg.substr(15);
        else if (arg == "--zrq_times")
            times = true;
        else if (arg == "--zrq_plain")
            plain = true;
        else {
            minTimeGiven = minTimeGiven || arg.rfind("--benchmark_min_time", 0) == 0;
            rest.push_back(argv[i]);
        }
    }
    static char defaultMinTime[] = "--benchmark_min_time=0.1";
    if (!minTimeGiven && !plain)
        rest.push_back(defaultMinTime);
    int restCount = static_cast<int>(rest.size());
    rest.push_back(nullptr);
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data()))
        return 2;

    if (plain) {
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        return 0;
    }

    std::ostringstream out;
    out << "## Counts (not timed)\n\n| What | Expected | Measured | |\n|---|---|---|---|\n";
    bool countsOk = true;
    for (const benchcounts::Row& row : benchcounts::Run()) {
        countsOk = countsOk && row.ok;
        out << "| " << Cell(row.what) << " | " << Cell(row.expected) << " | " << Cell(row.measured) << " | "
            << (row.ok ? "ok" : "**MISMATCH**") << " |\n";
    }
    std::fputs(out.str().c_str(), stdout);
    std::fflush(stdout);

    std::vector<const Pair*> pairs;
    for (const Pair& pair : kPairs)
        if (filter.empty() || std::strstr(pair.measure, filter.c_str()) != nullptr ||
            std::strstr(pair.module, filter.c_str()) != nullptr)
            pairs.push_back(&pair);

    const std::string loadBefore = LoadAverage();
    Collector collector;
    std::vector<Series> series(pairs.size());
    std::mt19937 order(20148);
    for (int round = 0; round < rounds; ++round) {
        std::fprintf(stderr, "round %d of %d\n", round + 1, rounds);
        for (std::size_t p = 0; p < pairs.size(); ++p) {
            Series& s = series[p];
            if (!s.error.empty())
                continue;
            Outcome module, limit;
            const bool moduleFirst = order() % 2 == 0;
            bool ok;
            if (moduleFirst)
                ok = RunOne(collector, pairs[p]->module, module) && RunOne(collector, pairs[p]->limit, limit);
            else
                ok = RunOne(collector, pairs[p]->limit, limit) && RunOne(collector, pairs[p]->module, module);
            if (!ok || limit.cpuTime <= 0) {
                s.error = module.failed ? module.error : limit.failed ? limit.error : "no time measured";
                continue;
            }
            s.ratios.push_back(module.cpuTime / limit.cpuTime);
            s.moduleTimes.push_back(module.cpuTime);
            s.limitTimes.push_back(limit.cpuTime);
        }
    }
    const std::string loadAfter = LoadAverage();

    std::ostringstream table;
    table << "\n## Ratios (module CPU time over its limit's; " << rounds << " rounds)\n\n"
          << "| Measure | Goal | Median | Min | Max | |\n|---|---|---|---|---|---|\n";
    int goals = 0;
    int met = 0;
    for (std::size_t p = 0; p < pairs.size(); ++p) {
        const Pair& pair = *pairs[p];
        const Series& s = series[p];
        table << "| " << pair.measure << " | " << (pair.goal > 0 ? "≤ " + Fixed(pair.goal, 1) : std::string("—"))
              << " | ";
        if (!s.error.empty() || s.ratios.empty()) {
            table << "error: " << Cell(s.error) << " | | | |\n";
            goals += pair.goal > 0;
            continue;
        }
        const double median = Median(s.ratios);
        const auto [min, max] = std::minmax_element(s.ratios.begin(), s.ratios.end());
        std::string verdict = "—";
        if (pair.goal > 0) {
            verdict = median <= pair.goal ? "met" : "**missed**";
            ++goals;
            met += median <= pair.goal;
        }
        table << Fixed(median, 2) << " | " << Fixed(*min, 2) << " | " << Fixed(*max, 2) << " | " << verdict << " |\n";
    }
    table << "\nGoals met, by the median: " << met << " of " << goals << ".\n";
    table << "\n## Size\n\n| File | Size | Budget | Aim | |\n|---|---|---|---|---|\n" << DllSize();
    if (times) {
        table << "\n## Median CPU time per iteration (context only: compare the ratios)\n\n"
              << "| Module benchmark | ns | Limit benchmark | ns |\n|---|---|---|---|\n";
        for (std::size_t p = 0; p < pairs.size(); ++p) {
            if (series[p].ratios.empty())
                continue;
            table << "| " << pairs[p]->module << " | " << Fixed(Median(series[p].moduleTimes), 1) << " | "
                  << pairs[p]->limit << " | " << Fixed(Median(series[p].limitTimes), 1) << " |\n";
        }
    }
    table << "\nLoad average before and after the rounds: " << loadBefore << " / " << loadAfter << "\n";
    std::fputs(table.str().c_str(), stdout);

    if (!markdown.empty()) {
        std::ofstream file(markdown);
        file << out.str() << table.str();
    }
    benchmark::Shutdown();
    return countsOk ? 0 : 1;
}
