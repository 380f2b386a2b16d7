#include "BlockLoop.h"

#include "Curves.h"
#include "LevelConversions.h"
#include "LookaheadRing.h"
#include "TargetRegions.h"

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace block_loop
{
namespace
{
constexpr float levelFloorOffset = 1.0e-10f;

// The most samples one run of the pipeline takes: longer blocks are processed as several runs,
// which give the same output as one (every run carries its state over to the next exactly as a
// block does), so the run's buffers have a fixed size.
constexpr int longestRun = 1024;

template <typename To, typename From> To bitCast(const From& from) noexcept
{
    static_assert(sizeof(To) == sizeof(From));
    To to;
    std::memcpy(&to, &from, sizeof to);
    return to;
}

// Vectors of 4 and 8 floats, the lanes of every copy of the loop.
using Float4 = float __attribute__((vector_size(16)));
using Int4 = std::int32_t __attribute__((vector_size(16)));
using Float8 = float __attribute__((vector_size(32)));
using Int8 = std::int32_t __attribute__((vector_size(32)));
} // namespace

// The baseline instruction set (SSE2 on x86-64): mono, and stereo in vectors of four.
namespace narrow
{
namespace
{
constexpr bool lanesCompress = false;
#include "kernel/Kernel.h"
} // namespace
} // namespace narrow

#if QUENLAR_WIDE_BLOCK_LOOP
// Copies for AVX2 and AVX-512 (stereo in vectors of eight, mono in vectors of four), taken
// only where the processor has their instruction set. Every function of a copy is built for its
// set and only for it (TargetRegions.h); what it calls from elsewhere (the framework's inline
// helpers) keeps its baseline build. FMA is not switched on: the arithmetic stays that of the
// plain code, operation for operation.

// AVX2.
QUENLAR_BEGIN_TARGET("avx2")
namespace wide
{
namespace
{
constexpr bool lanesCompress = false;
#include "kernel/Kernel.h"

void clearUpperHalves() noexcept
{
    __builtin_ia32_vzeroupper();
}
} // namespace
} // namespace wide
QUENLAR_END_TARGET

// AVX-512 on vectors of eight (AVX-512VL): the same loop, its comparisons kept in mask
// registers, which the compiler folds into the additions and moves that pick lanes (the gain
// smoothing's blend costs nothing), and sixteen more vector registers. Nothing in it is 512 bits
// wide: on several processors 512-bit arithmetic lowers the clock of the whole core for a while,
// the host's and other plug-ins' work included. The level conversions, whose eight lanes would
// fill a 512-bit register as doubles, take them as two halves of four.
QUENLAR_BEGIN_TARGET(QUENLAR_AVX512_TARGET)
namespace wide512
{
namespace
{
constexpr bool lanesCompress = true; // moving the lanes a mask picks together (StretchTargets.h)
#include "kernel/Kernel.h"

void clearUpperHalves() noexcept
{
    __builtin_ia32_vzeroupper();
}
} // namespace
} // namespace wide512
QUENLAR_END_TARGET
#endif

// The conversion never falls as the level rises (checked over every float by the exhaustive
// test), and the loop converts the very float it compares with the limit (|s| + 1e-10, rounded
// once): every level at or below the boundary the bisection finds is at or below the limit in
// dB, with no guard band.
float quietLevelLimit(float limitDb) noexcept
{
    const auto isQuiet = [limitDb](float level)
    {
        return level_conversions::levelToDecibels(level) <= limitDb;
    };

    // No level is lower than the detectors' floor offset.
    if (!isQuiet(levelFloorOffset))
        return 0.0f;
    if (isQuiet(FLT_MAX))
        return FLT_MAX;

    // Positive floats are ordered like their bit patterns: bisect over those.
    auto quiet = bitCast<std::uint32_t>(levelFloorOffset);
    auto loud = bitCast<std::uint32_t>(FLT_MAX);
    while (loud - quiet > 1)
    {
        const auto middle = quiet + (loud - quiet) / 2;
        (isQuiet(bitCast<float>(middle)) ? quiet : loud) = middle;
    }

    return bitCast<float>(quiet);
}

VectorCode widestVectorCode()
{
#if QUENLAR_WIDE_BLOCK_LOOP
    // The compiler's own test also asks whether the system saves the registers' wider state.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx512bw"))
        return VectorCode::avx512;
    if (__builtin_cpu_supports("avx2"))
        return VectorCode::avx2;
#endif
    return VectorCode::baseline;
}

namespace
{
GroupEnd processRun(const ChannelGroup& group, int numSamples, const BlockSettings& settings) noexcept
{
    const bool stereo = group.numChannels == 2;

#if QUENLAR_WIDE_BLOCK_LOOP
    // After a wide copy, no upper halves of the vector registers are left in use: code built for
    // the baseline instruction set that runs next on this thread (the host, the next plug-in)
    // would otherwise pay for every instruction. The compiler's own clean-up at the end of the
    // wide functions did not cover every path; x42-darc hosted after Quenlar ran twenty times
    // slower. Mono takes vectors of four in every copy; the wider sets still make its steps
    // cheaper.
    if (settings.vectorCode == VectorCode::avx512)
    {
        const auto end = stereo ? wide512::runGroup<2, Float8>(group, numSamples, settings)
                                : wide512::runGroup<1, Float4>(group, numSamples, settings);
        wide512::clearUpperHalves();
        return end;
    }
    if (settings.vectorCode == VectorCode::avx2)
    {
        const auto end = stereo ? wide::runGroup<2, Float8>(group, numSamples, settings)
                                : wide::runGroup<1, Float4>(group, numSamples, settings);
        wide::clearUpperHalves();
        return end;
    }
#endif
    return stereo ? narrow::runGroup<2, Float4>(group, numSamples, settings)
                  : narrow::runGroup<1, Float4>(group, numSamples, settings);
}
} // namespace

GroupEnd processGroup(const ChannelGroup& group, int numSamples, const BlockSettings& settings) noexcept
{
    if (group.numChannels != 1 && group.numChannels != 2)
        return {};

    GroupEnd end{};
    ChannelGroup run = group;
    for (int done = 0; done < numSamples; done += longestRun)
    {
        for (int ch = 0; ch < group.numChannels; ++ch)
            run.samples[ch] = group.samples[ch] + done;
        end = processRun(run, juce::jmin(longestRun, numSamples - done), settings);
    }
    return end;
}
} // namespace block_loop
