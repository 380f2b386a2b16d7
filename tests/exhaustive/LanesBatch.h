// The lane forms of the level conversions over an array, four and eight at a time, built for
// the instruction set of the namespace this is included into (the way the block loop includes
// its kernel). No include guard, on purpose.
#include "LevelConversionLanes.h"

template <bool toDecibels, typename Lanes>
void convertInLanes(const float* arguments, float* results, int count) noexcept
{
    for (int i = 0; i < count; i += static_cast<int>(sizeof(Lanes) / sizeof(float)))
    {
        Lanes lanes;
        __builtin_memcpy(&lanes, arguments + i, sizeof lanes);
        if constexpr (toDecibels)
            lanes = conversion_lanes::levelToDecibels(lanes);
        else
            lanes = conversion_lanes::decibelsToGain(lanes);
        __builtin_memcpy(results + i, &lanes, sizeof lanes);
    }
}

// Both lane forms of one conversion over `count` arguments, a multiple of eight.
template <bool toDecibels>
void convertInBothWidths(const float* arguments, float* byFour, float* byEight, int count) noexcept
{
    convertInLanes<toDecibels, conversion_lanes::Float4>(arguments, byFour, count);
    convertInLanes<toDecibels, conversion_lanes::Float8>(arguments, byEight, count);
}
