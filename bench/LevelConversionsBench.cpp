// Throughput of the level conversions' lane forms against the C library's log10f and powf, as
// the framework's Decibels functions call them: levels to decibels over a spread of detector
// levels, decibels to gains over a spread of gain reductions.
#include "LevelConversions.h"
#include "TargetRegions.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

// The lane forms over arrays, built for the baseline instruction set and for AVX2 (as the block
// loop builds its copies).
namespace baseline
{
#include "LanesBatch.h"
}

#if defined(__x86_64__)
QUENLAR_BEGIN_TARGET("avx2")
namespace avx2
{
#include "LanesBatch.h"
}
QUENLAR_END_TARGET
#endif

namespace
{
constexpr int count = 4096;

// Levels from 1e-6 to 1 (-120 to 0 dB) and gains from -60 to 0 dB, spread over the ranges.
const std::vector<float>& levels()
{
    static const auto values = []
    {
        std::vector<float> v(count);
        for (int i = 0; i < count; ++i)
            v[size_t(i)] =
                std::pow(10.0f, -6.0f * static_cast<float>((static_cast<unsigned>(i) * 2654435761u) % count) / count);
        return v;
    }();
    return values;
}

const std::vector<float>& decibels()
{
    static const auto values = []
    {
        std::vector<float> v(count);
        for (int i = 0; i < count; ++i)
            v[size_t(i)] = -60.0f * static_cast<float>((static_cast<unsigned>(i) * 2654435761u) % count) / count;
        return v;
    }();
    return values;
}

template <typename Convert> void run(benchmark::State& state, const std::vector<float>& input, Convert convert)
{
    std::vector<float> output(input.size());
    for (auto _ : state)
    {
        convert(input.data(), output.data());
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void LibraryLevelToDecibels(benchmark::State& state)
{
    run(state, levels(),
        [](const float* in, float* out)
        {
            for (int i = 0; i < count; ++i)
                out[i] = in[i] > 0.0f ? std::max(-100.0f, std::log10(in[i]) * 20.0f) : -100.0f;
        });
}

void LibraryDecibelsToGain(benchmark::State& state)
{
    run(state, decibels(),
        [](const float* in, float* out)
        {
            for (int i = 0; i < count; ++i)
                out[i] = in[i] > -100.0f ? std::pow(10.0f, in[i] * 0.05f) : 0.0f;
        });
}

void OneFloatLevelToDecibels(benchmark::State& state)
{
    run(state, levels(),
        [](const float* in, float* out)
        {
            for (int i = 0; i < count; ++i)
                out[i] = level_conversions::levelToDecibels(in[i]);
        });
}

void OneFloatDecibelsToGain(benchmark::State& state)
{
    run(state, decibels(),
        [](const float* in, float* out)
        {
            for (int i = 0; i < count; ++i)
                out[i] = level_conversions::decibelsToGain(in[i]);
        });
}

using Batch = void (*)(const float*, float*, int) noexcept;

void Lanes(benchmark::State& state, const std::vector<float>& input, Batch batch, bool needsAvx2)
{
#if defined(__x86_64__)
    if (needsAvx2 && !__builtin_cpu_supports("avx2"))
        return state.SkipWithError("no AVX2 here");
#endif
    run(state, input, [batch](const float* in, float* out) { batch(in, out, count); });
}

using baseline::conversion_lanes::Float4;
using baseline::conversion_lanes::Float8;

BENCHMARK(LibraryLevelToDecibels);
BENCHMARK(OneFloatLevelToDecibels);
BENCHMARK_CAPTURE(Lanes, LevelToDecibelsBaseline4, levels(), baseline::convertInLanes<true, Float4>, false);
BENCHMARK_CAPTURE(Lanes, LevelToDecibelsBaseline8, levels(), baseline::convertInLanes<true, Float8>, false);
#if defined(__x86_64__)
BENCHMARK_CAPTURE(Lanes, LevelToDecibelsAvx2x8, levels(), avx2::convertInLanes<true, Float8>, true);
#endif
BENCHMARK(LibraryDecibelsToGain);
BENCHMARK(OneFloatDecibelsToGain);
BENCHMARK_CAPTURE(Lanes, DecibelsToGainBaseline4, decibels(), baseline::convertInLanes<false, Float4>, false);
BENCHMARK_CAPTURE(Lanes, DecibelsToGainBaseline8, decibels(), baseline::convertInLanes<false, Float8>, false);
#if defined(__x86_64__)
BENCHMARK_CAPTURE(Lanes, DecibelsToGainAvx2x8, decibels(), avx2::convertInLanes<false, Float8>, true);
#endif
} // namespace

BENCHMARK_MAIN();
