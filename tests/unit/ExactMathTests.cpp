// log10f and powf(10, y) as the block loop inlines them, held to the C library.
#include "ExactMath.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace
{
std::uint32_t bitsOf(float value)
{
    return exact_math::detail::bitCast<std::uint32_t>(value);
}

// The same float, or both not-a-number.
void expectSameFloat(float ours, float library, float argument)
{
    if (std::isnan(library))
        EXPECT_TRUE(std::isnan(ours)) << "argument " << argument;
    else
        EXPECT_EQ(bitsOf(ours), bitsOf(library)) << "argument " << argument << ": " << ours << " against " << library;
}

bool libraryIsReproduced()
{
    return exact_math::reproducesLibrary();
}

// The quick check made once per process must not miss what a check twenty times denser finds:
// some 860,000 levels and 700,000 exponents spread over both ranges.
TEST(ExactMath, QuickCheckAgreesWithADenseOne)
{
    EXPECT_EQ(libraryIsReproduced(), exact_math::compareWithLibrary(1571));
}

// Four at a time, the arithmetic gives each lane what it gives one argument: over a spread of
// both ranges, each argument in every lane position.
TEST(ExactMath, LanesGiveWhatOneArgumentGets)
{
    namespace lanes = exact_math::detail::lanes;
    constexpr std::uint32_t stride = 2039;

    const auto checkLanes = [](std::uint32_t first, std::uint32_t last, auto four, auto one)
    {
        for (std::uint64_t bits = first; bits <= last; bits += stride)
        {
            lanes::Float4 arguments;
            for (int lane = 0; lane < 4; ++lane)
                arguments[lane] = exact_math::detail::bitCast<float>(
                    static_cast<std::uint32_t>(std::min<std::uint64_t>(bits + std::uint64_t(lane) * 7, last)));

            const lanes::Float4 results = four(arguments);
            for (int lane = 0; lane < 4; ++lane)
                ASSERT_EQ(bitsOf(results[lane]), bitsOf(one(arguments[lane]))) << "argument " << arguments[lane];
        }
    };

    checkLanes(
        bitsOf(1.0e-10f), bitsOf(FLT_MAX), [](lanes::Float4 x) { return lanes::log10(x); },
        [](float x) { return exact_math::detail::log10(x); });
    checkLanes(
        bitsOf(-0.0f), bitsOf(-5.0f), [](lanes::Float4 y) { return lanes::powerOfTen(y); },
        [](float y) { return exact_math::detail::powerOfTen(y); });
}

// On the C library these reproductions are made for, the processor uses them; elsewhere it
// calls the library (and every other test still holds it to the plain per-sample form).
TEST(ExactMath, ProcessorInlinesTheMathWhereTheLibraryAgrees)
{
    QuenlarAudioProcessor processor;
    EXPECT_EQ(processor.usesReproducedMath(), libraryIsReproduced());
    if (!libraryIsReproduced())
        GTEST_SKIP() << "this C library's log10f or powf differs from the reproductions; the engine calls it";
}

// The conversions around the reproductions take the framework's path wherever an argument lies
// outside what the reproductions cover, and agree with it at the edges of what they cover.
TEST(ExactMath, ConversionsMatchTheFrameworkAtTheEdges)
{
    if (!libraryIsReproduced())
        GTEST_SKIP() << "the reproductions are not used with this C library";

    constexpr float infinity = std::numeric_limits<float>::infinity();
    const float notANumber = std::numeric_limits<float>::quiet_NaN();

    for (const float gain : {0.0f, -0.0f, FLT_TRUE_MIN, 0x1p-127f, 0x1p-126f, 1.0e-10f, 0.5f, 0.99999994f, 1.0f,
                             1.0000001f, 2.0f, 1.0e30f, FLT_MAX, infinity, -1.0f, notANumber})
        expectSameFloat(exact_math::gainToDecibels(gain), juce::Decibels::gainToDecibels(gain), gain);

    for (const float decibels : {-infinity, -1000.0f, -100.00001f, -100.0f, -99.99999f, -99.9999f, -60.0f, -6.0f,
                                 -1.0e-30f, -0.0f, 0.0f, 1.0e-30f, 0.01f, 6.0f, 1000.0f, infinity, notANumber})
        expectSameFloat(exact_math::decibelsToGain(decibels), juce::Decibels::decibelsToGain(decibels), decibels);
}

// Where compressing hard sends them: the curves with the inlined conversions give the plain
// curves' gains for detector levels from the threshold up to 60 dB above it.
TEST(ExactMath, CurvesGiveThePlainGains)
{
    if (!libraryIsReproduced())
        GTEST_SKIP() << "the reproductions are not used with this C library";

    const auto inlined = [](float decibels)
    {
        return exact_math::decibelsToGain(decibels);
    };
    for (const float threshold : {-36.0f, -17.6f, 0.0f})
        for (float level = threshold; level < threshold + 60.0f; level += 0.0137f)
        {
            expectSameFloat(QuenlarAudioProcessor::compressorTargetGain(level, threshold, inlined),
                            QuenlarAudioProcessor::compressorTargetGain(level, threshold), level);
            expectSameFloat(QuenlarAudioProcessor::limiterTargetGain(level + 36.0f, inlined),
                            QuenlarAudioProcessor::limiterTargetGain(level + 36.0f), level + 36.0f);
        }
}
} // namespace
