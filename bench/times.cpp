#include "times.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "frame/host_types.h"
#include "results.h"
#include "shims.h"
#include "system.h"

namespace bench {

namespace {

constexpr int kLoadsPerSample = 32;

struct StartupSample {
    double per_load; // load, look-up and REALPluginMain, seconds per load
    double per_main; // REALPluginMain alone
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
        const double t0 = Now();
        if (!loader.Open(paths[i], libraries[i], error))
            Fail(paths[i] + ": " + error);
        auto entry = reinterpret_cast<PluginMain>(loader.Symbol(libraries[i], "REALPluginMain"));
        const double t1 = Now();
        entry(&shims::Resolve);
        const double t2 = Now();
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
        RemoveFile(paths[i]);
    }
    return {Median(loads), Median(mains)};
}

volatile std::intptr_t gSink;

// The host reads the routine from the record on every call.
__attribute__((noinline)) double TimeZeroCalls(const MethodDefinition* const volatile* slot, long n)
{
    const double t0 = Now();
    for (long i = 0; i < n; ++i) {
        const MethodDefinition* m = *slot;
        gSink = m->function.zero();
    }
    return (Now() - t0) / static_cast<double>(n);
}

__attribute__((noinline)) double TimeNoopCalls(const MethodDefinition* const volatile* slot, long n)
{
    const double t0 = Now();
    for (long i = 0; i < n; ++i) {
        const MethodDefinition* m = *slot;
        m->function.noop();
    }
    return (Now() - t0) / static_cast<double>(n);
}

// The eight host calls of a raise, each through the address a resolver gave, with what the
// module passes (integers as machine words): the message built and labelled UTF-8, the exception made, its two properties
// set, raised, and both released.
struct RaiseCalls {
    HostString (*build_string)(const void*, std::intptr_t);
    void (*set_string_encoding)(HostString, TextEncoding);
    HostObject (*new_instance)(const char*);
    std::int32_t (*set_prop_value_string)(HostObject, const char*, HostString);
    std::int32_t (*set_prop_value_integer)(HostObject, const char*, std::intptr_t);
    void (*raise_exception)(HostObject);
    void (*unlock_object)(HostObject);
    void (*unlock_string)(HostString);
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
    As<decltype(RaiseCalls::build_string)>(shims::Shim(plugin_host::Entry::REALBuildString)),
    As<decltype(RaiseCalls::set_string_encoding)>(shims::Shim(plugin_host::Entry::REALSetStringEncoding)),
    As<decltype(RaiseCalls::new_instance)>(shims::Shim(plugin_host::Entry::PluginNewInstance)),
    As<decltype(RaiseCalls::set_prop_value_string)>(shims::Shim(plugin_host::Entry::REALSetPropValueString)),
    As<decltype(RaiseCalls::set_prop_value_integer)>(shims::Shim(plugin_host::Entry::REALSetPropValueInteger)),
    As<decltype(RaiseCalls::raise_exception)>(shims::Shim(plugin_host::Entry::RuntimeRaiseException)),
    As<decltype(RaiseCalls::unlock_object)>(shims::Shim(plugin_host::Entry::REALUnlockObject)),
    As<decltype(RaiseCalls::unlock_string)>(shims::Shim(plugin_host::Entry::REALUnlockString)),
    };
    return calls;
}

__attribute__((noinline)) double TimeDirectRaiseCalls(const RaiseCalls* const volatile* slot, long n)
{
    const double t0 = Now();
    for (long i = 0; i < n; ++i) {
        const RaiseCalls& c = **slot;
        HostString message = c.build_string("device is nil", 13);
        c.set_string_encoding(message, 0x08000100);
        HostObject exception = c.new_instance("NilObjectException");
        c.set_prop_value_string(exception, "Message", message);
        c.set_prop_value_integer(exception, "ErrorNumber", 0);
        c.raise_exception(exception);
        c.unlock_object(exception);
        c.unlock_string(message);
    }
    return (Now() - t0) / static_cast<double>(n);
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



// The measures, by their place in the rounds' series.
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

} // namespace

// The rounds, each a sample of every measure, the part's and its limit's in an order drawn
// afresh: the rounds' series, by measure.
std::vector<Series> RunRounds(int rounds, Copies& part, Copies& empty, const Members& members, PluginMain empty_main)
{
    MethodDefinition empty_record{};
    empty_record.function.word = reinterpret_cast<std::uintptr_t>(empty_main);
    const MethodDefinition* const volatile zero_slot = members.zero;
    const MethodDefinition* const volatile noop_slot = members.noop;
    const MethodDefinition* const volatile raise_slot = members.raise;
    const MethodDefinition* const volatile empty_slot = &empty_record;
    const RaiseCalls* const volatile direct_slot = &DirectRaiseCalls();
    // A sample of calls is the fastest of five runs of about 2 ms.
    const double target = 0.002;
    const long call_n = Calibrate([&](long n) { return TimeZeroCalls(&empty_slot, n); }, target);
    const long raise_n = Calibrate([&](long n) { return TimeNoopCalls(&raise_slot, n); }, target);
    std::vector<Series> series(kMeasures);
    std::mt19937 order(20148);
    auto pair = [&](Series& s, auto part_sample, auto limit_sample) {
        double a, b;
        if (order() % 2 == 0) {
            a = part_sample();
            b = limit_sample();
        } else {
            b = limit_sample();
            a = part_sample();
        }
        s.Add(a, b);
    };
    for (int round = 0; round < rounds; ++round) {
        std::fprintf(stderr, "round %d of %d\n", round + 1, rounds);
        StartupSample part_start{}, empty_start{};
        pair(series[kStartup], [&] { return (part_start = SampleStartup(part, true)).per_load; },
             [&] { return (empty_start = SampleStartup(empty, false)).per_load; });
        // REALPluginMain's own work, over the empty part's whole start-up of the same round.
        series[kMain].Add(part_start.per_main, empty_start.per_load);
        pair(series[kZero], [&] { return Fastest([&] { return TimeZeroCalls(&zero_slot, call_n); }); },
             [&] { return Fastest([&] { return TimeZeroCalls(&empty_slot, call_n); }); });
        pair(series[kNoop], [&] { return Fastest([&] { return TimeNoopCalls(&noop_slot, call_n); }); },
             [&] { return Fastest([&] { return TimeNoopCalls(&empty_slot, call_n); }); });
        pair(series[kRaise], [&] { return Fastest([&] { return TimeNoopCalls(&raise_slot, raise_n); }); },
             [&] { return Fastest([&] { return TimeDirectRaiseCalls(&direct_slot, raise_n); }); });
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


} // namespace bench
