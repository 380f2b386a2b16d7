// Hostile audio and odd sample rates: what a real session can throw at the plug-in.
#include "support/ProcessorRig.h"

#include <gtest/gtest.h>

#include <complex>
#include <limits>

namespace
{
using namespace signals;
using testing_support::ProcessorRig;

// The level, as a linear gain, that a steady signal's output is expected to settle at or below.
// StayFiniteAndSettleUnderTheCeiling multiplies it by the output gain and allows 0.01% on top.
constexpr float ceilingGain = 0.98855309f;
// These non-finite samples are planted by hostileCases into signals that are otherwise ordinary.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// The name is passed through the name generator of INSTANTIATE_TEST_SUITE_P as the test's suffix,
// so it may hold only letters, digits and underscores.
struct HostileCase
{
    std::string name;
    Signal signal;
};

class HostileAudio : public testing::TestWithParam<HostileCase>
{
};

// The signal is taken by value, so each case overwrites its own copy and the shared speechLike
// stays intact for the next case. Nothing checks the indices, so each must be below the signal's
// length.
Signal withSamples(Signal s, std::initializer_list<std::pair<size_t, float>> samples)
{
    for (const auto& [index, value] : samples)
        s[index] = value;
    return s;
}

std::vector<HostileCase> hostileCases()
{
    // Every planted index lies within these 4096 samples, and n - 1 hits the very last sample of
    // the single block the test runs.
    const int n = 4096;
    // The signal is generated once for 48 kHz and reused unchanged at both rig rates; only its
    // samples matter here.
    const auto speechLike = bursts(300.0, 48000.0, n, 0.5f, 700, 300);
    return {
        {"NaN", withSamples(speechLike, {{100, nan}})},
        {"PlusInf", withSamples(speechLike, {{100, inf}})},
        {"MinusInf", withSamples(speechLike, {{4000, -inf}})},
        {"NaNAtTheLastSample", withSamples(speechLike, {{n - 1, nan}})},
        {"AllNaN", constant(n, nan)},
        {"MixedNonFinite", withSamples(noise(n, 0.9f), {{5, inf}, {6, -inf}, {7, nan}})},
    };
}

TEST_P(HostileAudio, NonFiniteInputDoesNotPoisonTheNextBlock)
{
    for (const double rate : {44100.0, 48000.0})
    {
        // A fresh two-channel rig for each rate, so state left over from 44.1 kHz cannot hide or
        // cause a failure at 48 kHz.
        ProcessorRig rig{rate, 2};
        rig.set(thresholdID, -24.0f);
        rig.set(airID, 80.0f);
        const auto& hostile = GetParam().signal;
        // The hostile samples go to channel 0 and a clean 440 Hz tone to channel 1, all processed
        // as one block as long as the hostile signal.
        rig.run({hostile, sine(440.0, rate, int(hostile.size()), 0.3f)}, int(hostile.size()));

        // The very next block of ordinary audio comes out finite, and the detector compresses
        // again: a loud tone is brought down to its usual level.
        const auto out = rig.run({sine(1000.0, rate, 9600, 0.9f), sine(1000.0, rate, 9600, 0.9f)});
        EXPECT_TRUE(allFinite(out[0])) << rate;
        EXPECT_TRUE(allFinite(out[1])) << rate;
        // Channel 0 saw the non-finite input, yet its gain must still fall below 0.5, so its
        // detector has not been left stuck.
        EXPECT_LT(rig.channel(0).compressorGain, 0.5f) << rate;
        // Both channels get the identical tone in this block. Near-equal peaks therefore show that
        // the poisoned channel behaves like the one that never saw a hostile sample.
        EXPECT_NEAR(peak(out[0], 4800), peak(out[1], 4800), 0.02f) << rate;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HostileAudio, testing::ValuesIn(hostileCases()),
                         [](const auto& testInfo) { return testInfo.param.name; });

// The same shape as HostileCase, kept separate so each suite has its own parameter type.
struct SteadyCase
{
    std::string name;
    Signal signal;
};

class FiniteExtremes : public testing::TestWithParam<SteadyCase>
{
};

// Each signal runs twice on a fresh mono rig at 44.1 kHz: once at 0 dB output gain and once at -6
// dB.
TEST_P(FiniteExtremes, StayFiniteAndSettleUnderTheCeiling)
{
    for (const float gainDb : {0.0f, -6.0f})
    {
        ProcessorRig rig{44100.0, 1};
        rig.set(thresholdID, -36.0f);
        rig.set(gainID, gainDb);
        rig.set(airID, 100.0f);
        const auto& in = GetParam().signal;
        const auto out = rig.runMono(in);

        EXPECT_TRUE(allFinite(out));
        // Subnormal outputs fail the test even when the input itself is subnormal.
        EXPECT_FALSE(anyDenormal(out));
        // A steady signal settles at or below the ceiling times the output gain.
        const float limit = ceilingGain * std::pow(10.0f, gainDb / 20.0f);
        // Peak is given half the output length, so the judged span is the settled part rather than
        // the onset. The 1.0001 factor only absorbs float rounding.
        EXPECT_LE(peak(out, out.size() / 2), limit * 1.0001f) << gainDb;
    }
}

// Every signal lasts 44100 samples, one second at the rig's rate. The squares take the sign of a
// sine, and a sample of exactly 0 becomes the positive value.
INSTANTIATE_TEST_SUITE_P(Table, FiniteExtremes,
                         testing::Values(SteadyCase{"FullScaleSquare",
                                                    []
                                                    {
                                                        // At 100 Hz and 44.1 kHz one period is 441 samples,
                                                        // so each half of the square is about 220 samples
                                                        // long.
                                                        auto s = sine(100.0, 44100.0, 44100, 1.0f);
                                                        for (auto& x : s)
                                                            x = x >= 0.0f ? 1.0f : -1.0f;
                                                        return s;
                                                    }()},
                                         SteadyCase{"HugeSquare",
                                                    []
                                                    {
                                                        // Squaring ±1e30 gives 1e60, which overflows float
                                                        // to infinity. Any power or level computed as x*x
                                                        // must therefore cope, even though the input itself
                                                        // is finite.
                                                        auto s = sine(1000.0, 44100.0, 44100, 1.0f);
                                                        for (auto& x : s)
                                                            x = x >= 0.0f ? 1.0e30f : -1.0e30f;
                                                        return s;
                                                    }()},
                                         SteadyCase{"HugeDc", constant(44100, 1.0e30f)},
                                         SteadyCase{"NegativeHugeDc", constant(44100, -1.0e30f)},
                                         SteadyCase{"FullScaleDc", constant(44100, 1.0f)},
                                         SteadyCase{"Denormals", constant(44100, 1.0e-40f)},
                                         SteadyCase{"AlternatingDenormals",
                                                    []
                                                    {
                                                        // The sign flips on every sample, so this subnormal
                                                        // signal sits at the highest frequency the rate
                                                        // allows.
                                                        Signal s(44100);
                                                        for (size_t i = 0; i < s.size(); ++i)
                                                            s[i] = i % 2 == 0 ? 1.0e-39f : -1.0e-39f;
                                                        return s;
                                                    }()}),
                         [](const auto& testInfo) { return testInfo.param.name; });

//==============================================================================
// Poles of a normalised biquad (a0 = 1): roots of z^2 + a1 z + a2.
float largestPoleRadius(const juce::dsp::IIR::Coefficients<float>& coefficients)
{
    // JUCE stores the coefficients with a0 divided out: b0..bN, then a1..aN. For order 2 that is
    // {b0, b1, b2, a1, a2}. For order 1 it is {b0, b1, a1}, whose single pole is -a1, so its
    // radius is |c[2]|. Order 0 has no pole and yields 0.
    const auto* c = coefficients.getRawCoefficients();
    if (coefficients.getFilterOrder() < 2)
        return std::abs(coefficients.getFilterOrder() == 1 ? c[2] : 0.0f);

    // The roots are computed in double complex arithmetic, so a negative discriminant gives a
    // conjugate pole pair instead of NaN, and radii near 1 keep their precision.
    const std::complex<double> a1{c[3]};
    const std::complex<double> a2{c[4]};
    // For example, a1 = -1.8 and a2 = 0.81 give a discriminant of 0, a double root at 0.9, and a
    // radius of 0.9.
    const auto root = std::sqrt(a1 * a1 - 4.0 * a2);
    return static_cast<float>(std::max(std::abs((-a1 + root) / 2.0), std::abs((-a1 - root) / 2.0)));
}

// Parameterised on the sample rate. Despite the name, the table also covers 44.1, 96 and 384 kHz.
class LowSampleRates : public testing::TestWithParam<double>
{
};

TEST_P(LowSampleRates, EveryFilterIsStable)
{
    const double rate = GetParam();
    for (const float air : {0.0f, 50.0f, 100.0f})
    {
        ProcessorRig rig{rate, 1};
        rig.set(airID, air);
        // One short silent block is processed first, so the coefficients read below are those the
        // rig produced for this rate and air setting.
        rig.runMono(constant(16, 0.0f));

        const auto& state = rig.channel(0);
        for (const auto* filter :
             {&state.airFilter, &state.detectorHighPass, &state.detectorPeak2k, &state.detectorPeak7k})
            EXPECT_LT(largestPoleRadius(*filter->coefficients), 0.9999f) << rate << " Hz, air " << air;
    }
}

TEST_P(LowSampleRates, OutputStaysBoundedOnLongNoise)
{
    const double rate = GetParam();
    ProcessorRig rig{rate, 2};
    rig.set(thresholdID, -20.0f);
    rig.set(airID, 100.0f);
    // Ten seconds of audio at whatever rate is tested, processed in blocks of 256 samples.
    const int length = int(rate * 10);
    const auto out = rig.run({noise(length, 0.5f, 7), bursts(1000.0, rate, length, 0.9f, 900, 400)}, 256);

    for (const auto& channel : out)
    {
        EXPECT_TRUE(allFinite(channel)) << rate;
        // The bound applies to each channel, with half the length as peak's second argument.
        EXPECT_LT(peak(channel, size_t(length / 2)), 1.5f) << rate;
    }
}

// The test names become the integer rate, such as "8000" or "384000".
INSTANTIATE_TEST_SUITE_P(Rates, LowSampleRates,
                         testing::Values(8000.0, 11025.0, 16000.0, 22050.0, 32000.0, 44100.0, 96000.0, 384000.0),
                         [](const auto& testInfo) { return std::to_string(int(testInfo.param)); });

TEST(LowSampleRates, BandsThatFitAreKept)
{
    // At 22.05 kHz the 8 kHz shelf still exists and still boosts the top.
    ProcessorRig rig{22050.0, 1};
    rig.set(airID, 100.0f);
    // 9 kHz lies below the 11025 Hz Nyquist limit of this rate. The amplitude 1e-3 is -60 dBFS,
    // and 11025 samples make half a second.
    const auto in = sine(9000.0, 22050.0, 11025, 1.0e-3f);
    const auto out = rig.runMono(in);
    // The output-to-input RMS ratio, in dB, must show a boost of more than 0.5 dB.
    EXPECT_GT(toDb(rms(out, 5000) / rms(in, 5000)), 0.5f);
}

// Automation, a screen reader or any other path can hand a parameter a not-a-number, which its
// range limits let through: the processing then runs as if the value were 0, as a typed "nan".
TEST(HostileParameters, NotANumberProcessesAsZero)
{
    // One input is shared by all three renders. Each parameter in turn receives the NaN while the
    // other two keep their set values.
    const auto in = bursts(300.0, 48000.0, 9600, 0.8f, 700, 300);
    for (const auto* id : {&thresholdID, &gainID, &airID})
    {
        // Every render builds its own rig, so the NaN run and the zero run start from identical
        // state.
        const auto render = [&](float value)
        {
            ProcessorRig rig{48000.0, 1};
            rig.set(thresholdID, -20.0f);
            rig.set(gainID, -3.0f);
            rig.set(airID, 60.0f);
            auto* parameter = rig.processor.valueTreeState.getParameter(*id);
            // A finite value is first mapped to the normalised range, so 0.0f means the
            // parameter's real value of 0. The NaN is handed over as it stands.
            parameter->setValueNotifyingHost(std::isnan(value) ? value : parameter->convertTo0to1(value));
            return rig.runMono(in);
        };

        const auto out = render(nan);
        EXPECT_TRUE(allFinite(out)) << *id;
        // The whole output buffer is compared for exact equality, not within a tolerance.
        EXPECT_EQ(out, render(0.0f)) << *id;
    }
}
} // namespace
