// Start-up: loading the module from a fresh file and running REALPluginMain, against loading
// an empty module of the same build settings and calling its empty export.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include "bench_host.h"
#include "catalogue/catalogue.h"
#include "entry/entry.h"
#include "frame/globals.h"
#include "frame/registration.h"
#include "module_copies.h"

namespace {

using benchmodules::CopyPool;

// Loads are timed in batches: the copies are made, and the loaded modules closed and
// removed, while the clock is stopped.
constexpr int kBatch = 16;

// With start false the export is looked up but not called: what the loader alone costs.
void LoadAndStart(benchmark::State& state, const char* source, int definitionVersion, bool isProduct,
                  bool start = true)
{
    std::string error;
    if (!benchmodules::UnloadsCleanly(source, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    CopyPool pool(source);
    if (!pool.ok()) {
        state.SkipWithError("cannot read the module or make a folder for its copies");
        return;
    }
    benchhost::SetHostVersion(benchhost::HostVersionFor(definitionVersion));
    benchhost::ClearRegistered();

    std::string paths[kBatch];
    void* handles[kBatch] = {};
    for (std::string& path : paths)
        path = pool.Next();

    while (state.KeepRunningBatch(kBatch)) {
        bool loaded = true;
        for (int i = 0; i < kBatch; ++i) {
            void* handle = dlopen(paths[i].c_str(), RTLD_NOW | RTLD_LOCAL);
            handles[i] = handle;
            if (handle == nullptr) {
                loaded = false;
                continue;
            }
            auto main = reinterpret_cast<benchmodules::PluginMain>(dlsym(handle, "REALPluginMain"));
            benchmark::DoNotOptimize(main);
            if (start)
                main(&benchhost::Resolve);
        }

        state.PauseTiming();
        const std::vector<ClassDefinition*>& registered = benchhost::Registered();
        const std::size_t expected = isProduct && start ? 14u * kBatch : 0u;
        const bool right = loaded && registered.size() == expected &&
                           (expected == 0 || benchhost::Last().definitionVersion == definitionVersion);
        if (expected != 0 && definitionVersion == 9)
            benchmodules::FreeLegacyArrays(registered);
        benchhost::ClearRegistered();
        for (int i = 0; i < kBatch; ++i) {
            if (handles[i] != nullptr)
                dlclose(handles[i]);
            CopyPool::Remove(paths[i]);
            paths[i] = pool.Next();
        }
        if (!right) {
            state.SkipWithError("a copy did not load, or start-up did not hand over the fourteen classes at the expected version");
            break;
        }
        state.ResumeTiming();
    }
    for (const std::string& path : paths)
        CopyPool::Remove(path);
}

void BM_Startup_Module_v13(benchmark::State& state)
{
    LoadAndStart(state, benchmodules::ModulePath(), 13, true);
}

void BM_Startup_Module_v9(benchmark::State& state)
{
    LoadAndStart(state, benchmodules::ModulePath(), 9, true);
}

void BM_Startup_EmptyModule(benchmark::State& state)
{
    LoadAndStart(state, benchmodules::EmptyModulePath(), 13, false);
}

// The two parts of the module's start-up: the loader's share (mapping, relocations, binding
// its imports) without REALPluginMain, and REALPluginMain's own work without the loader.
void BM_Load_Module_WithoutStart(benchmark::State& state)
{
    LoadAndStart(state, benchmodules::ModulePath(), 13, true, false);
}

// What relocating as many addresses as the product's records hold costs a load.
void BM_Startup_RelocsModule(benchmark::State& state)
{
    LoadAndStart(state, benchmodules::RelocsModulePath(), 13, false);
}

// Over fresh copies of the records, made in batches while the clock is stopped.
void BM_Start_InProcess_v13(benchmark::State& state)
{
    constexpr int kSets = 64;
    benchhost::SetHostVersion(benchhost::HostVersionFor(13));
    std::vector<ClassDefinition> copies(kSets * kCatalogueSize);
    auto refill = [&] {
        for (int set = 0; set < kSets; ++set)
            for (std::size_t i = 0; i < kCatalogueSize; ++i)
                copies[set * kCatalogueSize + i] = *kCatalogue[i];
        benchhost::ClearRegistered();
    };
    refill();
    while (state.KeepRunningBatch(kSets)) {
        for (int set = 0; set < kSets; ++set) {
            // REALPluginMain's steps.
            gResolver = &benchhost::Resolve;
            DetectHostVersion();
            if (void* entry = benchhost::Resolve(benchhost::NameOf(benchhost::kRegisterVersion)))
                reinterpret_cast<void (*)(std::intptr_t)>(entry)(gDefinitionVersion);
            InitPluginPart("DiscRecording");
            for (std::size_t i = 0; i < kCatalogueSize; ++i)
                RegisterClassChecked(&copies[set * kCatalogueSize + i]);
        }
        state.PauseTiming();
        const bool right = benchhost::Registered().size() == kSets * kCatalogueSize;
        refill();
        if (!right) {
            state.SkipWithError("start-up did not hand over the fourteen classes");
            break;
        }
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(BM_Startup_Module_v13);
BENCHMARK(BM_Startup_Module_v9);
BENCHMARK(BM_Startup_EmptyModule);
BENCHMARK(BM_Load_Module_WithoutStart);
BENCHMARK(BM_Startup_RelocsModule);
BENCHMARK(BM_Start_InProcess_v13);
