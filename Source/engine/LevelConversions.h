#pragma once

// Levels to decibels and decibels to gains, for every level and gain the engine computes: the
// same floor of -100 dB and the same edge cases as the framework's Decibels functions with
// their default floor, but the project's own arithmetic, identical on every machine and C
// library, and inlined. LevelConversionLanes.h has the algorithms and forms for vectors of four
// and eight floats, which give these functions' bits lane for lane.
//
// Build whatever includes this with -ffp-contract=off: a multiply and add fused into one
// rounding would change results on machines that have the instruction.

namespace level_conversions
{
namespace detail
{
#include "LevelConversionLanes.h"
} // namespace detail

// 20 log10(level), at least -100: -100 for 0, negative levels and NaN; +inf for +inf.
inline float levelToDecibels(float level) noexcept
{
    return detail::conversion_lanes::levelToDecibels(level);
}

// 10^(decibels / 20): 0 at -100 dB and below and for NaN; +inf where it overflows.
inline float decibelsToGain(float decibels) noexcept
{
    return detail::conversion_lanes::decibelsToGain(decibels);
}

// The two conversions as a type, for code written for any pair of them (the static curves; the
// tests hold this pair against the framework's).
struct EngineConversions
{
    static float levelToDecibels(float level) noexcept { return level_conversions::levelToDecibels(level); }
    static float decibelsToGain(float decibels) noexcept { return level_conversions::decibelsToGain(decibels); }
};

// exp(-1 / (seconds * sampleRate)): the share of a smoothed gain's distance to its target that
// is left after one sample, for a release time constant of `seconds`. As e^x = 10^(x / ln 10),
// it is decibelsToGain of x * 20 / ln 10, that number taken in double precision and rounded
// once: only basic operations, so the same on every machine and C library. The rounding of the
// dB value moves the result by |x| * 2^-24 of itself at most, a small part of a unit in the last
// place for every time constant of a millisecond or more at any audio rate. (The floor of
// -100 dB is reached only for seconds * sampleRate below 0.087.)
inline float releaseFactor(double seconds, float sampleRate) noexcept
{
    constexpr double decibelsPerNeper = 8.6858896380650365530; // 20 / ln 10
    return decibelsToGain(static_cast<float>(-decibelsPerNeper / (seconds * static_cast<double>(sampleRate))));
}
} // namespace level_conversions
