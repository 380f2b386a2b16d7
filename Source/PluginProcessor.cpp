#include "PluginProcessor.h"

#include "HostQuirks.h"
#include "Parameters.h"
#include "PluginEditor.h"
#include "engine/Curves.h"
#include "engine/LevelConversions.h"
#include "state/SavedState.h"

#include <cmath>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace
{
constexpr double compressorReleaseSeconds = 0.33;
constexpr double limiterReleaseSeconds = 0.001;
constexpr float airChangeThreshold = 0.01f;
constexpr float airMaximumDb = 2.0f;
const float airMaximumGain = level_conversions::decibelsToGain(airMaximumDb);
constexpr float airCornerHz = 8000.0f;
constexpr float airQuality = 0.707f;
constexpr double lookaheadSeconds = 0.0005;

using Coefficients = juce::dsp::IIR::Coefficients<float>;

// A band is built only where it can exist: its frequency safely below half the sample rate.
// At 8, 11.025 or 16 kHz the 7 kHz detector band or the 8 kHz air shelf would otherwise get
// poles on or outside the unit circle and the output would run away; such a band is left out.
constexpr float highestBandFraction = 0.45f;

bool bandFits(float frequency, float sampleRate) noexcept
{
    return frequency < highestBandFraction * sampleRate;
}

// Second order, like the sets it stands in for, so the filters never resize their state.
Coefficients::Ptr makePassThrough()
{
    return new Coefficients(1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
}

constexpr float detectorHighPassHz = 80.0f;

Coefficients::Ptr makeDetectorPeak(float sampleRate, float frequency, float quality, float gainDb)
{
    if (!bandFits(frequency, sampleRate))
        return makePassThrough();

    return Coefficients::makePeakFilter(sampleRate, frequency, quality, level_conversions::decibelsToGain(gainDb));
}

template <typename Filter> void assignCoefficients(Filter& filter, const Coefficients::Ptr& coefficients)
{
    if (filter.coefficients != coefficients)
        filter.coefficients = coefficients;
}

void resetFilters(QuenlarAudioProcessor::ChannelState& state)
{
    state.airFilter.reset();
    state.detectorHighPass.reset();
    state.detectorPeak2k.reset();
    state.detectorPeak7k.reset();
}

// The record as the engine sees it.
block_loop::ChannelView viewOf(QuenlarAudioProcessor::ChannelState& state) noexcept
{
    return {&state.compressorGain,   &state.limiterGain,    &state.lookaheadDelay, &state.airFilter,
            &state.detectorHighPass, &state.detectorPeak2k, &state.detectorPeak7k};
}

// Denormals flushed to zero for the block, as juce::ScopedNoDenormals does; on x86 the control
// register is only written where the host has not flushed them already (most hosts have), as
// each write stalls the core for longer than many samples take.
#if defined(__SSE2__)
class FlushDenormals final
{
public:
    FlushDenormals() noexcept : saved(_mm_getcsr())
    {
        if (!alreadyFlushed())
            _mm_setcsr(saved | flushBits);
    }

    ~FlushDenormals()
    {
        if (!alreadyFlushed())
            _mm_setcsr(saved);
    }

    FlushDenormals(const FlushDenormals&) = delete;
    FlushDenormals& operator=(const FlushDenormals&) = delete;

private:
    static constexpr unsigned int flushBits = 0x8040; // flush to zero, denormals are zero

    bool alreadyFlushed() const noexcept { return (saved & flushBits) == flushBits; }

    const unsigned int saved;
};
#else
using FlushDenormals = juce::ScopedNoDenormals;
#endif

// Empties the delay line and the filters and lets both gains go back to 1; nothing is freed.
void clearChannel(QuenlarAudioProcessor::ChannelState& state)
{
    state.lookaheadDelay.reset();
    resetFilters(state);
    state.compressorGain = 1.0f;
    state.limiterGain = 1.0f;
}
} // namespace

//==============================================================================
QuenlarAudioProcessor::ChannelState::ChannelState()
{
    lookaheadDelay.setMaximumDelayInSamples(maximumLookaheadSamples);
}

//==============================================================================
QuenlarAudioProcessor::QuenlarAudioProcessor() :
    juce::AudioProcessor(BusesProperties()
                             .withInput("Input", juce::AudioChannelSet::stereo(), true)
                             .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
    valueTreeState(*this, nullptr, "PARAMETERS", createParameterLayout()),
    thresholdValue(*valueTreeState.getRawParameterValue(thresholdID)),
    gainValue(*valueTreeState.getRawParameterValue(gainID)), airValue(*valueTreeState.getRawParameterValue(airID)),
    limiterQuietLevel(block_loop::quietLevelLimit(gain_curves::limiterCeilingDb)),
    monoLayoutRefused(hostNeedsStereoLayout({})), vectorCodeAvailable(block_loop::widestVectorCode())
{
}

QuenlarAudioProcessor::~QuenlarAudioProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout QuenlarAudioProcessor::createParameterLayout()
{
    const auto makeParameter = [](const juce::String& id, const juce::String& name, float minimum, float maximum)
    {
        constexpr int versionHint = 1;
        constexpr float interval = 0.01f;
        constexpr float defaultValue = 0.0f;

        return std::make_unique<juce::AudioParameterFloat>(
            juce::ParameterID{id, versionHint}, name, juce::NormalisableRange<float>{minimum, maximum, interval},
            defaultValue,
            juce::AudioParameterFloatAttributes{}
                .withLabel({})
                .withCategory(juce::AudioProcessorParameter::genericParameter)
                .withStringFromValueFunction(ParameterText::valueToText)
                .withValueFromStringFunction(ParameterText::textToValue));
    };

    std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters;
    parameters.push_back(makeParameter(thresholdID, thresholdName, -36.0f, 0.0f));
    parameters.push_back(makeParameter(gainID, gainName, -36.0f, 0.0f));
    parameters.push_back(makeParameter(airID, airName, 0.0f, 100.0f));
    return {parameters.begin(), parameters.end()};
}

//==============================================================================
const juce::String QuenlarAudioProcessor::getName() const
{
    return "Quenlar";
}

double QuenlarAudioProcessor::getTailLengthSeconds() const
{
    return 0.33; // the compressor's release time constant
}

bool QuenlarAudioProcessor::acceptsMidi() const
{
    return false;
}

bool QuenlarAudioProcessor::producesMidi() const
{
    return false;
}

bool QuenlarAudioProcessor::isMidiEffect() const
{
    return false;
}

juce::AudioProcessorEditor* QuenlarAudioProcessor::createEditor()
{
    return new QuenlarAudioProcessorEditor(*this, valueTreeState);
}

bool QuenlarAudioProcessor::hasEditor() const
{
    return true;
}

int QuenlarAudioProcessor::getNumPrograms()
{
    return 1;
}

int QuenlarAudioProcessor::getCurrentProgram()
{
    return 0;
}

void QuenlarAudioProcessor::setCurrentProgram(int /*index*/) {}

const juce::String QuenlarAudioProcessor::getProgramName(int /*index*/)
{
    return {};
}

void QuenlarAudioProcessor::changeProgramName(int /*index*/, const juce::String& /*newName*/) {}

bool QuenlarAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    if (output == juce::AudioChannelSet::mono() && monoLayoutRefused.load())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

void QuenlarAudioProcessor::setIHostApplication(Steinberg::FUnknown* hostContext)
{
    if (hostNeedsStereoLayout(host_quirks::vst3HostName(hostContext)))
        monoLayoutRefused = true;
}

bool QuenlarAudioProcessor::hostNeedsStereoLayout(const juce::String& hostName) const
{
    // Only Ardour's VST3 path mishandles mono layouts; its LV2 path (and any other wrapper) is fine.
    return wrapperType == wrapperType_VST3 &&
           host_quirks::ardourNeedsStereoLayout(hostName, host_quirks::runningProgram());
}

//==============================================================================
float QuenlarAudioProcessor::readParameter(const std::atomic<float>& value) noexcept
{
    // The range limits let a not-a-number through (from automation, a screen reader, or any
    // other path that sets a normalised value): it counts as 0, as unreadable text does.
    const float plain = value.load(std::memory_order_relaxed);
    return std::isnan(plain) ? 0.0f : plain;
}

void QuenlarAudioProcessor::updateAirFilterCoefficients()
{
    const float air = readParameter(airValue);
    const float shelfGainDb = (air / 100.0f) * airMaximumDb;
    const float shelfGain = level_conversions::decibelsToGain(shelfGainDb);

    const auto coefficients = bandFits(airCornerHz, dspSampleRate)
                                  ? Coefficients::makeHighShelf(dspSampleRate, airCornerHz, airQuality, shelfGain)
                                  : makePassThrough();

    for (auto& state : channelStates)
        assignCoefficients(state.airFilter, coefficients);
}

void QuenlarAudioProcessor::prepareToPlay(double sampleRate, int /*maximumExpectedSamplesPerBlock*/)
{
    dspSampleRate = static_cast<float>(sampleRate);
    channelStates.resize(static_cast<size_t>(getTotalNumInputChannels()));

    // The line holds at most 128 samples; the latency reported below is the delay it really
    // applies, so hosts stay aligned even at rates where 0.5 ms would need more.
    const int lookahead = juce::jmin(juce::roundToInt(sampleRate * lookaheadSeconds), maximumLookaheadSamples);

    for (auto& state : channelStates)
    {
        state.compressorGain = 1.0f;
        state.limiterGain = 1.0f;
        state.lookaheadDelay.prepare({sampleRate, 0, 1});
        state.lookaheadDelay.setDelay(static_cast<float>(lookahead));
        state.lookaheadDelay.reset();
        resetFilters(state);
    }

    updateAirFilterCoefficients();

    const auto highPass = bandFits(detectorHighPassHz, dspSampleRate)
                              ? Coefficients::makeHighPass(dspSampleRate, detectorHighPassHz)
                              : makePassThrough();
    const auto peak2k = makeDetectorPeak(dspSampleRate, 2000.0f, 1.5f, 6.0f);
    const auto peak7k = makeDetectorPeak(dspSampleRate, 7000.0f, 3.0f, -4.0f);

    for (auto& state : channelStates)
    {
        assignCoefficients(state.detectorHighPass, highPass);
        assignCoefficients(state.detectorPeak2k, peak2k);
        assignCoefficients(state.detectorPeak7k, peak7k);

        // Size the filter state for the second-order sets now, so that the first block does
        // not have to allocate on the audio thread. The state is cleared either way.
        resetFilters(state);
    }

    setLatencySamples(lookahead);
}

void QuenlarAudioProcessor::releaseResources()
{
    for (auto& state : channelStates)
        clearChannel(state);
}

void QuenlarAudioProcessor::clearOutputsWithoutInput(juce::AudioBuffer<float>& buffer) const
{
    const int numSamples = buffer.getNumSamples();
    const int lastChannel = juce::jmin(getTotalNumOutputChannels(), buffer.getNumChannels());

    for (int channel = getTotalNumInputChannels(); channel < lastChannel; ++channel)
        buffer.clear(channel, 0, numSamples);
}

void QuenlarAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& /*midiMessages*/)
{
    clearOutputsWithoutInput(buffer);

    if (buffer.getNumSamples() == 0)
        return;

    processActiveBlock(buffer);
}

void QuenlarAudioProcessor::processActiveBlock(juce::AudioBuffer<float>& buffer)
{
    const FlushDenormals flushDenormals;

    const float thresholdDb = readParameter(thresholdValue);
    const float gainDb = readParameter(gainValue);
    const float air = readParameter(airValue);

    const float airChange = (air / 100.0f) * airMaximumGain;

    if (std::abs(airChange - lastAirGain) > airChangeThreshold)
    {
        updateAirFilterCoefficients();
        lastAirGain = airChange;
    }

    const int numSamples = buffer.getNumSamples();
    if (getTotalNumInputChannels() == 0 || numSamples == 0)
        return;

    if (!(thresholdDb == detectorQuietThresholdDb))
    {
        detectorQuietLevel = block_loop::quietLevelLimit(thresholdDb);
        detectorQuietThresholdDb = thresholdDb;
    }

    const block_loop::BlockSettings settings{
        thresholdDb,
        makeUpGain.follow(-thresholdDb, level_conversions::decibelsToGain),
        outputGain.follow(gainDb, level_conversions::decibelsToGain),
        compressorRelease.follow(dspSampleRate, [](float rate)
                                 { return level_conversions::releaseFactor(compressorReleaseSeconds, rate); }),
        limiterRelease.follow(dspSampleRate,
                              [](float rate) { return level_conversions::releaseFactor(limiterReleaseSeconds, rate); }),
        detectorQuietLevel,
        limiterQuietLevel,
        vectorCodeInUse()};

    // Channels without a record (the layout grew without a new preparation) pass unchanged.
    const int numChannels =
        juce::jmin(getTotalNumInputChannels(), buffer.getNumChannels(), static_cast<int>(channelStates.size()));

    for (int first = 0; first < numChannels; first += block_loop::maxChannelsPerGroup)
    {
        block_loop::ChannelGroup group{};
        group.numChannels = juce::jmin(block_loop::maxChannelsPerGroup, numChannels - first);
        for (int k = 0; k < group.numChannels; ++k)
        {
            group.channels[k] = viewOf(channelStates[static_cast<size_t>(first + k)]);
            group.samples[k] = buffer.getWritePointer(first + k);
        }

        const auto end = block_loop::processGroup(group, numSamples, settings);

        for (int k = 0; k < group.numChannels; ++k)
            recoverFromNonFiniteInput(channelStates[static_cast<size_t>(first + k)], end.lastDetector[k],
                                      end.lastAired[k]);
    }
}

void QuenlarAudioProcessor::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& /*midiMessages*/)
{
    clearOutputsWithoutInput(buffer);

    // The filters and gains keep their state; only the line moves on, as it would in processing.
    const int numChannels =
        juce::jmin(getTotalNumInputChannels(), buffer.getNumChannels(), static_cast<int>(channelStates.size()));
    const int numSamples = buffer.getNumSamples();

    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto& line = channelStates[static_cast<size_t>(channel)].lookaheadDelay;
        auto* samples = buffer.getWritePointer(channel);

        for (int i = 0; i < numSamples; ++i)
        {
            line.pushSample(0, samples[i]);
            samples[i] = line.popSample(0);
        }
    }
}

void QuenlarAudioProcessor::recoverFromNonFiniteInput(ChannelState& state, float lastDetector, float lastAired) noexcept
{
    // A NaN or infinite sample leaves the recursive filters holding NaN for ever: the output
    // would stay NaN and the detector would never compress again. A filter holding NaN puts
    // out NaN on every later sample, so the block's last detector and audio-path values tell
    // whether any state (or the delay line, fed from the air filter) is poisoned; if so the
    // channel starts again from cleared state with the next block.
    if (!std::isfinite(lastDetector) || !std::isfinite(lastAired))
        clearChannel(state);
}

//==============================================================================
void QuenlarAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    saved_state::write(valueTreeState.copyState(), destData);
}

void QuenlarAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    const auto tree = saved_state::read(data, sizeInBytes, valueTreeState.state.getType());

    if (tree.isValid())
        valueTreeState.replaceState(tree);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QuenlarAudioProcessor();
}
