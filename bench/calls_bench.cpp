// Calls: a member called the way the host calls it (the routine's address read from the
// registered record) against a direct call of an empty function; a cached host entry point
// against a direct call of the same host function; and, for reference, a raise and a short
// string against the host calls they make, made directly.
#include <cstdint>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_host.h"
#include "frame/globals.h"
#include "frame/host_api.h"
#include "hoststrings/exceptions.h"
#include "hoststrings/unicode_string.h"
#include "catalogue/routines.h"
#include "module_copies.h"

// The limits: empty functions the compiler must call as written.
__attribute__((noipa)) std::intptr_t BenchEmptyFunction()
{
    return 0;
}

__attribute__((noipa)) void BenchEmptyProcedure() {}

namespace {

const char kShortMessage[] = "device is nil";

// A member of the resident module, found by class and declaration.
const MethodDefinition* ResidentMember(benchmark::State& state, const char* className, const char* declaration,
                                       bool shared)
{
    std::string error;
    const auto& records = benchmodules::ResidentModuleRecords(error);
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return nullptr;
    }
    for (const ClassDefinition* record : records) {
        if (std::strcmp(record->name, className) != 0)
            continue;
        if (const MethodDefinition* member = benchmodules::FindMember(record, declaration, shared))
            return member;
    }
    state.SkipWithError("member not found in the registered records");
    return nullptr;
}

// The host reads the routine from its copy of the record on every call.
void BM_MemberCall_StubReturnZero(benchmark::State& state)
{
    const MethodDefinition* member =
        ResidentMember(state, "DRDeviceZRQ", "DRDeviceAppearedNotification as string", true);
    if (member == nullptr)
        return;
    for (auto _ : state) {
        const MethodDefinition* m = member;
        benchmark::DoNotOptimize(m);
        benchmark::DoNotOptimize(m->function.zero());
    }
}

void BM_DirectCall_EmptyFunction(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(BenchEmptyFunction());
}

// The same call as BM_MemberCall_StubReturnZero, through a record of the bench's own that
// holds the bench's empty function: what an indirect call costs over a direct one.
void BM_IndirectCall_EmptyFunction(benchmark::State& state)
{
    static const MethodDefinition record = {.function = Routine(&BenchEmptyFunction),
                                            .setter = Routine(),
                                            .declaration = "empty as integer",
                                            .flags = 0x4,
                                            .attributeCount = 0,
                                            .attributeList = nullptr};
    const MethodDefinition* member = &record;
    for (auto _ : state) {
        const MethodDefinition* m = member;
        benchmark::DoNotOptimize(m);
        benchmark::DoNotOptimize(m->function.zero());
    }
}

// The same call again, to the empty export of the empty module: an empty function that lives
// in a shared library of its own, like the module's routines.
void BM_IndirectCall_EmptyModuleExport(benchmark::State& state)
{
    std::string error;
    benchmodules::PluginMain main = benchmodules::ResidentEmptyExport(error);
    if (main == nullptr) {
        state.SkipWithError(error.c_str());
        return;
    }
    static MethodDefinition record = {};
    record.function.word = reinterpret_cast<std::uintptr_t>(main);
    const MethodDefinition* member = &record;
    for (auto _ : state) {
        const MethodDefinition* m = member;
        benchmark::DoNotOptimize(m);
        m->function.noop();
    }
}

void BM_MemberCall_StubNoop(benchmark::State& state)
{
    const MethodDefinition* member = ResidentMember(state, "DRDeviceZRQ", "releaseExclusiveAccess", false);
    if (member == nullptr)
        return;
    for (auto _ : state) {
        const MethodDefinition* m = member;
        benchmark::DoNotOptimize(m);
        m->function.noop();
    }
}

void BM_DirectCall_EmptyProcedure(benchmark::State& state)
{
    for (auto _ : state)
        BenchEmptyProcedure();
}

// The in-process module (the same sources) answered by the bench host, its cache filled.
void UseBenchHost()
{
    benchhost::SetHostVersion(benchhost::HostVersionFor(13));
    gResolver = &benchhost::Resolve;
    gHostVersion = benchhost::HostVersionFor(13);
}

HostString AString()
{
    static HostString string = benchhost::BuildString(kShortMessage, 13);
    return string;
}

void BM_CachedHostCall_REALUnlockString(benchmark::State& state)
{
    UseBenchHost();
    const HostString string = AString();
    REALUnlockString(string); // fills the slot
    for (auto _ : state)
        REALUnlockString(string);
}

void BM_DirectHostCall_REALUnlockString(benchmark::State& state)
{
    const HostString string = AString();
    for (auto _ : state)
        benchhost::UnlockString(string);
}

void BM_CachedHostCall_REALSetPropValueInteger(benchmark::State& state)
{
    UseBenchHost();
    HostObject object = benchhost::NewInstance("RuntimeException");
    REALSetPropValueInteger(object, "ErrorNumber", 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(REALSetPropValueInteger(object, "ErrorNumber", 0));
}

void BM_DirectHostCall_REALSetPropValueInteger(benchmark::State& state)
{
    HostObject object = benchhost::NewInstance("RuntimeException");
    for (auto _ : state)
        benchmark::DoNotOptimize(benchhost::SetPropValueInteger(object, "ErrorNumber", 0));
}

// The direct call with the forwarding function's own reading of the answer (its low 8 bits):
// what is left between the two is the test of the slot and the indirect call.
void BM_DirectHostCall_REALSetPropValueInteger_LowByte(benchmark::State& state)
{
    HostObject object = benchhost::NewInstance("RuntimeException");
    for (auto _ : state)
        benchmark::DoNotOptimize((benchhost::SetPropValueInteger(object, "ErrorNumber", 0) & 0xFF) != 0);
}

// A raise, and the same eight host calls made by the caller itself.
void BM_Raise_RaiseNilDevice(benchmark::State& state)
{
    UseBenchHost();
    RaiseNilDevice();
    for (auto _ : state)
        RaiseNilDevice();
}

void BM_Raise_EightHostCallsDirect(benchmark::State& state)
{
    for (auto _ : state) {
        HostString message = benchhost::BuildString(kShortMessage, 13);
        benchhost::SetStringEncoding(message, 0x08000100);
        HostObject exception = benchhost::NewInstance("NilObjectException");
        benchhost::SetPropValueString(exception, "Message", message);
        benchhost::SetPropValueInteger(exception, "ErrorNumber", 0);
        benchhost::RaiseException(exception);
        benchhost::UnlockObject(exception);
        benchhost::UnlockString(message);
    }
}

// A short UTF-8 message built and released, and the same three host calls made directly.
void BM_BuildString_REALBuildUnicodeString(benchmark::State& state)
{
    UseBenchHost();
    REALUnlockString(REALBuildUnicodeString(kShortMessage, 13, kEncodingUTF8));
    for (auto _ : state) {
        const char* text = kShortMessage;
        benchmark::DoNotOptimize(text);
        REALUnlockString(REALBuildUnicodeString(text, static_cast<std::int64_t>(std::strlen(text)), kEncodingUTF8));
    }
}

void BM_BuildString_HostCallsDirect(benchmark::State& state)
{
    for (auto _ : state) {
        const char* text = kShortMessage;
        benchmark::DoNotOptimize(text);
        HostString string = benchhost::BuildString(text, static_cast<std::int32_t>(std::strlen(text)));
        benchhost::SetStringEncoding(string, 0x08000100);
        benchhost::UnlockString(string);
    }
}

} // namespace

BENCHMARK(BM_MemberCall_StubReturnZero);
BENCHMARK(BM_DirectCall_EmptyFunction);
BENCHMARK(BM_IndirectCall_EmptyFunction);
BENCHMARK(BM_IndirectCall_EmptyModuleExport);
BENCHMARK(BM_MemberCall_StubNoop);
BENCHMARK(BM_DirectCall_EmptyProcedure);
BENCHMARK(BM_CachedHostCall_REALUnlockString);
BENCHMARK(BM_DirectHostCall_REALUnlockString);
BENCHMARK(BM_CachedHostCall_REALSetPropValueInteger);
BENCHMARK(BM_DirectHostCall_REALSetPropValueInteger);
BENCHMARK(BM_DirectHostCall_REALSetPropValueInteger_LowByte);
BENCHMARK(BM_Raise_RaiseNilDevice);
BENCHMARK(BM_Raise_EightHostCallsDirect);
BENCHMARK(BM_BuildString_REALBuildUnicodeString);
BENCHMARK(BM_BuildString_HostCallsDirect);
