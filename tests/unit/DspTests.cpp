// The audio engine measured from outside: levels, delays and time constants of what comes out.
#include "engine/Curves.h"
#include "support/ProcessorRig.h"

#include <gtest/gtest.h>

namespace
{
using namespace signals;
using testing_support::ProcessorRig;

constexpr float ceilingGain = 0.98855309f; // -0.1 dBFS

float gainOf(float db)
{
    return std::pow(10.0f, db / 20.0f);
}

// Magnitude of a filter chain at one frequency, from the coefficient objects the channel holds.
float magnitude(const juce::dsp::IIR::Filter<float>& filter, double frequency, double rate)
{
    return static_cast<float>(filter.coefficients->getMagnitudeForFrequency(frequency, rate));
}

float detectorMagnitude(const QuenlarAudioProcessor::ChannelState& state, double frequency, double rate)
{
    return magnitude(state.detectorHighPass, frequency, rate) * magnitude(state.detectorPeak2k, frequency, rate) *
           magnitude(state.detectorPeak7k, frequency, rate);
}

//==============================================================================
struct CurveCase
{
    float overshootDb;
    float reductionDb;
};

class CompressorCurve : public testing::TestWithParam<CurveCase>
{
};

TEST_P(CompressorCurve, ReductionAroundTheKnee)
{
    const auto [overshoot, reduction] = GetParam();
    for (const float threshold : {0.0f, -18.0f, -36.0f})
    {
        const float gain = gain_curves::compressorTargetGain(threshold + overshoot, threshold);
        EXPECT_NEAR(-toDb(gain), reduction, 2.0e-3f) << "threshold " << threshold;
    }
}

INSTANTIATE_TEST_SUITE_P(Knee, CompressorCurve,
                         testing::Values(CurveCase{-10.0f, 0.0f}, CurveCase{0.0f, 0.0f}, CurveCase{1.0f, 0.6786f},
                                         CurveCase{1.5f, 1.2391f}, CurveCase{3.0f, 2.85f}, CurveCase{3.001f, 3.001f},
                                         CurveCase{6.0f, 6.0f}, CurveCase{30.0f, 30.0f}));

TEST(CompressorCurve, StepsByFifteenHundredthsAtTheTopOfTheKnee)
{
    const float atTop = -toDb(gain_curves::compressorTargetGain(3.0f, 0.0f));
    const float justAbove = -toDb(gain_curves::compressorTargetGain(3.0f + 1.0e-4f, 0.0f));
    EXPECT_NEAR(justAbove - atTop, 0.15f, 1.0e-3f);
}

TEST(CompressorCurve, AtThresholdExactlyThereIsNoReduction)
{
    EXPECT_EQ(gain_curves::compressorTargetGain(-12.0f, -12.0f), 1.0f);
    EXPECT_EQ(gain_curves::compressorTargetGain(-100.0f, -36.0f), 1.0f);
}

TEST(LimiterCurve, CeilingIsMinusOneTenthDb)
{
    EXPECT_EQ(gain_curves::limiterTargetGain(-0.1f), 1.0f);
    EXPECT_EQ(gain_curves::limiterTargetGain(-6.0f), 1.0f);
    EXPECT_NEAR(gain_curves::limiterTargetGain(0.0f), ceilingGain, 1.0e-6f);
    EXPECT_NEAR(gain_curves::limiterTargetGain(5.9206f), 0.5f, 1.0e-4f);
}

//==============================================================================
// Quiet material never reaches the threshold, so what comes out is the input times the make-up
// and output gains, delayed by the lookahead.
struct LevelCase
{
    float thresholdDb;
    float gainDb;
    float expectedRatio;
};

class QuietLevel : public testing::TestWithParam<LevelCase>
{
};

TEST_P(QuietLevel, IsMakeUpTimesOutputGain)
{
    const auto [threshold, gain, expected] = GetParam();
    ProcessorRig rig{44100.0, 1};
    rig.set(thresholdID, threshold);
    rig.set(gainID, gain);

    const auto in = sine(1000.0, 44100.0, 8820, 0.0005f);
    const auto out = rig.runMono(in);

    EXPECT_NEAR(rms(out, 4410) / rms(in, 4410 - 22, 8820 - 22), expected, expected * 1.0e-3f);
}

INSTANTIATE_TEST_SUITE_P(Table, QuietLevel,
                         testing::Values(LevelCase{0.0f, 0.0f, 1.0f}, LevelCase{-36.0f, 0.0f, 63.0957f},
                                         LevelCase{-18.0f, 0.0f, 7.9433f}, LevelCase{0.0f, -6.0f, 0.501187f},
                                         LevelCase{-12.0f, -12.0f, 1.0f}));

TEST(Compressor, LoudToneComesOutAtTheInverseOfTheDetectorGain)
{
    // Far above the knee the compressor holds detector peaks at the threshold, and the make-up
    // gain undoes the threshold: output peaks sit at 1 / |detector EQ| at the tone's frequency.
    for (const double frequency : {300.0, 1000.0})
    {
        ProcessorRig rig{44100.0, 1};
        rig.set(thresholdID, -30.0f);
        const auto out = rig.runMono(sine(frequency, 44100.0, 44100, 0.5f));

        const float expected = std::min(1.0f / detectorMagnitude(rig.channel(0), frequency, 44100.0), ceilingGain);
        EXPECT_NEAR(toDb(peak(out, 22050)), toDb(expected), 0.1f) << frequency;
    }
}

TEST(Compressor, KneeMeasuredOnATone)
{
    // A 1 kHz tone whose detector peak sits 3 dB above the threshold is reduced by 2.85 dB.
    ProcessorRig rig{44100.0, 1};
    const float detectorGain = detectorMagnitude(rig.channel(0), 1000.0, 44100.0);
    const float amplitude = 0.05f;
    const float detectorPeakDb = toDb(amplitude * detectorGain);
    rig.set(thresholdID, std::round((detectorPeakDb - 3.0f) * 100.0f) / 100.0f);
    const float threshold = rig.processor.valueTreeState.getRawParameterValue(thresholdID)->load();

    const auto out = rig.runMono(sine(1000.0, 44100.0, 44100, amplitude));

    const float expectedDb = toDb(amplitude) - 2.85f - threshold;
    EXPECT_NEAR(toDb(peak(out, 22050)), expectedDb, 0.1f);
}

TEST(Limiter, ConstantFullScaleSettlesAtTheCeilingThenOutputGain)
{
    for (const float gainDb : {0.0f, -12.0f})
    {
        ProcessorRig rig{44100.0, 1};
        rig.set(gainID, gainDb);
        const auto out = rig.runMono(constant(5 * 44100, 1.0f));

        // The output gain acts after the limiter: the ceiling is scaled, not the limiter's input.
        EXPECT_NEAR(out.back(), ceilingGain * gainOf(gainDb), 2.0e-5f) << gainDb;
    }
}

TEST(Limiter, LonePeakIsOnlyPartlyCaughtByTheLookahead)
{
    // The limiter drops at once when the undelayed peak arrives and recovers with its 1 ms time
    // constant during the 22 samples of lookahead, so the delayed peak meets a gain that has
    // partly recovered and comes out above the ceiling.
    ProcessorRig rig{44100.0, 1};
    rig.runMono(constant(4410, 0.0f));

    rig.runMono({1.0f});
    const float peakIntoLimiter = rig.channel(0).compressorGain; // x = 1, make-up 1, no air
    const float gainAtPeak = rig.channel(0).limiterGain;
    ASSERT_LT(gainAtPeak, 1.0f);

    const auto out = rig.runMono(constant(64, 0.0f));
    const float expectedGain = 1.0f - (1.0f - gainAtPeak) * std::exp(-22.0f / 44.1f);

    EXPECT_GT(out[21], ceilingGain);
    EXPECT_NEAR(out[21] / peakIntoLimiter, expectedGain, 1.0e-5f);
    EXPECT_EQ(peak(out, 0, 21), 0.0f);
    EXPECT_LT(peak(out, 22), 1.0e-6f);
}

//==============================================================================
// Both smoothed gains release exponentially; the time constant is read off two points of the
// recovery, after the filters have rung out.
float timeConstant(float gainA, float gainB, double secondsBetween)
{
    return static_cast<float>(secondsBetween / std::log((1.0 - gainA) / (1.0 - gainB)));
}

TEST(Release, CompressorTimeConstantIsAThirdOfASecond)
{
    for (const double rate : {44100.0, 96000.0})
    {
        ProcessorRig rig{rate, 1};
        rig.set(thresholdID, -36.0f);
        rig.runMono(sine(1000.0, rate, int(rate / 2), 0.5f));
        rig.runMono(constant(int(rate * 0.05), 0.0f));
        const float a = rig.channel(0).compressorGain;
        const int n = int(rate * 0.2);
        rig.runMono(constant(n, 0.0f));
        const float b = rig.channel(0).compressorGain;

        ASSERT_LT(a, 0.5f);
        EXPECT_NEAR(timeConstant(a, b, n / rate), 0.33f, 0.33f * 0.002f) << rate;
    }
}

TEST(Release, LimiterTimeConstantIsOneMillisecond)
{
    for (const double rate : {44100.0, 96000.0})
    {
        // A loud low tone: the detector's high-pass keeps the compressor out, the limiter works.
        ProcessorRig rig{rate, 1};
        rig.runMono(sine(50.0, rate, int(rate / 5 + rate / 200), 1.5f)); // ends on a peak
        rig.runMono({0.0f});
        const float a = rig.channel(0).limiterGain;
        const int n = int(rate * 0.002);
        rig.runMono(constant(n, 0.0f));
        const float b = rig.channel(0).limiterGain;

        ASSERT_LT(a, 0.95f);
        EXPECT_NEAR(timeConstant(a, b, n / rate), 0.001f, 0.001f * 0.002f) << rate;
    }
}
} // namespace
