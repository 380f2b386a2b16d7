// Drives the processor through processBlock as a host would, and the plain per-sample form of
// the engine beside it, with everything chosen by the fuzzer's bytes: the sample rate, mono or
// stereo, the copy of the block loop (every instruction set this machine has), the prepared
// block size, Threshold, Gain and Air set through the parameter tree between blocks, the block
// lengths (0 and 1 included) and the samples (any float, or 16-bit values for ordinary audio).
// After every block, every sample and both gains of every channel must be the same in both.
//
//   quenlar_audio_fuzzer -max_total_time=60 tests/fuzz/audio-corpus
//
// The bytes, in order (missing ones read as 0): the rate's index; flags (bit 0 stereo; bits 1-2
// the block loop's copy: 0 the widest this machine has, 1 and 2 narrower ones where it has them;
// bit 3 set the parameters before preparing); the prepared block size's index; then blocks: a
// control byte (bits 0-2 change Threshold, Gain, Air; bit 3 samples as 16-bit values), two bytes
// per changed parameter (its normalised value), two bytes of block length (modulo the prepared
// size + 1), the samples, channels interleaved.
#include "Parameters.h"
#include "support/ProcessorRig.h"
#include "support/ReferenceProcessing.h"
#include "support/SameBits.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
using testing_support::bitsOf;
using testing_support::ProcessorRig;
using testing_support::same;
using testing_support::VectorCode;

constexpr double sampleRates[]{8000.0,  11025.0, 16000.0, 22050.0,  32000.0,  44100.0,
                               48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0};
constexpr int preparedSizes[]{1, 7, 32, 64, 128, 256, 512, 1024};
constexpr int maxBlocks = 64;

class Bytes
{
public:
    Bytes(const std::uint8_t* bytes, std::size_t count) : data(bytes), size(count) {}

    bool empty() const noexcept { return position >= size; }

    std::uint8_t byte() noexcept { return position < size ? data[position++] : 0; }

    std::uint16_t twoBytes() noexcept
    {
        const auto low = byte();
        return static_cast<std::uint16_t>(low | (byte() << 8));
    }

    float rawFloat() noexcept
    {
        std::uint32_t bits = twoBytes();
        bits |= static_cast<std::uint32_t>(twoBytes()) << 16;
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position = 0;
};

struct Setup
{
    double rate;
    int channels;
    VectorCode code;
    int preparedSize;
};

[[noreturn]] void mismatch(const Setup& setup, int block, const char* what, int channel, int sample, float processor,
                           float reference)
{
    std::fprintf(stderr,
                 "audio fuzzer: %s differs from the plain per-sample form: channel %d, sample %d of block %d: "
                 "%a (0x%08x) instead of %a (0x%08x); %g Hz, %d channel(s), %s, prepared for %d samples\n",
                 what, channel, sample, block, static_cast<double>(processor), bitsOf(processor),
                 static_cast<double>(reference), bitsOf(reference), setup.rate, setup.channels,
                 testing_support::nameOf(setup.code).c_str(), setup.preparedSize);
    std::abort();
}

float plainValue(QuenlarAudioProcessor& processor, const juce::String& id)
{
    return processor.valueTreeState.getRawParameterValue(id)->load();
}

void setNormalised(QuenlarAudioProcessor& processor, const juce::String& id, std::uint16_t value)
{
    processor.valueTreeState.getParameter(id)->setValueNotifyingHost(static_cast<float>(value) / 65535.0f);
}

const juce::String* const parameterIDs[]{&thresholdID, &gainID, &airID};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Bytes bytes{data, size};
    static const auto codes = testing_support::vectorCodesHere();

    Setup setup{};
    setup.rate = sampleRates[bytes.byte() % std::size(sampleRates)];
    const auto flags = bytes.byte();
    setup.channels = (flags & 1) != 0 ? 2 : 1;
    setup.code = codes[static_cast<size_t>((flags >> 1) & 3) % codes.size()];
    setup.preparedSize = preparedSizes[bytes.byte() % std::size(preparedSizes)];

    ProcessorRig rig{setup.rate, setup.channels, setup.preparedSize};
    auto& processor = rig.processor;
    processor.limitVectorCode(setup.code);
    if ((flags & 8) != 0)
    {
        for (const auto* id : parameterIDs)
            setNormalised(processor, *id, bytes.twoBytes());
        processor.prepareToPlay(setup.rate, setup.preparedSize);
    }

    reference::ReferenceProcessor plain;
    plain.setPreparedAir(plainValue(processor, airID));
    plain.prepare(setup.rate, setup.channels);

    juce::AudioBuffer<float> ours(setup.channels, setup.preparedSize), theirs(setup.channels, setup.preparedSize);
    juce::MidiBuffer midi;
    for (int block = 0; block < maxBlocks && !bytes.empty(); ++block)
    {
        const auto control = bytes.byte();
        for (int p = 0; p < 3; ++p)
            if ((control & (1 << p)) != 0)
                setNormalised(processor, *parameterIDs[p], bytes.twoBytes());
        const bool sixteenBit = (control & 8) != 0;
        const int length = bytes.twoBytes() % (setup.preparedSize + 1);

        // A host's buffer of this block's length, as processBlock sees it.
        ours.setSize(setup.channels, length, false, false, true);
        theirs.setSize(setup.channels, length, false, false, true);
        for (int i = 0; i < length; ++i)
            for (int ch = 0; ch < setup.channels; ++ch)
            {
                const float sample = sixteenBit
                                         ? static_cast<float>(static_cast<std::int16_t>(bytes.twoBytes())) / 32768.0f
                                         : bytes.rawFloat();
                ours.setSample(ch, i, sample);
                theirs.setSample(ch, i, sample);
            }

        const reference::BlockSettings settings{plainValue(processor, thresholdID), plainValue(processor, gainID),
                                                plainValue(processor, airID)};
        processor.processBlock(ours, midi);
        plain.process(theirs, settings);

        for (int ch = 0; ch < setup.channels; ++ch)
        {
            for (int i = 0; i < length; ++i)
                if (!same(ours.getSample(ch, i), theirs.getSample(ch, i)))
                    mismatch(setup, block, "a sample", ch, i, ours.getSample(ch, i), theirs.getSample(ch, i));

            const auto& mine = processor.getChannelStates()[static_cast<size_t>(ch)];
            const auto& expected = plain.channelStates()[static_cast<size_t>(ch)];
            if (!same(mine.compressorGain, expected.compressorGain))
                mismatch(setup, block, "the compressor gain", ch, length, mine.compressorGain, expected.compressorGain);
            if (!same(mine.limiterGain, expected.limiterGain))
                mismatch(setup, block, "the limiter gain", ch, length, mine.limiterGain, expected.limiterGain);
        }
    }
    return 0;
}
