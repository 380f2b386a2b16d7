#include "PluginProcessor.h"

#include "BlockLoop.h"
#include "ExactMath.h"
#include "HostQuirks.h"
#include "Parameters.h"
#include "PluginEditor.h"
#include "XmlCheck.h"

#include <cmath>
#include <optional>

namespace
{
constexpr float compressorReleaseSeconds = 0.33f;
constexpr float limiterReleaseSeconds = 0.001f;
constexpr float airChangeThreshold = 0.01f;
constexpr float airMaximumDb = 2.0f;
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

    return Coefficients::makePeakFilter(sampleRate, frequency, quality, juce::Decibels::decibelsToGain(gainDb));
}

template <typename Filter> void assignCoefficients(Filter& filter, const Coefficients::Ptr& coefficients)
{
    if (filter.coefficients != coefficients)
        filter.coefficients = coefficients;
}

// How a UTF-8 lead byte starts a character: how many continuation bytes follow, the smallest
// code point that needs that many (anything below is an overlong form), and the lead's own bits.
struct Utf8Lead
{
    int continuationBytes;
    juce::uint32 smallestCodePoint;
    juce::uint32 bits;
};

std::optional<Utf8Lead> readLead(juce::uint8 lead) noexcept
{
    if ((lead & 0xe0) == 0xc0)
        return Utf8Lead{1, 0x80, lead & 0x1fu};
    if ((lead & 0xf0) == 0xe0)
        return Utf8Lead{2, 0x800, lead & 0x0fu};
    if ((lead & 0xf8) == 0xf0)
        return Utf8Lead{3, 0x10000, lead & 0x07u};
    return std::nullopt;
}

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF) up to the first 0 byte,
// where the framework's strings end.
bool isStrictUtf8(const juce::uint8* text, int numBytes) noexcept
{
    for (int i = 0; i < numBytes && text[i] != 0;)
    {
        if (text[i] < 0x80)
        {
            ++i;
            continue;
        }

        const auto lead = readLead(text[i]);
        if (!lead || i + lead->continuationBytes >= numBytes)
            return false;

        juce::uint32 codePoint = lead->bits;
        for (int k = 1; k <= lead->continuationBytes; ++k)
        {
            if ((text[i + k] & 0xc0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (text[i + k] & 0x3fu);
        }

        const bool isSurrogate = codePoint >= 0xd800 && codePoint <= 0xdfff;
        if (codePoint < lead->smallestCodePoint || codePoint > 0x10ffff || isSurrogate)
            return false;

        i += lead->continuationBytes + 1;
    }
    return true;
}

// JUCE's XML reader expects valid UTF-8 and well-formed XML: on some malformed text it reads
// past the end, hangs, or reads one text and writes back another. A saved block whose text is
// not valid UTF-8 or not well-formed cannot be used, so it is ignored like any other unusable
// block. Blocks the framework rejects for their header pass on to be rejected there.
bool hasUsableXmlText(const void* data, int sizeInBytes)
{
    constexpr int headerSize = 8;
    if (sizeInBytes <= headerSize)
        return true;

    const auto storedLength = static_cast<int>(juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(data, 4)));
    if (storedLength <= 0)
        return true;

    const auto* text = static_cast<const char*>(data) + headerSize;
    const int length = juce::jmin(sizeInBytes - headerSize, storedLength);
    return isStrictUtf8(reinterpret_cast<const juce::uint8*>(text), length) &&
           isWellFormedXml(text, static_cast<size_t>(length));
}

// An element may not name an attribute twice; the framework's reader keeps both, a parameter
// then takes the first value while the next save writes the last. Such text is not XML a
// project can have saved, so the block is ignored like any text that does not parse.
bool hasRepeatedAttributes(const juce::XmlElement& element)
{
    const int count = element.getNumAttributes();
    for (int i = 0; i < count; ++i)
        for (int j = i + 1; j < count; ++j)
            if (element.getAttributeName(i) == element.getAttributeName(j))
                return true;

    for (const auto* child : element.getChildIterator())
        if (hasRepeatedAttributes(*child))
            return true;

    return false;
}

// The framework's number reader turns the text "nan" into a not-a-number, which would pass the
// parameters' range limits unchanged. Such a value does not read as a number: it becomes 0,
// like any other unreadable value, before the range applies. The framework binds a parameter to
// the first child carrying its id, whatever the child's tag, so every such child is looked at.
void replaceNotANumberValues(juce::ValueTree& tree)
{
    static const juce::Identifier idProperty{"id"};
    static const juce::Identifier valueProperty{"value"};

    for (auto child : tree)
    {
        const auto id = child.getProperty(idProperty).toString();
        const bool bindsAParameter = id == thresholdID || id == gainID || id == airID;

        if (bindsAParameter && std::isnan(static_cast<double>(child.getProperty(valueProperty))))
            child.setProperty(valueProperty, 0.0, nullptr);
    }
}

void resetFilters(QuenlarAudioProcessor::ChannelState& state)
{
    state.airFilter.reset();
    state.detectorHighPass.reset();
    state.detectorPeak2k.reset();
    state.detectorPeak7k.reset();
}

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
    limiterQuietLevel(block_loop::quietLevelLimit(limiterCeilingDb)), monoLayoutRefused(hostNeedsStereoLayout({})),
    vectorCodeAvailable(block_loop::widestVectorCode()), reproducedMathAvailable(exact_math::reproducesLibrary())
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
    const float shelfGain = juce::Decibels::decibelsToGain(shelfGainDb);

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

//==============================================================================
float QuenlarAudioProcessor::compressorTargetGain(float detectorLevelDb, float thresholdDb) noexcept
{
    if (detectorLevelDb <= thresholdDb)
        return 1.0f;

    return juce::Decibels::decibelsToGain(-compressorReductionDb(detectorLevelDb - thresholdDb));
}

float QuenlarAudioProcessor::limiterTargetGain(float levelDb) noexcept
{
    if (levelDb <= limiterCeilingDb)
        return 1.0f;

    return juce::Decibels::decibelsToGain(-(levelDb - limiterCeilingDb));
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
    juce::ScopedNoDenormals noDenormals;

    clearOutputsWithoutInput(buffer);

    const float thresholdDb = readParameter(thresholdValue);
    const float gainDb = readParameter(gainValue);
    const float air = readParameter(airValue);

    const float airChange = (air / 100.0f) * juce::Decibels::decibelsToGain(airMaximumDb);
    const float compressorRelease = std::exp(-1.0f / (compressorReleaseSeconds * dspSampleRate));
    const float limiterRelease = std::exp(-1.0f / (limiterReleaseSeconds * dspSampleRate));

    if (std::abs(airChange - lastAirGain) > airChangeThreshold)
    {
        updateAirFilterCoefficients();
        lastAirGain = airChange;
    }

    const int numSamples = buffer.getNumSamples();
    if (getTotalNumInputChannels() == 0 || numSamples == 0)
        return;

    const float makeUpGain = juce::Decibels::decibelsToGain(-thresholdDb);
    const float outputGain = juce::Decibels::decibelsToGain(gainDb);

    if (!(thresholdDb == detectorQuietThresholdDb))
    {
        detectorQuietLevel = block_loop::quietLevelLimit(thresholdDb);
        detectorQuietThresholdDb = thresholdDb;
    }

    const block_loop::BlockSettings settings{thresholdDb,       makeUpGain,        outputGain,
                                             compressorRelease, limiterRelease,    detectorQuietLevel,
                                             limiterQuietLevel, vectorCodeInUse(), usesReproducedMath()};

    // Channels without a record (the layout grew without a new preparation) pass unchanged.
    const int numChannels =
        juce::jmin(getTotalNumInputChannels(), buffer.getNumChannels(), static_cast<int>(channelStates.size()));

    for (int first = 0; first < numChannels; first += block_loop::maxChannelsPerGroup)
    {
        block_loop::ChannelGroup group{};
        group.numChannels = juce::jmin(block_loop::maxChannelsPerGroup, numChannels - first);
        for (int k = 0; k < group.numChannels; ++k)
        {
            group.states[k] = &channelStates[static_cast<size_t>(first + k)];
            group.samples[k] = buffer.getWritePointer(first + k);
        }

        const auto end = block_loop::processGroup(group, numSamples, settings);

        for (int k = 0; k < group.numChannels; ++k)
            recoverFromNonFiniteInput(*group.states[k], end.lastDetector[k], end.lastAired[k]);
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
    const auto state = valueTreeState.copyState();

    if (const auto xml = state.createXml())
        copyXmlToBinary(*xml, destData);
}

void QuenlarAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    if (!hasUsableXmlText(data, sizeInBytes))
        return;

    const auto xml = getXmlFromBinary(data, sizeInBytes);

    if (xml == nullptr || !xml->hasTagName(valueTreeState.state.getType()) || hasRepeatedAttributes(*xml))
        return;

    auto tree = juce::ValueTree::fromXml(*xml);
    replaceNotANumberValues(tree);
    valueTreeState.replaceState(tree);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QuenlarAudioProcessor();
}
