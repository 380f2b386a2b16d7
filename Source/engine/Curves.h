#pragma once

// The two static curves of the engine, in one place for everything that draws or computes them:
// the processor, its block loop, the plain reference form the tests hold the loop against, and
// the renderer's picture of the curve. Free of the framework, so that any of them can include it.
//
// The compressor: a 3 dB soft knee whose ratio rises from 1:1 at the threshold to 20:1 at its
// top, then a reduction equal to the overshoot (the detector level times the gain stays at the
// threshold). The limiter: a reduction equal to the overshoot of its -0.1 dBFS ceiling.
//
// The gains come from decibels through the engine's own conversion (LevelConversions.h); the
// tests also compute them through other conversions (the framework's), by naming them.
#include "LevelConversions.h"

namespace gain_curves
{
constexpr float kneeWidthDb = 3.0f;
constexpr float limiterCeilingDb = -0.1f;

// The knee's reduction in dB for an overshoot within it: kneeReductionDb.
#include "Knee.h"

// Gain reduction in dB for a detector level `overshootDb` above the threshold (positive).
template <typename T> T compressorReductionDb(T overshootDb) noexcept
{
    if (overshootDb <= kneeWidthDb)
        return kneeReductionDb(overshootDb);

    return overshootDb;
}

// A gain in dB as a linear factor, 0 at or below the floor.
template <typename Conversions = level_conversions::EngineConversions>
inline float gainFromDecibels(float decibels) noexcept
{
    return Conversions::decibelsToGain(decibels);
}

// The compressor's target gain for a detector level against the threshold, both in dB.
template <typename Conversions = level_conversions::EngineConversions>
inline float compressorTargetGain(float detectorLevelDb, float thresholdDb) noexcept
{
    if (detectorLevelDb <= thresholdDb)
        return 1.0f;

    return gainFromDecibels<Conversions>(-compressorReductionDb(detectorLevelDb - thresholdDb));
}

// The limiter's target gain for a level in dB: what brings it down to the ceiling.
template <typename Conversions = level_conversions::EngineConversions>
inline float limiterTargetGain(float levelDb) noexcept
{
    if (levelDb <= limiterCeilingDb)
        return 1.0f;

    return gainFromDecibels<Conversions>(-(levelDb - limiterCeilingDb));
}
} // namespace gain_curves
