#include "BlockLoop.h"

#include "DspStateAccess.h"
#include "ExactMath.h"

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace block_loop
{
namespace
{
using ChannelState = QuenlarAudioProcessor::ChannelState;
using Filter = juce::dsp::IIR::Filter<float>;

constexpr float levelFloorOffset = 1.0e-10f;

// Steps per stretch (see PackedGroup::run): the longest, and the shortest a block is cut into.
// A block takes two rounds more than it has stretches, and in those the stages do not overlap:
// short blocks are cut finer so that they still do, for most of their rounds.
constexpr int stretchLength = 32;
constexpr int shortestStretch = 16;

// 2^-10, some 0.0085 dB: the C library's log10f is accurate to a few units in the last place,
// a few hundred times finer than this, so a level this far below the boundary found by
// bisection is quiet for certain even if log10f were not monotonic near it. (On Debian 12's
// C library it is monotonic over every level that matters; the tests check that float by float.)
constexpr float guardBand = 1.0f / 1024.0f;

template <typename To, typename From> To bitCast(const From& from) noexcept
{
    static_assert(sizeof(To) == sizeof(From));
    To to;
    std::memcpy(&to, &from, sizeof to);
    return to;
}

// Vectors of 4 and 8 floats. Each operation on lanes is the IEEE single-precision operation of
// the plain per-sample code, done for every lane at once; lanes without a filter carry zeros.
using Float4 = float __attribute__((vector_size(16)));
using Int4 = std::int32_t __attribute__((vector_size(16)));
using Float8 = float __attribute__((vector_size(32)));
using Int8 = std::int32_t __attribute__((vector_size(32)));

// One bit per lane of a comparison's result, lane 0 the lowest.
unsigned laneBits(Int4 mask) noexcept
{
#if defined(__SSE2__)
    return static_cast<unsigned>(_mm_movemask_ps(reinterpret_cast<__m128>(mask)));
#else
    unsigned bits = 0;
    for (int lane = 0; lane < 4; ++lane)
        bits |= (mask[lane] != 0 ? 1u : 0u) << lane;
    return bits;
#endif
}

// For each set of four lanes, given as bits: the places of its lanes, lowest first, one per
// byte from the lowest, and how many there are.
struct LanePacking
{
    std::uint32_t places[16];
    int counts[16];
};

constexpr LanePacking makeLanePacking() noexcept
{
    LanePacking packing{};
    for (unsigned bits = 0; bits < 16; ++bits)
        for (unsigned lane = 0; lane < 4; ++lane)
            if ((bits & (1u << lane)) != 0)
                packing.places[bits] |= lane << (8 * packing.counts[bits]++);
    return packing;
}

constexpr LanePacking lanePacking = makeLanePacking();

template <typename V> struct VectorTraits;
template <> struct VectorTraits<Float4>
{
    using Mask = Int4;
    static constexpr int width = 4;
};
template <> struct VectorTraits<Float8>
{
    using Mask = Int8;
    static constexpr int width = 8;
};

// A sample's level in dB, as the plain code takes it.
float levelDb(float sample) noexcept
{
    return juce::Decibels::gainToDecibels(std::abs(sample) + levelFloorOffset);
}

//==============================================================================
// One channel's lookahead line: the arithmetic of DelayLine::pushSample followed by popSample,
// on the line's own ring and positions.
class LookaheadRing
{
public:
    explicit LookaheadRing(dsp_state_access::LookaheadLine& line) :
        ring(dsp_state_access::ringOf(line)), write(ring.writePosition), read(ring.readPosition)
    {
        // The line's own split of its delay into whole samples and a fraction.
        const float delay = line.getDelay();
        delayWhole = static_cast<int>(std::floor(delay));
        delayFraction = delay - static_cast<float>(delayWhole);
    }

    ~LookaheadRing()
    {
        ring.writePosition = write;
        ring.readPosition = read;
    }

    LookaheadRing(const LookaheadRing&) = delete;
    LookaheadRing& operator=(const LookaheadRing&) = delete;

    int size() const noexcept { return ring.size; }
    int delaySamples() const noexcept { return delayWhole; }
    float delayFractionPart() const noexcept { return delayFraction; }

    // Whether every push so far was followed by a pop, as the block loop does: the read and
    // write positions then agree, and the sample popped after a push is the one pushed
    // `delaySamples` pushes before it.
    bool inLockstep() const noexcept { return write == read; }

    // In lockstep: the sample pushed `age` pushes ago (1 .. size - 1).
    float pushedBefore(int age) const noexcept
    {
        const int slot = write + age;
        return ring.samples[slot < ring.size ? slot : slot - ring.size];
    }

    // In lockstep: leaves the ring as `count` pushes and pops would, as far as it is read.
    // `last` holds the last `kept` samples pushed (at most count and the size), oldest first;
    // slots of earlier pushes keep what they held. Push n writes to the slot n below the write
    // position, modulo the size.
    void advance(int count, const float* last, int kept) noexcept
    {
        jassert(kept <= juce::jmin(count, ring.size));
        int slot = (write - (count - kept) % ring.size + ring.size) % ring.size;
        for (int n = 0; n < kept; ++n)
        {
            ring.samples[slot] = last[n];
            slot = (slot == 0 ? ring.size : slot) - 1;
        }
        write = read = slot;
    }

    float pushAndPop(float sample) noexcept
    {
        ring.samples[write] = sample;
        write = (write == 0 ? ring.size : write) - 1; // (write + size - 1) % size

        // Both indices stay below twice the size: a subtraction is the line's modulo.
        int index1 = read + delayWhole;
        int index2 = index1 + 1;
        if (index2 >= ring.size)
        {
            index2 -= ring.size;
            if (index1 >= ring.size)
                index1 -= ring.size;
        }

        const float value1 = ring.samples[index1];
        const float value2 = ring.samples[index2];
        read = (read == 0 ? ring.size : read) - 1;

        // With a whole-sample delay the fraction is 0, but the line still adds 0 * (value2 -
        // value1), which turns -0 into +0 and a non-finite neighbour into NaN; so does this.
        return value1 + delayFraction * (value2 - value1);
    }

private:
    dsp_state_access::LineRing ring;
    int write;
    int read;
    int delayWhole;
    float delayFraction;
};

enum class LimiterMode
{
    off,    // no stretch for this stage
    atRest, // gain exactly 1 and nothing to catch: it stays 1
    active
};

} // namespace

// The baseline instruction set (SSE2 on x86-64): mono, and stereo in vectors of four.
namespace narrow
{
namespace
{
constexpr int widestMath = 4;
#include "BlockLoopKernel.h"
} // namespace
} // namespace narrow

#if QUENLAR_WIDE_BLOCK_LOOP
// Copies for AVX2 and AVX-512 (stereo in vectors of eight, mono in vectors of four), taken
// only where the processor has their instruction set. Every function of a copy is built for its
// set and only for it; what it calls from elsewhere (the framework's inline helpers, the library)
// keeps its baseline build. FMA is not switched on: the arithmetic stays that of the plain code,
// operation for operation.
#define QUENLAR_PRAGMA(text) _Pragma(#text)
#if defined(__clang__)
#define QUENLAR_BEGIN_TARGET(isa)                                                                                      \
    QUENLAR_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
#define QUENLAR_END_TARGET QUENLAR_PRAGMA(clang attribute pop)
#else
#define QUENLAR_BEGIN_TARGET(isa) QUENLAR_PRAGMA(GCC push_options) QUENLAR_PRAGMA(GCC target(isa))
#define QUENLAR_END_TARGET QUENLAR_PRAGMA(GCC pop_options)
#endif

// AVX2.
QUENLAR_BEGIN_TARGET("avx2")
namespace wide
{
namespace
{
constexpr int widestMath = 8;
#include "BlockLoopKernel.h"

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
// the host's and other plug-ins' work included. So the inlined math, whose double-precision
// lanes would fill 512-bit registers eight at a time, takes four at a time here.
QUENLAR_BEGIN_TARGET("avx2,avx512f,avx512vl,avx512dq,avx512bw")
namespace wide512
{
namespace
{
constexpr int widestMath = 4;
#include "BlockLoopKernel.h"

void clearUpperHalves() noexcept
{
    __builtin_ia32_vzeroupper();
}
} // namespace
} // namespace wide512
QUENLAR_END_TARGET
#undef QUENLAR_BEGIN_TARGET
#undef QUENLAR_END_TARGET
#undef QUENLAR_PRAGMA
#endif

float quietLevelLimit(float limitDb) noexcept
{
    const auto isQuiet = [limitDb](float level)
    {
        return juce::Decibels::gainToDecibels(level) <= limitDb;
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

    return bitCast<float>(quiet) * (1.0f - guardBand);
}

QuenlarAudioProcessor::VectorCode widestVectorCode()
{
    using VectorCode = QuenlarAudioProcessor::VectorCode;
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

GroupEnd processGroup(const ChannelGroup& group, int numSamples, const BlockSettings& settings) noexcept
{
    using VectorCode = QuenlarAudioProcessor::VectorCode;
    if (group.numChannels != 1 && group.numChannels != 2)
        return {};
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
} // namespace block_loop
