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
} // namespace level_conversions
