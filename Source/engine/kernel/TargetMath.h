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

// Samples through the level in dB, the curve over `limitDb` (the compressor's knee, or the
// limiter's straight reduction) and the gain, as the plain code takes each, a vector at a time.
// The three are taken in three passes over all the samples of a stretch, each leaving its
// results in memory for the next: one vector through all three is a chain of some hundred and
// fifty cycles of latency, which leaves the processor idle where only a few vectors are to be
// converted, while a pass that takes one of the three keeps more vectors in flight.
//
// Only a lane above the limit (which is above -100 dB) takes a gain from the curve, and there the
// reduction is not negative; every other lane's target is 1, which 0 dB gives. So two of the
// conversions' edge cases change no target and are left out: the floor of a level at -100 dB (a
// lower level is below the limit all the same), and the clamp of a gain's decibels against
// overflow (they are at most 0). A NaN level still reads as -100 dB, an infinite one as +inf dB,
// and a reduction of 100 dB or more still gives a gain of 0.
template <typename Lanes> inline Lanes batchLevelsDb(Lanes samples) noexcept
{
    using namespace conversion_lanes;

    const Lanes level = magnitude(samples) + levelFloorOffset;
    const Lanes ofNormal = select<Lanes>(level >= smallestNormal, unflooredDecibels(level), splat<Lanes>(floorDb));
    return select<Lanes>(level > largestFloat, level, ofNormal);
}

// The gain in dB that the curve asks for, 0 where the level is not above the limit.
template <bool compressor, typename Lanes> inline Lanes batchGainsDb(Lanes levelDb, float limitDb) noexcept
{
    using namespace conversion_lanes;

    const Lanes over = levelDb - limitDb;

    // Every lane through the knee, the lanes above it then take the overshoot, as
    // gain_curves::compressorReductionDb chooses for one level.
    Lanes reduction = over;
    if constexpr (compressor)
        reduction = select<Lanes>(over <= gain_curves::kneeWidthDb, kneeReductionDb(over), over);

    return select<Lanes>(levelDb > limitDb, -reduction, Lanes{});
}

// The gain: exactly 1 for 0 dB, and 0 at -100 dB and below.
template <typename Lanes> inline Lanes batchGains(Lanes decibels) noexcept
{
    using namespace conversion_lanes;
    return select<Lanes>(decibels > floorDb, unflooredGain(decibels), Lanes{});
}

// `count` samples from `samples` to target gains in `gains`, which may be the same array; both
// hold room up to a whole number of vectors, and the samples there are converted too.
template <bool compressor, typename Lanes>
inline void samplesToTargets(const float* samples, float* gains, int count, float limitDb) noexcept
{
    constexpr int width = widthOf<Lanes>;
    for (int n = 0; n < count; n += width)
    {
        Lanes batch;
        std::memcpy(&batch, samples + n, sizeof batch);
        const Lanes levelDb = batchLevelsDb(batch);
        std::memcpy(gains + n, &levelDb, sizeof levelDb);
    }
    for (int n = 0; n < count; n += width)
    {
        Lanes levelDb;
        std::memcpy(&levelDb, gains + n, sizeof levelDb);
        const Lanes gainDb = batchGainsDb<compressor>(levelDb, limitDb);
        std::memcpy(gains + n, &gainDb, sizeof gainDb);
    }
    for (int n = 0; n < count; n += width)
    {
        Lanes gainDb;
        std::memcpy(&gainDb, gains + n, sizeof gainDb);
        const Lanes gain = batchGains(gainDb);
        std::memcpy(gains + n, &gain, sizeof gain);
    }
}
