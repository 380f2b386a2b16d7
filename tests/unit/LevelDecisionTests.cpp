// The block loop judges most levels against the threshold (and the limiter's ceiling) without a
// logarithm: a level at or below quietLevelLimit(limit) counts as at or below the limit in dB
// without being converted. These tests hold that shortcut to the decision in dB that the plain
// code makes.
#include "engine/BlockLoop.h"
#include "engine/LevelConversions.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>

namespace
{
float levelDb(float level)
{
    return level_conversions::levelToDecibels(level);
}

float nextUp(float value)
{
    return std::nextafter(value, FLT_MAX);
}

class QuietLevelLimit : public testing::TestWithParam<float>
{
};

// Every level from the quiet limit down through the binade below it is at or below the limit
// in dB, and the next float above it is not.
TEST_P(QuietLevelLimit, EveryLevelBelowItIsQuietInDb)
{
    const float limitDb = GetParam();
    const float quiet = block_loop::quietLevelLimit(limitDb);
    ASSERT_GT(quiet, 0.0f);

    for (float level = quiet; level >= quiet / 2.0f; level = std::nextafter(level, 0.0f))
        ASSERT_LE(levelDb(level), limitDb) << level;

    // The first level that is loud in dB lies just above the quiet limit.
    float loud = quiet;
    while (levelDb(loud) <= limitDb)
        loud = nextUp(loud);
    EXPECT_EQ(loud, nextUp(quiet));
}

INSTANTIATE_TEST_SUITE_P(Thresholds, QuietLevelLimit,
                         testing::Values(-36.0f, -35.99f, -24.5f, -18.0f, -12.01f, -6.0f, -0.1f, 0.0f),
                         [](const auto& testInfo) {
                             return "Minus" + std::to_string(int(std::round(-testInfo.param * 100.0f))) + "Hundredths";
                         });

// The bisection relies on the decision in dB growing with the level. The exhaustive check of
// the conversions covers every float; here it is checked again float by float from the
// detectors' floor of 1e-10 up to 4, beyond every quiet limit (the threshold and the ceiling
// lie at or below 0 dB, a level of 1).
TEST(QuietLevelLimit, LevelInDbNeverFallsAsTheLevelRises)
{
    float previousDb = levelDb(1.0e-10f);
    long checked = 0;
    for (float level = nextUp(1.0e-10f); level <= 4.0f; level = nextUp(level), ++checked)
    {
        const float db = levelDb(level);
        ASSERT_GE(db, previousDb) << level;
        previousDb = db;
    }
    EXPECT_GT(checked, 250000000L);
}

TEST(QuietLevelLimit, LimitsOutsideTheLevelsGiveNoShortcut)
{
    // Below the floor of -100 dB nothing is certainly quiet; NaN compares false.
    EXPECT_EQ(block_loop::quietLevelLimit(-120.0f), 0.0f);
    EXPECT_EQ(block_loop::quietLevelLimit(std::numeric_limits<float>::quiet_NaN()), 0.0f);
    // A limit above every finite level lets every finite level through.
    EXPECT_EQ(block_loop::quietLevelLimit(1000.0f), FLT_MAX);
}
} // namespace
