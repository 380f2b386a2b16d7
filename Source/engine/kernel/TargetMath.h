// From levels to the gain stages' target gains: the one place where the block loop takes
// logarithms and powers of ten. A vector of levels goes to dB, through the static curve
// (Curves.h) and back to gains, every lane through the engine's own conversions, which give the
// plain code's floats lane for lane, edge cases included: a NaN level reads as -100 dB, an
// infinite one as +inf dB, and a reduction of 100 dB or more gives a gain of 0. No lane needs
// the C library.
//
// Part of the block loop's vector code (see Kernel.h): no include guard, as it is included into
// the namespace of each instruction set; it includes only parts written to be included that way.

// The conversions' lane forms and the knee's formula, built for this copy's instruction set.
#include "engine/Knee.h"
#include "engine/LevelConversionLanes.h"

// A vector of samples through the level in dB, the curve over `limitDb` (the compressor's
// knee, or the limiter's straight reduction) and the gain, as the plain code takes each.
//
// Only a lane above the limit (which is above -100 dB) takes a gain from the curve, and there the
// reduction is not negative; every other lane's target is 1. So two of the conversions' edge
// cases change no target and are left out: the floor of a level at -100 dB (a lower level is
// below the limit all the same), and the clamp of a gain's decibels against overflow (they are
// at most 0 where used, and a few hundred at most elsewhere, as no level is below 1e-10). A NaN
// level still reads as -100 dB, an infinite one as +inf dB, and a reduction of 100 dB or more
// still gives a gain of 0.
template <bool compressor, typename Lanes> inline Lanes batchTargets(Lanes samples, float limitDb) noexcept
{
    using namespace conversion_lanes;

    const Lanes level = magnitude(samples) + levelFloorOffset;
    const Lanes ofNormal = select<Lanes>(level >= smallestNormal, unflooredDecibels(level), splat<Lanes>(floorDb));
    const Lanes levelDb = select<Lanes>(level > largestFloat, level, ofNormal);
    const auto loud = levelDb > limitDb;
    const Lanes over = levelDb - limitDb;

    // Every lane through the knee, the lanes above it then take the overshoot, as
    // gain_curves::compressorReductionDb chooses for one level.
    Lanes reduction = over;
    if constexpr (compressor)
        reduction = select<Lanes>(over <= gain_curves::kneeWidthDb, kneeReductionDb(over), over);

    const Lanes decibels = -reduction;
    const Lanes gain = select<Lanes>(decibels > floorDb, unflooredGain(decibels), Lanes{});
    return select<Lanes>(loud, gain, splat<Lanes>(1.0f));
}
