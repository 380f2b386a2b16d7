#pragma once

#include "engine/BlockLoop.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <limits>
#include <vector>

// The VST3 extensions tell the processor which host it runs in (see HostQuirks.h); JUCE 7 finds
// them only as a base class of the processor.
class QuenlarAudioProcessor final : public juce::AudioProcessor, public juce::VST3ClientExtensions
{
public:
    // Everything one channel keeps from one sample to the next. Channels never share state;
    // they share only the (read-only) coefficient objects of the filters.
    struct ChannelState
    {
        ChannelState();

        float compressorGain = 1.0f;
        float limiterGain = 1.0f;
        juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> lookaheadDelay;
        juce::dsp::IIR::Filter<float> airFilter;
        juce::dsp::IIR::Filter<float> detectorHighPass;
        juce::dsp::IIR::Filter<float> detectorPeak2k;
        juce::dsp::IIR::Filter<float> detectorPeak7k;
    };

    static constexpr int maximumLookaheadSamples = block_loop::maximumLookaheadSamples;

    QuenlarAudioProcessor();
    ~QuenlarAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;

    // With the host's Bypass on, each channel's input comes out delayed by the reported latency
    // through the lookahead line, so that a bypassed track stays in time with the mix and
    // switching Bypass either way never jumps. No gain and no filter is applied.
    void processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    void setIHostApplication(Steinberg::FUnknown* hostContext) override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    // Rebuilds the air shelf from the current Air value and hands it to every channel.
    void updateAirFilterCoefficients();

    // The copies of the block loop (see engine/BlockLoop.h). The processor takes the widest the
    // CPU has; tests limit it to check the narrower copies on the same machine.
    using VectorCode = block_loop::VectorCode;
    void limitVectorCode(VectorCode widest) noexcept { vectorCodeLimit = widest; }
    VectorCode vectorCodeInUse() const noexcept { return std::min(vectorCodeAvailable, vectorCodeLimit); }

    // Read access for tests and tools; the records belong to the processing.
    const std::vector<ChannelState>& getChannelStates() const noexcept { return channelStates; }
    float getDspSampleRate() const noexcept { return dspSampleRate; }
    float getLastAirGain() const noexcept { return lastAirGain; }

    juce::AudioProcessorValueTreeState valueTreeState;

private:
    // The tree's values of the three parameters, found once (looking them up by ID searches a
    // map) and read at the point of use.
    const std::atomic<float>& thresholdValue;
    const std::atomic<float>& gainValue;
    const std::atomic<float>& airValue;

    void processActiveBlock(juce::AudioBuffer<float>& buffer);
    void clearOutputsWithoutInput(juce::AudioBuffer<float>& buffer) const;
    static void recoverFromNonFiniteInput(ChannelState& state, float lastDetector, float lastAired) noexcept;
    static float readParameter(const std::atomic<float>& value) noexcept;

    float dspSampleRate = 44100.0f;
    std::vector<ChannelState> channelStates;
    float lastAirGain = 0.0f;

    // The block's gains and release coefficients follow one parameter or the rate each, and each
    // takes a power or an exponential: they are worked out again only when what they follow
    // changes, the very calls with the very arguments, so the values are the same.
    struct FollowedValue
    {
        float source = std::numeric_limits<float>::quiet_NaN();
        float value = 0.0f;

        template <typename Compute> float follow(float newSource, Compute&& compute)
        {
            if (!(newSource == source))
            {
                value = compute(newSource);
                source = newSource;
            }
            return value;
        }
    };
    FollowedValue compressorRelease, limiterRelease, makeUpGain, outputGain;

    // Linear levels at or below which the detector is certainly at or below the threshold, and
    // the limiter at or below its ceiling: found by bisection, for the threshold last seen.
    float detectorQuietLevel = 0.0f;
    float detectorQuietThresholdDb = std::numeric_limits<float>::quiet_NaN();
    float limiterQuietLevel = 0.0f;

    // Set in hosts that mishandle mono layouts (see HostQuirks.h): mono is then refused.
    std::atomic<bool> monoLayoutRefused{false};
    bool hostNeedsStereoLayout(const juce::String& hostName) const;

    VectorCode vectorCodeAvailable = VectorCode::baseline;
    VectorCode vectorCodeLimit = VectorCode::avx512;

#if JUCE_MAJOR_VERSION >= 8
public:
    // JUCE 8 asks for the extensions instead of looking for them among the bases.
    juce::VST3ClientExtensions* getVST3ClientExtensions() override
    {
        return this;
    }
#endif

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(QuenlarAudioProcessor)
};
