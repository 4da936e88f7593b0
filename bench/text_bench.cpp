// The ASCII test and the UTF-32 to UTF-16 conversion, against memcpy of the same input bytes
// in the same run.
#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "hoststrings/unicode_string.h"
#include "text_data.h"

namespace {

using benchtext::kKiB;
using benchtext::kMiB;

// The baseline for the other benchmarks: all set-up comes before the loop, so only the copy is
// timed.
void CopyBytes(benchmark::State& state, const void* source, std::size_t size)
{
    // Shared by the three memcpy benchmarks. It must be resized before its address is taken, since
    // growing can move the buffer.
    static std::vector<unsigned char> target;
    target.resize(size);
    unsigned char* out = target.data();
    for (auto _ : state) {
        const void* in = source;
        // Makes the compiler treat the pointer as possibly changed, so it cannot reuse one pass's
        // work for the next.
        benchmark::DoNotOptimize(in);
        std::memcpy(out, in, size);
        benchmark::DoNotOptimize(out);
        // Counts the copied bytes as read; without it the copy could be dropped as a dead store.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

template <bool (*Test)(const void*, std::uint32_t)>
void TestAscii(benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::vector<unsigned char>& text = benchtext::AsciiBytes(size);
    // Checked once, untimed: a false answer could come from stopping early, and its speed would
    // mean nothing.
    if (!Test(text.data(), static_cast<std::uint32_t>(size))) {
        state.SkipWithError("the ASCII text was not found to be ASCII");
        return;
    }
    for (auto _ : state) {
        const void* in = text.data();
        benchmark::DoNotOptimize(in);
        benchmark::DoNotOptimize(Test(in, static_cast<std::uint32_t>(size)));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_Memcpy_Ascii(benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    CopyBytes(state, benchtext::AsciiBytes(size).data(), size);
}

template <std::uint32_t (*Convert)(std::uint16_t*, const std::uint32_t*, std::uint32_t)>
void ConvertText(benchmark::State& state, const std::vector<std::uint32_t>& text)
{
    static std::vector<std::uint16_t> target;
    const auto n = static_cast<std::uint32_t>(text.size());
    // A code point takes at most two UTF-16 units, so 1 KiB of input (256 code points) gets 513
    // units. Filling them here also touches the memory before timing starts.
    target.assign(2 * static_cast<std::size_t>(n) + 1, 0);
    std::uint16_t* out = target.data();
    for (auto _ : state) {
        const std::uint32_t* in = text.data();
        benchmark::DoNotOptimize(in);
        benchmark::DoNotOptimize(Convert(out, in, n));
        benchmark::ClobberMemory();
    }
    // Counts input bytes, four per code point, not the UTF-16 written, so the rate compares
    // directly with memcpy's.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 4 * static_cast<std::size_t>(n)));
}

template <std::uint32_t (*Convert)(std::uint16_t*, const std::uint32_t*, std::uint32_t)>
void ConvertMixed(benchmark::State& state)
{
    ConvertText<Convert>(state, benchtext::MixedText(static_cast<std::size_t>(state.range(0))));
}

template <std::uint32_t (*Convert)(std::uint16_t*, const std::uint32_t*, std::uint32_t)>
void ConvertBmp(benchmark::State& state)
{
    ConvertText<Convert>(state, benchtext::BmpText(static_cast<std::size_t>(state.range(0))));
}

void BM_Memcpy_Mixed(benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    // The size is in bytes while the vector holds size / 4 values, so it must be a multiple of 4
    // or the copy would read past the end.
    CopyBytes(state, benchtext::MixedText(size).data(), size);
}

void BM_Memcpy_Bmp(benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    CopyBytes(state, benchtext::BmpText(size).data(), size);
}

} // namespace

// The argument is the size of the input in bytes.
BENCHMARK(TestAscii<IsAllAscii>)->Name("BM_IsAllAscii")->Arg(kKiB)->Arg(kMiB);
BENCHMARK(BM_Memcpy_Ascii)->Arg(kKiB)->Arg(kMiB);
BENCHMARK(ConvertMixed<Utf32ToUtf16>)->Name("BM_Utf32ToUtf16_Mixed")->Arg(kKiB)->Arg(kMiB);
BENCHMARK(BM_Memcpy_Mixed)->Arg(kKiB)->Arg(kMiB);
// With no supplementary characters, no surrogate pairs are needed: 256 code points become 256
// units, against 259 for the mixed text.
BENCHMARK(ConvertBmp<Utf32ToUtf16>)->Name("BM_Utf32ToUtf16_Bmp")->Arg(kKiB)->Arg(kMiB);
BENCHMARK(BM_Memcpy_Bmp)->Arg(kKiB)->Arg(kMiB);
