// From levels to the gain stages' target gains: the one place where the block loop takes
// logarithms and powers of ten. A level goes to dB, through the static curve (Curves.h) and
// back to a gain, either through the C library one sample at a time or through the inlined
// reproductions of log10f and powf, a vector of samples at a time, which give the same floats.
//
// Part of the block loop's vector code (see Kernel.h): no include guard, as it is included into
// the namespace of each instruction set; it includes only parts written to be included that way.

// The inlined log10f and powf, and the knee's formula, built for this copy's instruction set.
#include "ExactMathLanes.h"
#include "engine/Knee.h"

// A sample's level in dB, as the plain code takes it.
float levelDb(float sample) noexcept
{
    return juce::Decibels::gainToDecibels(std::abs(sample) + levelFloorOffset);
}

// A target the plain way: the level in dB, the curve, the power of ten, through the library.
// Out of line: it is the rare way in the inlined math's loop (a lane the math does not cover),
// and inlined there it would crowd the loop's code and registers.
template <bool compressor> [[gnu::noinline]] float libraryTarget(float sample, float limitDb) noexcept
{
    if constexpr (compressor)
        return gain_curves::compressorTargetGain(levelDb(sample), limitDb);
    else
        return gain_curves::limiterTargetGain(levelDb(sample));
}

// A vector of samples through the level in dB, the curve over `limitDb` (the compressor's
// knee, or the limiter's straight reduction) and the gain, as the plain code takes each.
// False, with nothing computed, where a lane lies outside what the inlined math covers (a
// sample that is not finite, a reduction of 100 dB or more).
template <bool compressor, typename Lanes> inline bool batchTargets(Lanes samples, float limitDb, Lanes& gains) noexcept
{
    const Lanes level = magnitude(samples) + levelFloorOffset;
    if (anyLane(!(level <= FLT_MAX)))
        return false;

    const Lanes decibels = lanes::log10(level) * 20.0f;
    const Lanes levelDb = select<Lanes>(splat<Lanes>(-100.0f) < decibels, decibels, splat<Lanes>(-100.0f));
    const auto loud = levelDb > limitDb;
    const Lanes over = levelDb - limitDb;

    // Every lane through the knee, the lanes above it then take the overshoot, as
    // gain_curves::compressorReductionDb chooses for one level.
    Lanes reduction = over;
    if constexpr (compressor)
        reduction = select<Lanes>(over <= gain_curves::kneeWidthDb, kneeReductionDb(over), over);

    const Lanes gainDb = -reduction;
    const Lanes exponent = gainDb * 0.05f;
    if (anyLane(loud & ~((gainDb > -100.0f) & (exponent <= 0.0f))))
        return false;

    gains = select<Lanes>(loud, lanes::powerOfTen(exponent), splat<Lanes>(1.0f));
    return true;
}
