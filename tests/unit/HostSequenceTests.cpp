// Call sequences real hosts produce: odd rates and block sizes, preparation and release in any
// order, layout changes, oversized blocks and many instances.
#include "support/ProcessorRig.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using namespace signals;
using testing_support::ProcessorRig;

// Checks each output channel for three failures a host sequence can provoke: a NaN or infinity, a
// denormal left in the output, and a peak above 1.5. Every failure carries `where` so the case can
// be told apart.
void expectCleanAudio(const std::vector<Signal>& channels, const std::string& where)
{
    for (const auto& channel : channels)
    {
        EXPECT_TRUE(allFinite(channel)) << where;
        EXPECT_FALSE(anyDenormal(channel)) << where;
        EXPECT_LE(peak(channel), 1.5f) << where;
    }
}

struct RateAndBlock
{
    double rate;
    int blockSize;
};

class RatesAndBlockSizes : public testing::TestWithParam<RateAndBlock>
{
};

TEST_P(RatesAndBlockSizes, GiveCleanAudio)
{
    const auto [rate, blockSize] = GetParam();
    // A block size of 0 stands for the empty-block case, for which the rig is built with 512 as
    // its block size instead.
    ProcessorRig rig{rate, 2, blockSize == 0 ? 512 : blockSize};
    rig.set(thresholdID, -30.0f);
    rig.set(airID, 100.0f);

    // Each half lasts a quarter second, so 12000 samples at 48000 Hz and 24000 per channel. The
    // right channel ends in a run of 1e-39, which is below the smallest normal float, so the
    // processor must not turn denormal input into denormal output.
    const int length = int(rate / 4);
    const std::vector<Signal> input{concat(bursts(440.0, rate, length, 1.0f, 800, 200), constant(length, 0.0f)),
                                    concat(noise(length, 0.7f), constant(length, 1.0e-39f))};
    // Ten zero-length blocks come before any audio, and the run that follows them must still be
    // clean; that run uses the rig's own block length.
    if (blockSize == 0)
    {
        juce::AudioBuffer<float> empty(2, 0);
        juce::MidiBuffer midi;
        for (int i = 0; i < 10; ++i)
            rig.processor.processBlock(empty, midi);
        expectCleanAudio(rig.run(input), "after empty blocks");
        return;
    }

    expectCleanAudio(rig.run(input, blockSize), std::to_string(rate) + " / " + std::to_string(blockSize));
}

std::vector<RateAndBlock> rateAndBlockTable()
{
    std::vector<RateAndBlock> table;
    // 7 rates times 5 block sizes gives 35 cases; 0 selects the empty-block case and 1 and 7 give
    // blocks of single or odd lengths.
    for (const double rate : {8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0})
        for (const int blockSize : {0, 1, 7, 512, 8192})
            table.push_back({rate, blockSize});
    return table;
}

INSTANTIATE_TEST_SUITE_P(Table, RatesAndBlockSizes, testing::ValuesIn(rateAndBlockTable()),
                         [](const auto& testInfo) {
                             return std::to_string(int(testInfo.param.rate)) + "Hz_" +
                                    std::to_string(testInfo.param.blockSize);
                         });

// The rig announces blocks of 32 but is handed one block of 8192, which must come out whole: the
// input delayed by 24 samples at an unchanged level.
TEST(HostSequences, BlocksLargerThanAnnouncedAreProcessedWhole)
{
    ProcessorRig rig{48000.0, 2, 32};
    const auto in = sine(1000.0, 48000.0, 8192, 0.001f);
    const auto out = rig.run({in, in}, 8192);

    // A tone at 0.001 (-60 dB) lies below the threshold, so only the delay of 24 samples at 48000
    // Hz should appear.
    EXPECT_EQ(firstAbove(out[0], 0.0f), firstAbove(in, 0.0f) + 24);
    // From sample 1000 on, the output's RMS must match the input's RMS over the same stretch moved
    // back 24 samples, to within 1e-6.
    EXPECT_NEAR(rms(out[0], 1000), rms(in, 1000 - 24, 8192 - 24), 1.0e-6f);
}

// Every sequence of four calls out of prepare, release and process, from a fresh processor.
TEST(HostSequences, PrepareReleaseAndProcessInEveryOrder)
{
    // `code` runs from 0 to 80, and its four base-3 digits pick the four calls, which is 3^4 = 81
    // sequences. For example, code 5 has digits 2, 1, 0, 0, read from the lowest, giving "process
    // release prepare prepare".
    enum Call
    {
        prepare,
        release,
        process
    };
    const char* names[]{"prepare", "release", "process"};

    for (int code = 0; code < 81; ++code)
    {
        QuenlarAudioProcessor processor;
        juce::AudioBuffer<float> buffer(2, 300);
        buffer.clear();
        juce::MidiBuffer midi;
        std::string sequence;

        for (int step = 0, rest = code; step < 4; ++step, rest /= 3)
        {
            const auto call = static_cast<Call>(rest % 3);
            sequence += std::string(names[call]) + " ";
            switch (call)
            {
            case prepare:
                // The rate alternates with the step, so two prepares in a row also change the rate
                // between them.
                processor.prepareToPlay(step % 2 == 0 ? 44100.0 : 96000.0, 256);
                break;
            case release:
                processor.releaseResources();
                break;
            case process:
                for (int ch = 0; ch < 2; ++ch)
                    buffer.copyFrom(ch, 0, noise(300, 0.9f, code + step).data(), 300);
                processor.processBlock(buffer, midi);
                break;
            }
        }

        // Only the last buffer is checked, and only for finite samples. The sequence string names
        // the failing order.
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_TRUE(allFinite(Signal(buffer.getReadPointer(ch), buffer.getReadPointer(ch) + 300))) << sequence;
    }
}

TEST(HostSequences, LayoutChangesMonoToStereoAndBack)
{
    // The rig starts mono; each round changes the channel count and prepares again before running,
    // so the number of channel states must follow the layout.
    ProcessorRig rig{44100.0, 1};
    for (const int channels : {2, 1, 2, 1})
    {
        rig.setChannels(channels);
        rig.processor.prepareToPlay(44100.0, 512);
        ASSERT_EQ(rig.processor.getChannelStates().size(), size_t(channels));

        const auto in = std::vector<Signal>(size_t(channels), sine(500.0, 44100.0, 2048, 0.001f));
        const auto out = rig.run(in);
        for (const auto& channel : out)
            EXPECT_EQ(firstAbove(channel, 0.0f), 22 + 1) << channels;
        expectCleanAudio(out, std::to_string(channels) + " channels");
    }
}

TEST(HostSequences, SixtyFourInstancesRunSideBySide)
{
    std::vector<std::unique_ptr<ProcessorRig>> rigs;
    for (int i = 0; i < 64; ++i)
    {
        // Rates alternate between 44100 and 48000 Hz, thresholds step from 0 down to -35 dB, and
        // Air runs from 0 to 63, so neighbouring instances differ in every setting.
        rigs.push_back(std::make_unique<ProcessorRig>(i % 2 == 0 ? 44100.0 : 48000.0, 2, 256));
        rigs.back()->set(thresholdID, -float(i % 36));
        rigs.back()->set(airID, float(i));
    }

    const auto in = std::vector<Signal>{noise(256, 0.5f, 1), noise(256, 0.5f, 2)};
    for (int round = 0; round < 20; ++round)
        for (auto& rig : rigs)
            expectCleanAudio(rig->run(in, 256), "instance round " + std::to_string(round));

    // Instances share nothing: two with the same settings give the same output.
    ProcessorRig a{44100.0, 2, 256};
    ProcessorRig b{44100.0, 2, 256};
    // The output vectors are compared float for float, so the two must match exactly, not just
    // within a tolerance.
    EXPECT_EQ(a.run(in, 256), b.run(in, 256));
}
} // namespace
