// Preparation, release, the air shelf, channels and block handling.
#include "support/ProcessorRig.h"

#include "engine/Curves.h"
#include "engine/LevelConversions.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace
{
using namespace signals;
using testing_support::ProcessorRig;

//==============================================================================
struct LatencyCase
{
    // Sample rate of the case.
    double rate;
    // Expected latency in samples. Every case below 128 is half a millisecond rounded down, for
    // example 44100 × 0.0005 = 22.05 gives 22.
    int samples;
};

class Lookahead : public testing::TestWithParam<LatencyCase>
{
};

TEST_P(Lookahead, LatencyEqualsTheDelayOfTheAudioPath)
{
    const auto [rate, expected] = GetParam();
    ProcessorRig rig{rate, 1};
    EXPECT_EQ(rig.processor.getLatencySamples(), expected);

    // Quiet enough to pass unchanged: the impulse comes out exactly `expected` samples later,
    // and everything before it comes from the cleared delay line.
    const auto out = rig.runMono(impulse(512, 10, 1.0e-3f));
    // An input of 1.0e-3 at sample 10 must be the first nonzero output, so the whole lead-in comes
    // from the cleared line.
    EXPECT_EQ(firstAbove(out, 0.0f), 10 + expected);
    EXPECT_NEAR(out[size_t(10 + expected)], 1.0e-3f, 1.0e-7f);
}

// At 352800 Hz half a millisecond would be 176 samples, but the line holds 128, so the reported
// latency follows the line.
INSTANTIATE_TEST_SUITE_P(Rates, Lookahead,
                         testing::Values(LatencyCase{44100.0, 22}, LatencyCase{48000.0, 24}, LatencyCase{88200.0, 44},
                                         LatencyCase{96000.0, 48}, LatencyCase{192000.0, 96}, LatencyCase{22050.0, 11},
                                         LatencyCase{8000.0, 4},
                                         // Beyond the line's 128 samples the latency is what the line applies.
                                         LatencyCase{352800.0, 128}, LatencyCase{384000.0, 128}));

TEST(Lookahead, FirstOutputSamplesAfterPreparationAreSilent)
{
    ProcessorRig rig{48000.0, 2};
    // Constant ±0.5 fills the delay line. Preparing again must empty it, so the next 24 samples
    // (the latency at 48000 Hz) are zero.
    rig.run({constant(4800, 0.5f), constant(4800, -0.5f)});
    rig.processor.prepareToPlay(48000.0, 512);

    const auto out = rig.run({constant(64, 0.5f), constant(64, -0.5f)});
    for (const auto& channel : out)
    {
        EXPECT_EQ(peak(channel, 0, 24), 0.0f);
        EXPECT_GT(peak(channel, 24), 0.1f);
    }
}

// Counts only the notifications that report a latency change.
class LatencyCounter final : public juce::AudioProcessorListener
{
public:
    // Parameter changes are ignored here.
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.latencyChanged)
            ++latencyChanges;
    }
    int latencyChanges = 0;
};

TEST(Lookahead, HostIsToldOnlyWhenTheLatencyChanges)
{
    // The processor is built directly rather than through the rig, so the listener is attached
    // before the first preparation and sees it.
    QuenlarAudioProcessor processor;
    LatencyCounter counter;
    processor.addListener(&counter);

    processor.prepareToPlay(44100.0, 512);
    EXPECT_EQ(counter.latencyChanges, 1);
    // Only the block size changes, and the latency stays 22 samples at 44100 Hz, so neither call
    // sends a notification.
    processor.prepareToPlay(44100.0, 256);
    processor.prepareToPlay(44100.0, 512);
    EXPECT_EQ(counter.latencyChanges, 1);
    // Changing the rate moves the latency from 22 to 24 samples, which is the second notification.
    processor.prepareToPlay(48000.0, 512);
    EXPECT_EQ(counter.latencyChanges, 2);
    // Releasing resources keeps the 48000 Hz latency of 24 and sends nothing.
    processor.releaseResources();
    EXPECT_EQ(counter.latencyChanges, 2);
    EXPECT_EQ(processor.getLatencySamples(), 24);

    processor.removeListener(&counter);
}

//==============================================================================
// Gain of the air shelf at one frequency, measured on a quiet tone in steady state.
float airGainDb(float air, double frequency, double rate = 44100.0)
{
    // The tone lasts half a second. The RMS is taken over the second half of both signals, so the
    // shelf's settling falls outside the window; a steady sine's RMS does not depend on the
    // lookahead delay.
    ProcessorRig rig{rate, 1};
    rig.set(airID, air);
    const int length = int(rate / 2);
    const auto in = sine(frequency, rate, length, 1.0e-3f);
    const auto out = rig.runMono(in);
    return toDb(rms(out, size_t(length / 2)) / rms(in, size_t(length / 2)));
}

struct AirCase
{
    // Amount of air on the 0..100 scale.
    float air;
    double frequency;
    // Expected gain of the shelf in dB at `frequency`.
    float gainDb;
    // Allowed deviation from the expected gain, in dB.
    float toleranceDb;
};

class AirShelf : public testing::TestWithParam<AirCase>
{
};

TEST_P(AirShelf, BoostsTheTopOnly)
{
    const auto [air, frequency, expected, tolerance] = GetParam();
    EXPECT_NEAR(airGainDb(air, frequency), expected, tolerance) << air << " at " << frequency;
}

// Full air gives about 1 dB at 8 kHz and 1.8 dB at 12 kHz, with none at 200 Hz or 1 kHz. Half air
// gives half the 8 kHz boost, and zero gives none anywhere.
INSTANTIATE_TEST_SUITE_P(Table, AirShelf,
                         testing::Values(AirCase{100.0f, 8000.0, 1.0f, 0.05f}, AirCase{100.0f, 12000.0, 1.8f, 0.1f},
                                         AirCase{100.0f, 200.0, 0.0f, 0.02f}, AirCase{100.0f, 1000.0, 0.0f, 0.05f},
                                         AirCase{50.0f, 8000.0, 0.5f, 0.05f}, AirCase{0.0f, 8000.0, 0.0f, 0.001f},
                                         AirCase{0.0f, 15000.0, 0.0f, 0.001f}));

TEST(AirShelf, AtZeroTheSignalPassesUnchanged)
{
    ProcessorRig rig{44100.0, 1};
    const auto in = noise(4096, 1.0e-3f);
    const auto out = rig.runMono(in);

    // The output is compared with the input shifted by the 22-sample lookahead at 44100 Hz. The
    // worst difference must stay below 1.0e-9.
    float worst = 0.0f;
    for (size_t i = 22; i < in.size(); ++i)
        worst = std::max(worst, std::abs(out[i] - in[i - 22]));
    EXPECT_LT(worst, 1.0e-9f);
}

TEST(AirShelf, ChangesOnlyAfterMovingMoreThanTheThreshold)
{
    ProcessorRig rig{44100.0, 2};
    const auto block = std::vector<Signal>{constant(16, 0.0f), constant(16, 0.0f)};
    // Coefficient objects are compared by address, so a new object shows that the filter was
    // redesigned.
    const auto* prepared = rig.channel(0).airFilter.coefficients.get();

    // 0.79 on the 0..100 scale is below the change threshold; small moves add up.
    rig.set(airID, 0.79f);
    rig.run(block);
    EXPECT_EQ(rig.channel(0).airFilter.coefficients.get(), prepared);
    // The last air gain stays 0 because no update was applied.
    EXPECT_EQ(rig.processor.getLastAirGain(), 0.0f);

    // 0.8 is far enough from the applied 0 to trigger an update. The recorded gain scales with 0.8
    // / 100 = 0.008.
    rig.set(airID, 0.8f);
    rig.run(block);
    const auto* moved = rig.channel(0).airFilter.coefficients.get();
    EXPECT_NE(moved, prepared);
    EXPECT_NEAR(rig.processor.getLastAirGain(), 0.008f * 1.2589254f, 1.0e-6f);

    // 1.5 is only 0.7 from the applied 0.8, so nothing changes. 1.7 is 0.9 away, so it redesigns.
    // Distance is measured from the last applied value, not from the last value set.
    rig.set(airID, 1.5f);
    rig.run(block);
    EXPECT_EQ(rig.channel(0).airFilter.coefficients.get(), moved);
    rig.set(airID, 1.7f);
    rig.run(block);
    EXPECT_NE(rig.channel(0).airFilter.coefficients.get(), moved);
}

TEST(AirShelf, AllChannelsShareOneCoefficientObject)
{
    ProcessorRig rig{48000.0, 2};
    rig.set(airID, 70.0f);
    rig.run({constant(8, 0.0f), constant(8, 0.0f)});

    // In both channels the air filter and all three detector filters point to the same coefficient
    // objects.
    const auto& states = rig.processor.getChannelStates();
    EXPECT_EQ(states[0].airFilter.coefficients.get(), states[1].airFilter.coefficients.get());
    EXPECT_EQ(states[0].detectorHighPass.coefficients.get(), states[1].detectorHighPass.coefficients.get());
    EXPECT_EQ(states[0].detectorPeak2k.coefficients.get(), states[1].detectorPeak2k.coefficients.get());
    EXPECT_EQ(states[0].detectorPeak7k.coefficients.get(), states[1].detectorPeak7k.coefficients.get());
}

TEST(AirShelf, UpdateBeforePreparationHasNoEffect)
{
    QuenlarAudioProcessor processor;
    // Before preparation there are no channel records, and the update must not create any.
    processor.updateAirFilterCoefficients();
    EXPECT_TRUE(processor.getChannelStates().empty());
}

//==============================================================================
TEST(Channels, ALoudLeftDoesNotReduceTheRight)
{
    ProcessorRig rig{44100.0, 2};
    rig.set(thresholdID, -24.0f);
    const auto quiet = sine(440.0, 44100.0, 22050, 1.0e-3f);
    const auto out = rig.run({sine(1000.0, 44100.0, 22050, 0.9f), quiet});

    // The input window is moved back by the 22-sample lookahead so that it lines up with the
    // output from sample 1000. 10^(24/20) ≈ 15.85 is the make-up gain for a -24 dB threshold.
    const float expected = rms(quiet, 1000 - 22, 22050 - 22) * std::pow(10.0f, 24.0f / 20.0f);
    EXPECT_NEAR(rms(out[1], 1000), expected, expected * 1.0e-3f);
    // The loud left is reduced below 0.2 while the right stays near 1, so each channel keeps its
    // own gain.
    EXPECT_LT(rig.channel(0).compressorGain, 0.2f);
    EXPECT_GT(rig.channel(1).compressorGain, 0.9999f);
}

TEST(Channels, GrowingFromOneToTwoKeepsTheFirstRecordAndAddsOne)
{
    ProcessorRig rig{44100.0, 1};
    rig.set(thresholdID, -30.0f);
    rig.runMono(sine(1000.0, 44100.0, 4410, 0.5f));
    ASSERT_LT(rig.channel(0).compressorGain, 1.0f);

    // After growing to two channels and preparing again, there are two records and both gains are
    // back at 1. Shrinking back leaves one record.
    rig.setChannels(2);
    rig.processor.prepareToPlay(44100.0, 512);
    ASSERT_EQ(rig.processor.getChannelStates().size(), 2u);
    EXPECT_EQ(rig.channel(0).compressorGain, 1.0f);
    EXPECT_EQ(rig.channel(1).compressorGain, 1.0f);

    rig.setChannels(1);
    rig.processor.prepareToPlay(44100.0, 512);
    EXPECT_EQ(rig.processor.getChannelStates().size(), 1u);
}

TEST(Channels, ChannelsWithoutARecordPassUnchanged)
{
    // The layout grew without a new preparation: the channel that has no record is left alone.
    ProcessorRig rig{44100.0, 1};
    // The layout grows without a new preparation, so only one channel record exists.
    rig.setChannels(2);

    const auto left = noise(600, 0.5f, 1);
    const auto right = noise(600, 0.5f, 2);
    const auto out = rig.run({left, right});

    // The right channel has no record and comes out bit for bit as it went in. The left is still
    // delayed by 22 samples.
    EXPECT_EQ(out[1], right);
    EXPECT_EQ(peak(out[0], 0, 22), 0.0f);
    EXPECT_GT(peak(out[0], 22), 0.1f);
}

TEST(Channels, AFreshRecordPassesAudioUnchanged)
{
    // A default-constructed record starts with both gains at 1, and each of its four filters
    // returns every sample exactly.
    QuenlarAudioProcessor::ChannelState state;
    EXPECT_EQ(state.compressorGain, 1.0f);
    EXPECT_EQ(state.limiterGain, 1.0f);

    const auto in = noise(1000, 0.9f);
    for (auto* filter : {&state.airFilter, &state.detectorHighPass, &state.detectorPeak2k, &state.detectorPeak7k})
    {
        Signal out;
        for (const float x : in)
            out.push_back(filter->processSample(x));
        EXPECT_EQ(out, in);
    }
}

//==============================================================================
// With the host's Bypass on, the input is only delayed, by the latency the host compensates.
TEST(Bypass, InputComesOutDelayedByTheLatencyBitForBit)
{
    // 384000 Hz is included, where the latency is the line's 128 samples.
    for (const double rate : {44100.0, 48000.0, 96000.0, 384000.0})
    {
        ProcessorRig rig{rate, 2};
        rig.set(thresholdID, -30.0f);
        rig.set(gainID, -6.0f);
        rig.set(airID, 100.0f);
        const auto left = noise(3000, 0.9f, 1);
        const auto right = noise(3000, 0.9f, 2);

        // The last argument turns the host's bypass on, with blocks of 512.
        const auto out = rig.run({left, right}, 512, true);

        const auto latency = static_cast<size_t>(rig.processor.getLatencySamples());
        for (size_t ch = 0; ch < 2; ++ch)
        {
            const auto& in = ch == 0 ? left : right;
            EXPECT_EQ(peak(out[ch], 0, latency), 0.0f) << rate;
            EXPECT_EQ(slice(out[ch], latency, in.size()), slice(in, 0, in.size() - latency)) << rate;
        }
        // Despite a -30 dB threshold and a loud input, bypass leaves the compressor gain at 1.
        EXPECT_EQ(rig.channel(0).compressorGain, 1.0f) << rate;
    }
}

TEST(Bypass, SwitchingEitherWayKeepsTimeAndNothingJumps)
{
    // Below the threshold and without air the processed path is the delay alone, so the whole
    // render, processed, bypassed and processed again, is the input delayed by the latency.
    ProcessorRig rig{48000.0, 1};
    // The cuts at 1700 and 4100 are not multiples of the block size, so bypass switches in
    // mid-material.
    const auto in = concat(sine(220.0, 48000.0, 6000, 0.5f), impulse(600, 300, 0.5f));
    const auto parts = {slice(in, 0, 1700), slice(in, 1700, 4100), slice(in, 4100, in.size())};

    Signal out;
    bool bypassed = false;
    // The three parts run processed, bypassed and processed again.
    for (const auto& part : parts)
    {
        out = concat(out, rig.runMono(part, 512, bypassed));
        bypassed = !bypassed;
    }

    // 24 samples is the lookahead latency at 48000 Hz.
    const size_t latency = 24;
    EXPECT_EQ(peak(out, 0, latency), 0.0f);
    // ASSERT stops at the first sample that differs instead of reporting every later one.
    for (size_t i = latency; i < in.size(); ++i)
        ASSERT_NEAR(out[i], in[i - latency], 1.0e-6f) << i;
}

//==============================================================================
TEST(Blocks, ZeroSamplesChangeNothing)
{
    ProcessorRig rig{44100.0, 2};
    rig.set(airID, 100.0f);
    juce::AudioBuffer<float> empty(2, 0);
    juce::MidiBuffer midi;
    // Air is set to 100 but not yet applied. A block of zero samples must not apply it.
    const auto* before = rig.channel(0).airFilter.coefficients.get();

    rig.processor.processBlock(empty, midi);

    EXPECT_EQ(rig.processor.getLastAirGain(), 0.0f);
    EXPECT_EQ(rig.channel(0).airFilter.coefficients.get(), before);
}

TEST(Blocks, MidiIsReturnedAsItCame)
{
    ProcessorRig rig{44100.0, 2};
    juce::AudioBuffer<float> buffer(2, 128);
    buffer.clear();
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.5f), 3);
    midi.addEvent(juce::MidiMessage::controllerEvent(2, 7, 100), 77);
    // A copy is kept so the events can be compared after processing.
    const juce::MidiBuffer original{midi};

    rig.processor.processBlock(buffer, midi);

    ASSERT_EQ(midi.getNumEvents(), original.getNumEvents());
    auto a = midi.cbegin();
    // Both buffers are walked in step, checking each event's position and content.
    for (const auto& expected : original)
    {
        const auto actual = *a++;
        EXPECT_EQ(actual.samplePosition, expected.samplePosition);
        EXPECT_EQ(actual.getMessage().getDescription(), expected.getMessage().getDescription());
    }
}

TEST(Blocks, BlockSizeDoesNotChangeTheOutput)
{
    const auto in = concat(sine(700.0, 48000.0, 9000, 0.8f), noise(9000, 0.3f));
    Signal reference;
    // The 4096-sample run becomes the reference. Blocks of 512, 7 and 1 must then match it
    // exactly.
    for (const int blockSize : {4096, 512, 7, 1})
    {
        ProcessorRig rig{48000.0, 1};
        rig.set(thresholdID, -20.0f);
        rig.set(airID, 60.0f);
        const auto out = rig.runMono(in, blockSize);
        if (reference.empty())
            reference = out;
        EXPECT_EQ(out, reference) << blockSize;
    }
}

// A lookahead line longer than the loop's window of recent steps is taken sample by sample. A
// stretch that the limiter works on again must start from that line as it was: with a delay
// close to the line's size, the stretch's pops read slots that its own later pushes overwrite.
// Blocks of one sample never limit a stretch of more than one step again, so they are the
// reference.
TEST(Blocks, LinesTakenSampleBySampleGiveTheSameOutputInAnyBlockSize)
{
    constexpr double rate = 48000.0;
    // Per-channel state like the processor's own, driven through the block loop directly.
    struct Channel
    {
        float compressorGain = 1.0f;
        float limiterGain = 1.0f;
        block_loop::LookaheadLine line;
        block_loop::Filter air, highPass, peak2k, peak7k;
    };
    using Coefficients = juce::dsp::IIR::Coefficients<float>;

    const auto in = concat(sine(700.0, rate, 3000, 0.9f), noise(3000, 0.7f));
    const auto run = [&in](int blockSize, block_loop::VectorCode code)
    {
        std::array<Channel, 2> channels;
        for (auto& channel : channels)
        {
            // A delay of 150 in a line of at most 160 is the case the comment above describes,
            // where pops read slots that later pushes overwrite.
            channel.line.setMaximumDelayInSamples(160);
            channel.line.prepare({rate, 512, 1});
            channel.line.setDelay(150.0f);
            channel.air.coefficients = Coefficients::makeHighShelf(rate, 8000.0f, 0.707f, 1.2f);
            channel.highPass.coefficients = Coefficients::makeHighPass(rate, 80.0f);
            channel.peak2k.coefficients = Coefficients::makePeakFilter(rate, 2000.0f, 1.5f, 2.0f);
            channel.peak7k.coefficients = Coefficients::makePeakFilter(rate, 7000.0f, 3.0f, 0.63f);
            // Filter history is cleared so every run starts from the same state.
            for (auto* filter : {&channel.air, &channel.highPass, &channel.peak2k, &channel.peak7k})
                filter->reset();
        }

        // Loud enough after the make-up gain for the limiter to work on most stretches.
        const block_loop::BlockSettings settings{0.0f,
                                                 2.0f,
                                                 1.0f,
                                                 level_conversions::releaseFactor(0.33, static_cast<float>(rate)),
                                                 level_conversions::releaseFactor(0.001, static_cast<float>(rate)),
                                                 block_loop::quietLevelLimit(0.0f),
                                                 block_loop::quietLevelLimit(gain_curves::limiterCeilingDb),
                                                 code};

        // Both outputs start as copies of the input because processGroup works on the samples in
        // place.
        std::array<Signal, 2> out{in, in};
        for (size_t start = 0; start < in.size(); start += static_cast<size_t>(blockSize))
        {
            // The group is rebuilt for each block but points at the same channel records, so
            // gains, line and filters carry over between blocks.
            block_loop::ChannelGroup group{};
            group.numChannels = 2;
            for (size_t ch = 0; ch < 2; ++ch)
            {
                auto& channel = channels[ch];
                group.channels[ch] = {&channel.compressorGain, &channel.limiterGain, &channel.line,  &channel.air,
                                      &channel.highPass,       &channel.peak2k,      &channel.peak7k};
                group.samples[ch] = out[ch].data() + start;
            }
            // The last block is shorter when the input length is not a multiple of the block size.
            // For example, 6000 samples in blocks of 37 end with 6000 − 162 × 37 = 6 samples.
            block_loop::processGroup(group, juce::jmin(blockSize, static_cast<int>(in.size() - start)), settings);
        }
        // The final gains are appended to the output, so the comparison also covers the state each
        // run ends in.
        out[1].push_back(channels[0].limiterGain);
        out[1].push_back(channels[1].compressorGain);
        return out;
    };

    for (const auto code :
         {block_loop::VectorCode::baseline, block_loop::VectorCode::avx2, block_loop::VectorCode::avx512})
    {
        // This relies on the order baseline < avx2 < avx512 and skips any code wider than this
        // machine runs.
        if (static_cast<int>(code) > static_cast<int>(block_loop::widestVectorCode()))
            continue;
        // Blocks of one sample are the reference, for the reason given above.
        const auto reference = run(1, code);
        for (const int blockSize : {512, 64, 37})
        {
            const auto out = run(blockSize, code);
            for (size_t ch = 0; ch < 2; ++ch)
                EXPECT_EQ(std::memcmp(out[ch].data(), reference[ch].data(), out[ch].size() * sizeof(float)), 0)
                    << "channel " << ch << ", blocks of " << blockSize << ", copy " << static_cast<int>(code);
        }
    }
}

TEST(Release, ProcessingAfterReleaseStartsFromClearedState)
{
    ProcessorRig rig{44100.0, 1};
    rig.set(thresholdID, -30.0f);
    rig.runMono(sine(1000.0, 44100.0, 4410, 0.9f));
    ASSERT_LT(rig.channel(0).compressorGain, 1.0f);

    // Releasing resets both gains to 1 and keeps the 22-sample latency for 44100 Hz.
    rig.processor.releaseResources();
    EXPECT_EQ(rig.channel(0).compressorGain, 1.0f);
    EXPECT_EQ(rig.channel(0).limiterGain, 1.0f);
    EXPECT_EQ(rig.processor.getLatencySamples(), 22);

    // The delay line was emptied: the first 22 samples are silent again.
    const auto out = rig.runMono(constant(64, 0.001f));
    EXPECT_EQ(peak(out, 0, 22), 0.0f);
    EXPECT_GT(peak(out, 22), 0.0f);
}

TEST(Silence, InGivesSilenceOutAndGainsReturnTowardsOne)
{
    ProcessorRig rig{44100.0, 2};
    rig.set(thresholdID, -36.0f);
    rig.set(airID, 100.0f);
    rig.run({sine(1000.0, 44100.0, 4410, 0.9f), sine(3000.0, 44100.0, 4410, 0.9f)});
    const float compressed = rig.channel(0).compressorGain;

    // After one second of silence, everything past the first 0.1 s must be below 1.0e-6, with no
    // denormals.
    const auto out = rig.run({constant(44100, 0.0f), constant(44100, 0.0f)});
    for (const auto& channel : out)
    {
        EXPECT_LT(peak(channel, 4410), 1.0e-6f);
        EXPECT_FALSE(anyDenormal(channel));
    }
    // The compressor gain has recovered from its reduced value to above 0.9.
    EXPECT_GT(rig.channel(0).compressorGain, compressed);
    EXPECT_GT(rig.channel(0).compressorGain, 0.9f);
}
} // namespace
