/*
 * Wraps a QuenlarAudioProcessor with a chosen bus layout, prepares it, then feeds whole
 * per-channel signals through processBlock or processBlockBypassed and stitches the blocks back
 * into full-length signals. The constructor sets the layout before prepareToPlay. Parameters are
 * changed with set between runs, and per-channel state can be read back afterwards.
 */
#pragma once

// A processor prepared like a host prepares it, fed whole signals in host-sized blocks.
#include "Parameters.h"
#include "PluginProcessor.h"
#include "engine/BlockLoop.h"
#include "support/Signals.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support
{
using VectorCode = QuenlarAudioProcessor::VectorCode;

// The copies of the block loop this machine can run, the widest (the one the processor takes)
// first.
inline std::vector<VectorCode> vectorCodesHere()
{
    std::vector<VectorCode> codes;
    // Each listed code is kept if it compares no greater than widestVectorCode(), and the list is
    // walked in this order, so the widest copy that can run comes first.
    for (auto code : {VectorCode::avx512, VectorCode::avx2, VectorCode::baseline})
        if (code <= block_loop::widestVectorCode())
            codes.push_back(code);
    return codes;
}

inline std::string nameOf(VectorCode code)
{
    switch (code)
    {
    case VectorCode::avx512:
        return "AVX-512 copy";
    case VectorCode::avx2:
        return "AVX2 copy";
    case VectorCode::baseline:
        // Baseline falls through to the name below, as any value outside these cases would.
        break;
    }
    return "vectors of four";
}

class ProcessorRig
{
public:
    explicit ProcessorRig(double rate = 44100.0, int channels = 2, int blockSize = 512) :
        sampleRate(rate), maximumBlockSize(blockSize)
    {
        // The layout is set first so prepareToPlay is called for this channel count.
        setChannels(channels);
        processor.prepareToPlay(sampleRate, maximumBlockSize);
    }

    void setChannels(int channels)
    {
        // Input and output get the same canonical set for the count, and a layout the processor
        // refuses throws std::runtime_error.
        const auto set = juce::AudioChannelSet::canonicalChannelSet(channels);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(set);
        layout.outputBuses.add(set);
        if (!processor.setBusesLayout(layout))
            throw std::runtime_error("layout refused");
    }

    void set(const juce::String& id, float value)
    {
        auto* parameter = processor.valueTreeState.getParameter(id);
        // `value` is in the parameter's own units, and convertTo0to1 maps it to the normalised
        // value the call takes.
        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
    }

    // Runs every channel's signal through the processor, `blockSize` samples at a time; with
    // `bypassed`, as a host does while its Bypass switch is on.
    std::vector<signals::Signal> run(const std::vector<signals::Signal>& input, int blockSize = 512,
                                     bool bypassed = false)
    {
        const auto numChannels = static_cast<int>(input.size());
        // Length comes from the first channel, so `input` must not be empty and every channel must
        // be at least that long.
        const auto length = static_cast<int>(input.front().size());
        std::vector<signals::Signal> output(input.size(), signals::Signal(static_cast<size_t>(length)));

        juce::AudioBuffer<float> buffer;
        juce::MidiBuffer midi;
        for (int start = 0; start < length; start += blockSize)
        {
            // The last block takes the remainder: a length of 1000 with blockSize 512 runs blocks
            // of 512 and 488.
            const int n = std::min(blockSize, length - start);
            // Storage is reused across blocks without keeping old content, and the copy below
            // fills every channel.
            buffer.setSize(numChannels, n, false, false, true);
            for (int ch = 0; ch < numChannels; ++ch)
                buffer.copyFrom(ch, 0, input[size_t(ch)].data() + start, n);

            if (bypassed)
                processor.processBlockBypassed(buffer, midi);
            else
                processor.processBlock(buffer, midi);

            for (int ch = 0; ch < numChannels; ++ch)
                std::copy_n(buffer.getReadPointer(ch), n, output[size_t(ch)].data() + start);
        }
        return output;
    }

    signals::Signal runMono(const signals::Signal& input, int blockSize = 512, bool bypassed = false)
    {
        return run({input}, blockSize, bypassed).front();
    }

    const QuenlarAudioProcessor::ChannelState& channel(size_t index) const
    {
        // at() throws std::out_of_range for an index past the processor's channel states.
        return processor.getChannelStates().at(index);
    }

    double sampleRate;
    int maximumBlockSize;
    QuenlarAudioProcessor processor;
};
} // namespace testing_support
