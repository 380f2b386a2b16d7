// The processor's block loop against the plain per-sample form of the engine: the same samples,
// bit for bit, on speech, sweeps, bursts, silence, full-scale and hostile material, at several
// rates, in blocks of many sizes, with Threshold, Gain and Air moving between blocks. On the same
// material, the plain form with the engine's own level arithmetic against the plain form with
// the framework's: how far apart they lie.
#include "support/ProcessorRig.h"
#include "support/ReferenceProcessing.h"
#include "support/SameBits.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <sstream>

namespace
{
using namespace signals;
using testing_support::nameOf;
using testing_support::ProcessorRig;
using testing_support::same;
using testing_support::VectorCode;
using testing_support::vectorCodesHere;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

//==============================================================================
// Material. Each generator gives one channel; `channel` makes the channels of a case differ.
using Generator = std::function<Signal(double rate, int length, int channel)>;

// A spoken recording that alsa-utils ships (48 kHz mono), looped to the length asked for; the
// right channel starts a second later. Empty when the file is missing.
Signal speech(int length, int channel)
{
    const juce::File file{"/usr/share/sounds/alsa/Front_Center.wav"};
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(new juce::FileInputStream(file), true));
    if (reader == nullptr)
        return {};

    juce::AudioBuffer<float> recording(1, static_cast<int>(reader->lengthInSamples));
    reader->read(&recording, 0, recording.getNumSamples(), 0, true, false);

    Signal s(static_cast<size_t>(length));
    const int n = recording.getNumSamples();
    for (int i = 0; i < length; ++i)
        s[size_t(i)] = recording.getSample(0, (i + channel * 48000) % n);
    return s;
}

// Harmonics with vibrato under a slow swell of some 50 dB, with short loud bursts.
Signal voiceLike(double rate, int length, int channel)
{
    juce::Random random(99 + channel);
    Signal s(static_cast<size_t>(length));
    double phase = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const double t = i / rate;
        phase += juce::MathConstants<double>::twoPi * (180.0 + 40.0 * channel) *
                 (1.0 + 0.01 * std::sin(juce::MathConstants<double>::twoPi * 5.5 * t)) / rate;
        double tone = 0.0;
        for (int harmonic = 1; harmonic <= 12; ++harmonic)
            tone += std::sin(harmonic * phase) / harmonic;
        const double swellDb = -50.0 + 50.0 * (0.5 - 0.5 * std::cos(juce::MathConstants<double>::twoPi * t / 0.7));
        const bool burst = std::fmod(t + 0.05 * channel, 0.25) < 0.01;
        const double level = burst ? 0.98 : 0.45 * std::pow(10.0, swellDb / 20.0);
        s[size_t(i)] = static_cast<float>(level * (tone / 2.0 + 0.02 * (random.nextDouble() * 2.0 - 1.0)));
    }
    return s;
}

// A logarithmic sweep from 20 Hz to just under half the rate, its level rising from -60 to 0 dB.
Signal sweep(double rate, int length, int channel)
{
    const double top = 0.49 * rate;
    const double k = std::log(top / 20.0);
    Signal s(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i)
    {
        const double u = double(i) / length;
        const double phase = juce::MathConstants<double>::twoPi * 20.0 * (length / rate) / k * (std::exp(k * u) - 1.0);
        s[size_t(i)] = static_cast<float>(std::pow(10.0, (-60.0 + 60.0 * u) / 20.0) * std::sin(phase + channel));
    }
    return s;
}

Signal fullScale(double rate, int length, int channel)
{
    auto s = noise(length, 1.0f, 5 + channel);
    const int third = length / 3;
    for (int i = 0; i < length; ++i)
    {
        if (i < third)
            s[size_t(i)] = std::sin(juce::MathConstants<double>::twoPi * 150.0 * i / rate) >= 0.0 ? 1.0f : -1.0f;
        else if (i < 2 * third)
            s[size_t(i)] = 1.0f;
    }
    return s;
}

// Silence that ends in tiny, signed-zero and denormal samples, then a loud tone that stops dead.
Signal silenceAndZeros(double rate, int length, int channel)
{
    Signal s(static_cast<size_t>(length), 0.0f);
    for (int i = length / 4; i < length / 2; ++i)
        s[size_t(i)] = (i % 3 == 0) ? -0.0f : (i % 3 == 1 ? 1.0e-39f : -1.0e-30f);
    const auto tone = sine(3000.0 + 500.0 * channel, rate, length / 4, 0.9f);
    std::copy(tone.begin(), tone.end(), s.begin() + length / 2);
    for (int i = 3 * length / 4; i < length; ++i)
        s[size_t(i)] = (i % 2 == 0) ? -0.0f : 0.0f;
    return s;
}

// Non-finite and huge samples in the middle of ordinary audio.
Signal hostile(double rate, int length, int channel)
{
    auto s = bursts(300.0 + 100.0 * channel, rate, length, 0.5f, 700, 300);
    const std::pair<double, float> events[]{{0.1, nan},      {0.2, inf}, {0.35, -inf}, {0.5, 1.0e30f},
                                            {0.6, -1.0e30f}, {0.7, nan}, {0.71, inf},  {0.9, -0.0f}};
    for (const auto& [where, value] : events)
        s[size_t(where * length) + size_t(channel * 3)] = value;
    for (int i = int(0.8 * length); i < int(0.85 * length); ++i)
        s[size_t(i)] = 1.0e30f * (i % 2 == 0 ? 1.0f : -1.0f);
    return s;
}

//==============================================================================
// How the controls move: a new setting before some blocks, chosen by a seeded random walk with
// jumps, small Air moves that only add up over several blocks, and stretches that stay put.
struct Automation
{
    explicit Automation(int seed) : random(seed) {}

    void step(ProcessorRig& rig)
    {
        const int roll = random.nextInt(10);
        if (roll < 3)
            return;
        if (roll < 6)
            rig.set(thresholdID, -36.0f * random.nextFloat());
        if (roll == 6 || roll == 9)
            rig.set(gainID, -36.0f * random.nextFloat() * random.nextFloat());
        if (roll == 7)
            rig.set(airID, 100.0f * random.nextFloat());
        if (roll >= 8)
            rig.set(airID, juce::jlimit(0.0f, 100.0f, read(rig, airID) + 0.3f * (random.nextFloat() - 0.3f)));
    }

    static float read(ProcessorRig& rig, const juce::String& id)
    {
        return rig.processor.valueTreeState.getRawParameterValue(id)->load();
    }

    juce::Random random;
};

struct MatchCase
{
    std::string name;
    double rate;
    int channels;
    int length;
    Generator generator;
    bool needsSpeechFile = false;
};

void PrintTo(const MatchCase& matchCase, std::ostream* os)
{
    *os << matchCase.name;
}

class ReferenceMatch : public testing::TestWithParam<MatchCase>
{
protected:
    // The case's material, a signal per channel; empty where the speech recording is missing.
    static std::vector<Signal> inputOf(const MatchCase& matchCase)
    {
        std::vector<Signal> input;
        for (int ch = 0; ch < matchCase.channels; ++ch)
            input.push_back(matchCase.generator(matchCase.rate, matchCase.length, ch));
        if (matchCase.needsSpeechFile && input.front().empty())
            return {};
        return input;
    }
};

// The block lengths cycle through these: single samples, lengths around the lookahead at each
// rate, and host-sized blocks.
constexpr int blockLengths[]{512, 1, 7, 23, 24, 25, 26, 48, 49, 64, 100, 128, 129, 130, 257, 511, 513, 1000, 4096};

// The two starting points: the default settings, or Threshold and Air moved before preparing.
void setUpStart(ProcessorRig& rig, int startSetting)
{
    if (startSetting == 1)
    {
        rig.set(thresholdID, -24.0f);
        rig.set(airID, 60.0f);
        rig.processor.prepareToPlay(rig.sampleRate, rig.maximumBlockSize);
    }
}

template <typename Plain> void preparePlain(Plain& plain, ProcessorRig& rig, const MatchCase& matchCase)
{
    plain.setPreparedAir(Automation::read(rig, airID));
    plain.prepare(matchCase.rate, matchCase.channels);
}

// Runs the input through two processings side by side, block by block, the block lengths
// cycling through blockLengths. Before each block the automation moves the controls of `rig`,
// which hold the block's settings. `processBoth(first, second, settings)` processes two copies
// of the block; `compare(first, second, start, settings)` then looks at them.
template <typename ProcessBoth, typename Compare>
void runSideBySide(const std::vector<Signal>& input, ProcessorRig& rig, Automation& automation,
                   ProcessBoth&& processBoth, Compare&& compare)
{
    const auto channels = static_cast<int>(input.size());
    const auto length = static_cast<int>(input.front().size());
    juce::AudioBuffer<float> first, second;
    int blockIndex = 0;

    for (int start = 0; start < length; ++blockIndex)
    {
        const int n = std::min(blockLengths[size_t(blockIndex) % std::size(blockLengths)], length - start);
        automation.step(rig);
        const reference::BlockSettings settings{Automation::read(rig, thresholdID), Automation::read(rig, gainID),
                                                Automation::read(rig, airID)};

        for (auto* buffer : {&first, &second})
        {
            buffer->setSize(channels, n, false, false, true);
            for (int ch = 0; ch < channels; ++ch)
                buffer->copyFrom(ch, 0, input[size_t(ch)].data() + start, n);
        }

        processBoth(first, second, settings);
        compare(first, second, start, settings);
        if (testing::Test::HasFatalFailure())
            return;
        start += n;
    }
}

TEST_P(ReferenceMatch, SameSamplesToTheBit)
{
    const auto& param = GetParam();
    const auto input = inputOf(param);
    if (input.empty())
        GTEST_SKIP() << "the speech recording of alsa-utils is not installed";

    // Both starting points, and every copy of the block loop this machine can run (stereo in
    // vectors of eight with AVX-512 or AVX2 where the processor has them, vectors of four
    // everywhere).
    struct Configuration
    {
        int startSetting;
        VectorCode code;
    };
    const auto codes = vectorCodesHere();
    std::vector<Configuration> configurations{{0, codes.front()}, {1, codes.front()}};
    for (size_t narrower = 1; narrower < codes.size(); ++narrower)
        configurations.push_back({0, codes[narrower]});

    for (const auto& [startSetting, code] : configurations)
    {
        SCOPED_TRACE(nameOf(code) + ", start " + std::to_string(startSetting));
        ProcessorRig rig{param.rate, param.channels};
        rig.processor.limitVectorCode(code);
        setUpStart(rig, startSetting);
        Automation automation{int(param.rate) + startSetting};

        reference::ReferenceProcessor oracle;
        preparePlain(oracle, rig, param);

        juce::MidiBuffer midi;
        size_t mismatches = 0;
        std::ostringstream firstMismatch;

        const auto processBoth = [&](juce::AudioBuffer<float>& ours, juce::AudioBuffer<float>& theirs,
                                     const reference::BlockSettings& settings)
        {
            rig.processor.processBlock(ours, midi);
            oracle.process(theirs, settings);
        };
        const auto compare = [&](const juce::AudioBuffer<float>& ours, const juce::AudioBuffer<float>& theirs,
                                 int start, const reference::BlockSettings& settings)
        {
            const int n = ours.getNumSamples();
            for (int ch = 0; ch < param.channels; ++ch)
            {
                for (int i = 0; i < n; ++i)
                {
                    const float a = ours.getSample(ch, i);
                    const float b = theirs.getSample(ch, i);
                    if (!same(a, b) && mismatches++ == 0)
                        firstMismatch << "channel " << ch << ", sample " << start + i << ": " << a << " instead of "
                                      << b << " (block of " << n << ", threshold " << settings.thresholdDb << ", gain "
                                      << settings.gainDb << ", air " << settings.air << ")";
                }

                const auto& mine = rig.channel(size_t(ch));
                const auto& expected = oracle.channelStates()[size_t(ch)];
                ASSERT_TRUE(same(mine.compressorGain, expected.compressorGain))
                    << "compressor gain of channel " << ch << " after the block at " << start;
                ASSERT_TRUE(same(mine.limiterGain, expected.limiterGain))
                    << "limiter gain of channel " << ch << " after the block at " << start;
            }
        };
        runSideBySide(input, rig, automation, processBoth, compare);

        EXPECT_EQ(mismatches, 0u) << firstMismatch.str();
    }
}

// The largest difference between the outputs of two plain forms, sample for sample, over the
// case's material from both starting points, and where it was found. A NaN on one side only,
// or infinities that differ, count as infinitely far.
struct LargestDifference
{
    float value = 0.0f;
    std::string where = "nowhere";
};

template <typename First, typename Second>
LargestDifference largestDifference(const MatchCase& param, const std::vector<Signal>& input)
{
    LargestDifference largest;
    for (const int startSetting : {0, 1})
    {
        ProcessorRig rig{param.rate, param.channels}; // holds the settings only
        setUpStart(rig, startSetting);
        Automation automation{int(param.rate) + startSetting};

        First first;
        Second second;
        preparePlain(first, rig, param);
        preparePlain(second, rig, param);

        const auto processBoth =
            [&](juce::AudioBuffer<float>& a, juce::AudioBuffer<float>& b, const reference::BlockSettings& settings)
        {
            first.process(a, settings);
            second.process(b, settings);
        };
        const auto compare = [&](const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int start,
                                 const reference::BlockSettings& settings)
        {
            for (int ch = 0; ch < param.channels; ++ch)
                for (int i = 0; i < a.getNumSamples(); ++i)
                {
                    const float x = a.getSample(ch, i);
                    const float y = b.getSample(ch, i);
                    const float difference = same(x, y) ? 0.0f : std::isfinite(x - y) ? std::abs(x - y) : inf;
                    if (difference <= largest.value)
                        continue;
                    std::ostringstream text;
                    text << "start " << startSetting << ", channel " << ch << ", sample " << start + i << ": " << x
                         << " against " << y << " (threshold " << settings.thresholdDb << ", gain " << settings.gainDb
                         << ", air " << settings.air << ")";
                    largest = {difference, text.str()};
                }
        };
        runSideBySide(input, rig, automation, processBoth, compare);
    }
    return largest;
}

// The engine's own level arithmetic against two other spellings of it in the plain per-sample
// form, on the same material and automation. The chain magnifies a difference in the last place
// of a gain: the single-precision release, target + (gain - target) * c with a target of 1, keeps
// a small gain only to within 2^-24 of 1, so a last-place difference in a gain of 1/63 (a
// threshold of -36 dB, made up by 63) comes out as 2^-24 * 63, 3.8e-6 of full scale, in the
// output. Against the correctly rounded conversions, which the engine's differ from only rarely
// (by at most 0.50006 units in the last place), the bound is that one magnified last place. The
// framework's Decibels functions round more (20 log10f(x) with the logarithm rounded before the
// product, 10^(d * 0.05f) with the product rounded before the power: up to 2.2 and 3.1 units in
// the last place), so its form lies several such steps away; the bound there is 5e-5. Both
// largest differences are printed and recorded as the test's properties.
TEST_P(ReferenceMatch, EngineLevelsNearCorrectlyRoundedAndFrameworkLevels)
{
    const auto& param = GetParam();
    const auto input = inputOf(param);
    if (input.empty())
        GTEST_SKIP() << "the speech recording of alsa-utils is not installed";

    const auto rounded = largestDifference<reference::ReferenceProcessor, reference::RoundedReference>(param, input);
    const auto framework =
        largestDifference<reference::ReferenceProcessor, reference::FrameworkReference>(param, input);

    RecordProperty("largestFromCorrectlyRounded", juce::String(rounded.value, 3, true).toStdString());
    RecordProperty("largestFromFramework", juce::String(framework.value, 3, true).toStdString());
    std::cout << "largest difference from the correctly rounded level arithmetic: " << rounded.value
              << " of full scale (" << rounded.where << ")\n"
              << "largest difference from the framework's level arithmetic: " << framework.value << " of full scale ("
              << framework.where << ")\n";
    EXPECT_LE(rounded.value, 4.0e-6f) << rounded.where;
    EXPECT_LE(framework.value, 5.0e-5f) << framework.where;
}

Generator speechGenerator()
{
    return [](double, int length, int channel)
    {
        return speech(length, channel);
    };
}

std::vector<MatchCase> matchCases()
{
    std::vector<MatchCase> cases;
    for (const double rate : {44100.0, 48000.0, 96000.0})
        for (const int channels : {1, 2})
        {
            const auto suffix = std::to_string(int(rate)) + (channels == 1 ? "Mono" : "Stereo");
            const int second = int(rate);
            cases.push_back({"Speech" + suffix, rate, channels, 3 * second, speechGenerator(), true});
            cases.push_back({"VoiceLike" + suffix, rate, channels, 2 * second, voiceLike});
            cases.push_back({"Sweep" + suffix, rate, channels, 2 * second, sweep});
            cases.push_back({"Bursts" + suffix, rate, channels, second,
                             [](double r, int length, int channel)
                             {
                                 return bursts(1000.0 + 300.0 * channel, r, length, 0.95f, 900, 2500);
                             }});
            cases.push_back({"SilenceAndZeros" + suffix, rate, channels, second, silenceAndZeros});
            cases.push_back({"FullScale" + suffix, rate, channels, second, fullScale});
            cases.push_back({"Hostile" + suffix, rate, channels, second, hostile});
        }

    // One stereo sample, silent on the left and so loud on the right that its target gain is
    // exactly 0 (a reduction of more than 100 dB): the right channel's 0 must not reach the left.
    cases.push_back({"SilentLeftHugeRightOneSample44100Stereo", 44100.0, 2, 1,
                     [](double, int length, int channel)
                     {
                         return constant(length, channel == 0 ? 0.0f : 1.0e6f);
                     }});

    // Rates where bands are left out (8 and 16 kHz) and where the lookahead is the line's longest.
    for (const double rate : {8000.0, 16000.0, 384000.0})
    {
        const auto suffix = std::to_string(int(rate)) + "Stereo";
        cases.push_back({"VoiceLike" + suffix, rate, 2, int(rate), voiceLike});
        cases.push_back({"SilenceAndZeros" + suffix, rate, 2, int(rate) / 2, silenceAndZeros});
        cases.push_back({"Hostile" + suffix, rate, 2, int(rate) / 2, hostile});
        cases.push_back({"FullScale" + suffix, rate, 2, int(rate) / 2, fullScale});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, ReferenceMatch, testing::ValuesIn(matchCases()),
                         [](const auto& testInfo) { return testInfo.param.name; });
} // namespace
