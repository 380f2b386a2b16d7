#pragma once

// The audio engine written the plain way: every stage one call per sample, every level through
// a logarithm and every gain through a power of ten, as the plug-in computed it before its block
// loop was reorganised for speed. It keeps its own channel records, prepares them like the
// processor does (lookahead, detector bands, air shelf, the bands left out at low rates) and
// recovers from non-finite input the same way.
//
// It is written for any of three sets of level arithmetic (every conversion between levels and
// decibels, the release factors):
//   - EngineLevels, the engine's own conversions: the tests hold the processor's output against
//     this form sample by sample, to the bit (ReferenceProcessor);
//   - FrameworkLevels, the framework's Decibels functions with their default floor and the C
//     library's exp, in single precision: how the chain reads on paper (FrameworkReference);
//   - RoundedLevels, the C library's double-precision functions rounded once to single: the
//     correctly rounded conversions but for rare halfway cases (RoundedReference).
// The tests measure how far the engine's form lies from the other two.
#include "PluginProcessor.h"
#include "engine/Curves.h"
#include "engine/LevelConversions.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace reference
{
using Coefficients = juce::dsp::IIR::Coefficients<float>;
using ChannelState = QuenlarAudioProcessor::ChannelState;

struct EngineLevels : level_conversions::EngineConversions
{
    static float releaseFactor(double seconds, float sampleRate)
    {
        return level_conversions::releaseFactor(seconds, sampleRate);
    }
};

struct FrameworkLevels
{
    static float levelToDecibels(float level) { return juce::Decibels::gainToDecibels(level); }
    static float decibelsToGain(float decibels) { return juce::Decibels::decibelsToGain(decibels); }
    static float releaseFactor(double seconds, float sampleRate)
    {
        return std::exp(-1.0f / (static_cast<float>(seconds) * sampleRate));
    }
};

struct BlockSettings
{
    float thresholdDb;
    float gainDb;
    float air;
};

struct RoundedLevels
{
    static float levelToDecibels(float level)
    {
        return level > 0.0f ? std::max(-100.0f, static_cast<float>(20.0 * std::log10(static_cast<double>(level))))
                            : -100.0f;
    }
    static float decibelsToGain(float decibels)
    {
        return decibels > -100.0f ? static_cast<float>(std::pow(10.0, static_cast<double>(decibels) / 20.0)) : 0.0f;
    }
    static float releaseFactor(double seconds, float sampleRate)
    {
        return static_cast<float>(std::exp(-1.0 / (seconds * static_cast<double>(sampleRate))));
    }
};

template <typename Levels> class PlainProcessor
{
public:
    void prepare(double sampleRate, int channels)
    {
        dspSampleRate = static_cast<float>(sampleRate);
        states.resize(static_cast<size_t>(channels));

        const int lookahead = juce::jmin(juce::roundToInt(sampleRate * 0.0005), 128);
        for (auto& state : states)
        {
            state.compressorGain = 1.0f;
            state.limiterGain = 1.0f;
            state.lookaheadDelay.prepare({sampleRate, 0, 1});
            state.lookaheadDelay.setDelay(static_cast<float>(lookahead));
            state.lookaheadDelay.reset();
            resetFilters(state);
        }

        updateAir(air);

        const auto highPass = fits(80.0f) ? Coefficients::makeHighPass(dspSampleRate, 80.0f) : passThrough();
        const auto peak2k = fits(2000.0f) ? Coefficients::makePeakFilter(dspSampleRate, 2000.0f, 1.5f,
                                                                         level_conversions::decibelsToGain(6.0f))
                                          : passThrough();
        const auto peak7k = fits(7000.0f) ? Coefficients::makePeakFilter(dspSampleRate, 7000.0f, 3.0f,
                                                                         level_conversions::decibelsToGain(-4.0f))
                                          : passThrough();
        for (auto& state : states)
        {
            state.detectorHighPass.coefficients = highPass;
            state.detectorPeak2k.coefficients = peak2k;
            state.detectorPeak7k.coefficients = peak7k;
            resetFilters(state);
        }
    }

    // `air` must be the Air value the processor holds when it is prepared.
    void setPreparedAir(float value) { air = value; }

    void process(juce::AudioBuffer<float>& buffer, const BlockSettings& settings)
    {
        const int numSamples = buffer.getNumSamples();
        if (numSamples == 0)
            return;

        juce::ScopedNoDenormals noDenormals;

        const float airChange = (settings.air / 100.0f) * Levels::decibelsToGain(2.0f);
        const float compressorRelease = Levels::releaseFactor(0.33, dspSampleRate);
        const float limiterRelease = Levels::releaseFactor(0.001, dspSampleRate);

        if (std::abs(airChange - lastAirGain) > 0.01f)
        {
            updateAir(settings.air);
            lastAirGain = airChange;
        }

        const float makeUpGain = Levels::decibelsToGain(-settings.thresholdDb);
        const float outputGain = Levels::decibelsToGain(settings.gainDb);
        const int numChannels = juce::jmin(buffer.getNumChannels(), static_cast<int>(states.size()));

        for (int channel = 0; channel < numChannels; ++channel)
        {
            auto& state = states[static_cast<size_t>(channel)];
            float* samples = buffer.getWritePointer(channel);
            float detector = 0.0f;
            float aired = 0.0f;

            for (int i = 0; i < numSamples; ++i)
            {
                const float x = samples[i];

                detector = state.detectorPeak7k.processSample(
                    state.detectorPeak2k.processSample(state.detectorHighPass.processSample(x)));
                smoothGain(state.compressorGain,
                           gain_curves::compressorTargetGain<Levels>(levelDb(detector), settings.thresholdDb),
                           compressorRelease);

                const float compressed = (x * state.compressorGain) * makeUpGain;
                aired = state.airFilter.processSample(compressed);

                state.lookaheadDelay.pushSample(0, aired);
                const float delayed = state.lookaheadDelay.popSample(0);

                smoothGain(state.limiterGain, gain_curves::limiterTargetGain<Levels>(levelDb(aired)), limiterRelease);

                samples[i] = (delayed * state.limiterGain) * outputGain;
            }

            if (!std::isfinite(detector) || !std::isfinite(aired))
                clear(state);
        }
    }

    const std::vector<ChannelState>& channelStates() const noexcept { return states; }

private:
    static float levelDb(float sample) { return Levels::levelToDecibels(std::abs(sample) + 1.0e-10f); }

    static void smoothGain(float& gain, float target, float release)
    {
        if (target < gain)
            gain = target;
        else
            gain = target + (gain - target) * release;
    }

    static void resetFilters(ChannelState& state)
    {
        state.airFilter.reset();
        state.detectorHighPass.reset();
        state.detectorPeak2k.reset();
        state.detectorPeak7k.reset();
    }

    static void clear(ChannelState& state)
    {
        state.lookaheadDelay.reset();
        resetFilters(state);
        state.compressorGain = 1.0f;
        state.limiterGain = 1.0f;
    }

    static Coefficients::Ptr passThrough() { return new Coefficients(1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f); }

    bool fits(float frequency) const { return frequency < 0.45f * dspSampleRate; }

    void updateAir(float airValue)
    {
        const float shelfGain = level_conversions::decibelsToGain((airValue / 100.0f) * 2.0f);
        const auto coefficients =
            fits(8000.0f) ? Coefficients::makeHighShelf(dspSampleRate, 8000.0f, 0.707f, shelfGain) : passThrough();
        for (auto& state : states)
            state.airFilter.coefficients = coefficients;
    }

    float dspSampleRate = 44100.0f;
    float air = 0.0f;
    float lastAirGain = 0.0f;
    std::vector<ChannelState> states;
};

using ReferenceProcessor = PlainProcessor<EngineLevels>;
using FrameworkReference = PlainProcessor<FrameworkLevels>;
using RoundedReference = PlainProcessor<RoundedLevels>;
} // namespace reference
