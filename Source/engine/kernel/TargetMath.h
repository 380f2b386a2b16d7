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
template <bool compressor, typename Lanes> inline Lanes batchTargets(Lanes samples, float limitDb) noexcept
{
    const Lanes levelDb = conversion_lanes::levelToDecibels(magnitude(samples) + levelFloorOffset);
    const auto loud = levelDb > limitDb;
    const Lanes over = levelDb - limitDb;

    // Every lane through the knee, the lanes above it then take the overshoot, as
    // gain_curves::compressorReductionDb chooses for one level.
    Lanes reduction = over;
    if constexpr (compressor)
        reduction = select<Lanes>(over <= gain_curves::kneeWidthDb, kneeReductionDb(over), over);

    return select<Lanes>(loud, conversion_lanes::decibelsToGain(-reduction), splat<Lanes>(1.0f));
}
