// quenlar-render drives the built Quenlar.vst3 through JUCE's VST3 hosting. Its output must be
// the very samples that the processor gives when this program drives it in-process, block by
// block as a host would, with the latency taken out the same way.
#include "Parameters.h"
#include "PluginProcessor.h"
#include "render/RendererProcess.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace
{
using render_test::RunResult;
using render_test::ScratchFolder;

// Values in the units the renderer's command line takes: dB for threshold and gain, percent for
// air.
struct Settings
{
    float threshold;
    float gain;
    float air;
};

// A voice-like test signal: a tone with harmonics and vibrato whose level swells over some 50 dB,
// with short loud bursts that reach the limiter. The channels differ, so a mix-up shows.
juce::AudioBuffer<float> voiceLikeSignal(int channels, double rate, double seconds)
{
    // Truncated to whole samples: 1.5 s at 44100 Hz gives 66150.
    const int length = static_cast<int>(rate * seconds);
    juce::AudioBuffer<float> buffer(channels, length);
    // A fixed seed keeps the noise the same on every run.
    juce::Random random(1234);

    for (int ch = 0; ch < channels; ++ch)
    {
        // The two channels get different pitches (220 and 165 Hz), so a swapped or mixed channel
        // would not match sample for sample.
        const double pitch = ch == 0 ? 220.0 : 165.0;
        double phase = 0.0;
        for (int i = 0; i < length; ++i)
        {
            const double t = i / rate;
            // The vibrato is 1 % at 5.5 Hz. The phase is accumulated step by step rather than
            // computed from t, so the changing frequency stays continuous.
            const double vibrato = 1.0 + 0.01 * std::sin(2.0 * juce::MathConstants<double>::pi * 5.5 * t);
            phase += 2.0 * juce::MathConstants<double>::pi * pitch * vibrato / rate;

            double tone = 0.0;
            for (int harmonic = 1; harmonic <= 12; ++harmonic)
                tone += std::sin(harmonic * phase) / harmonic;

            // A raised cosine from -50 dB up to 0 dB and back over the whole signal, with channel
            // 1 shifted by a quarter of it. For example, channel 0 is at -50 dB at t = 0 and at 0
            // dB at t = seconds / 2.
            const double swellDb =
                -50.0 +
                50.0 * (0.5 - 0.5 * std::cos(2.0 * juce::MathConstants<double>::pi * (t / seconds + 0.25 * ch)));
            // A 10 ms burst every 0.4 s, offset by 0.1 s on channel 1. During a burst the level
            // jumps to 0.95 whatever the swell is.
            const bool burst = std::fmod(t + 0.1 * ch, 0.4) < 0.01;
            const double noise = 0.02 * (random.nextDouble() * 2.0 - 1.0);
            const double level = burst ? 0.95 : 0.4 * std::pow(10.0, swellDb / 20.0);
            buffer.setSample(ch, i, static_cast<float>(level * (tone / 2.0 + noise)));
        }
    }
    return buffer;
}

void writeFloatWav(const std::string& path, const juce::AudioBuffer<float>& buffer, double rate)
{
    const juce::File file{path};
    // JUCE's FileOutputStream appends to an existing file, so an old file is deleted first.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    ASSERT_TRUE(stream->openedOk()) << path;

    juce::WavAudioFormat wav;
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wdeprecated-declarations")
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), rate, static_cast<unsigned int>(buffer.getNumChannels()), 32, {}, 0));
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE
    ASSERT_NE(writer, nullptr);
    // Once createWriterFor has succeeded, the writer owns the stream, so the unique_ptr lets go
    // only after the writer check. A failed creation still frees the stream.
    stream.release();
    ASSERT_TRUE(writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples()));
}

juce::AudioBuffer<float> readWav(const std::string& path, double& rate)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(
        wav.createReaderFor(new juce::FileInputStream(juce::File{path}), true));
    // An unreadable file gives an empty buffer and leaves `rate` unchanged; the caller's
    // channel-count assertion then fails.
    if (reader == nullptr)
        return {};
    rate = reader->sampleRate;
    juce::AudioBuffer<float> buffer(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
    reader->read(&buffer, 0, buffer.getNumSamples(), 0, true, true);
    return buffer;
}

// Parameters take normalised 0..1 values, so the value in real units is converted through the
// parameter's own range first.
void setParameter(QuenlarAudioProcessor& processor, const juce::String& id, float value)
{
    auto* parameter = processor.valueTreeState.getParameter(id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

struct InProcessResult
{
    juce::AudioBuffer<float> output;
    int latency = 0;
    double largestReductionDb = 0.0; // from the processor's own gains, read after every block
};

// The processor driven as a host drives it: the input, then as many zeros as the latency, in
// blocks of `blockSize`; the first latency samples of output are dropped.
InProcessResult processInProcess(const juce::AudioBuffer<float>& input, double rate, int blockSize,
                                 const Settings& settings)
{
    QuenlarAudioProcessor processor;
    // One input bus and one output bus, as wide as the input, mono or stereo.
    const auto set = input.getNumChannels() == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(set);
    layout.outputBuses.add(set);
    EXPECT_TRUE(processor.setBusesLayout(layout));

    setParameter(processor, thresholdID, settings.threshold);
    setParameter(processor, gainID, settings.gain);
    setParameter(processor, airID, settings.air);
    // The parameters are set before prepareToPlay, so preparation starts from them.
    processor.prepareToPlay(rate, blockSize);

    InProcessResult result;
    // Latency is read only after preparation; the tool tests expect half a millisecond, 22 samples
    // at 44100 Hz.
    result.latency = processor.getLatencySamples();
    const int length = input.getNumSamples();
    // The latency is added so that the last input samples get flushed out. For example, 66150 + 22
    // = 66172 samples are fed in 130 blocks of 512, the last one holding 124.
    const int total = length + result.latency;
    result.output.setSize(input.getNumChannels(), length);

    juce::AudioBuffer<float> block(input.getNumChannels(), blockSize);
    juce::MidiBuffer midi;
    for (int fed = 0; fed < total; fed += blockSize)
    {
        const int count = juce::jmin(blockSize, total - fed);
        // The last block shrinks to `count` without reallocating, as a host hands over a short
        // final block.
        block.setSize(input.getNumChannels(), count, false, false, true);
        block.clear();
        // This clamps the input still left into 0..count. In the tail blocks it is 0 or part of a
        // block, and the rest stays zero from clear().
        const int fromInput = juce::jlimit(0, count, length - fed);
        for (int ch = 0; ch < input.getNumChannels(); ++ch)
            if (fromInput > 0)
                block.copyFrom(ch, 0, input, ch, fed, fromInput);

        processor.processBlock(block, midi);

        // Reduction is the product of compressor and limiter gains, in dB, taken as the largest
        // over every channel and block. A product of 0.5 gives 6.02 dB. The output gain is not
        // part of it.
        for (const auto& state : processor.getChannelStates())
            result.largestReductionDb =
                juce::jmax(result.largestReductionDb,
                           -20.0 * std::log10(static_cast<double>(state.compressorGain * state.limiterGain)));

        for (int i = 0; i < count; ++i)
        {
            // Sample i of the block fed at `fed` belongs at input position fed + i - latency. The
            // first `latency` samples give negative positions and are dropped.
            const int position = fed + i - result.latency;
            if (position >= 0 && position < length)
                for (int ch = 0; ch < input.getNumChannels(); ++ch)
                    result.output.setSample(ch, position, block.getSample(ch, i));
        }
    }
    processor.releaseResources();
    return result;
}

RunResult render(const std::vector<std::string>& arguments)
{
    // The fixed leading arguments; the caller's arguments follow them.
    std::vector<std::string> all{"--bundle", QUENLAR_TEST_VST3, "--no-progress"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return render_test::runProgram(QUENLAR_RENDER_EXE, all);
}

std::vector<std::string> settingsArguments(const Settings& s)
{
    return {"--threshold", juce::String(s.threshold).toStdString(), "--gain", juce::String(s.gain).toStdString(),
            "--air",       juce::String(s.air).toStdString()};
}

struct MatchCase
{
    double rate;
    int channels;
    int blockSize;
    Settings settings;
};

class HostedMatchesInProcess : public testing::TestWithParam<MatchCase>
{
};

TEST_P(HostedMatchesInProcess, SameSamplesAfterLatencyCompensation)
{
    const auto& c = GetParam();
    const ScratchFolder folder;
    const auto inputPath = folder / "take.wav";
    const auto outputPath = folder / "take.quenlar.wav";

    const auto input = voiceLikeSignal(c.channels, c.rate, 1.5);
    writeFloatWav(inputPath, input, c.rate);

    auto arguments = settingsArguments(c.settings);
    arguments.insert(arguments.end(), {"--block", std::to_string(c.blockSize), inputPath});
    const auto run = render(arguments);
    ASSERT_EQ(run.exitCode, 0) << run.describe();

    double rate = 0.0;
    const auto hosted = readWav(outputPath, rate);
    // The in-process run uses the same buffer that went into the file, so exact equality also
    // shows that the float WAV lost nothing on the way.
    const auto expected = processInProcess(input, c.rate, c.blockSize, c.settings);

    EXPECT_EQ(rate, c.rate);
    ASSERT_EQ(hosted.getNumChannels(), c.channels);
    ASSERT_EQ(hosted.getNumSamples(), input.getNumSamples());
    // The summary's number after "latency" must be the processor's own latency.
    EXPECT_EQ(render_test::numberAfter(run.out, "latency"), expected.latency);

    // The processing must have done something, or the comparison proves little.
    EXPECT_GT(expected.largestReductionDb, 6.0);

    for (int ch = 0; ch < c.channels; ++ch)
    {
        int mismatches = 0;
        int firstMismatch = -1;
        // The comparison is exact, with no tolerance: the hosted run and this one must do the same
        // arithmetic on the same samples.
        for (int i = 0; i < input.getNumSamples(); ++i)
            if (hosted.getSample(ch, i) != expected.output.getSample(ch, i))
            {
                if (firstMismatch < 0)
                    firstMismatch = i;
                ++mismatches;
            }
        EXPECT_EQ(mismatches, 0) << "channel " << ch << ", first at sample " << firstMismatch;
    }
}

// The cases cover both widths, both rates, and blocks of 256, 512 and 1000. At 48000 Hz and 1.5 s,
// the 72000 samples plus 24 of latency leave a last block of 24.
INSTANTIATE_TEST_SUITE_P(RenderMatch, HostedMatchesInProcess,
                         testing::Values(MatchCase{44100.0, 1, 512, {-24.0f, -3.0f, 70.0f}},
                                         MatchCase{44100.0, 2, 512, {-24.0f, -3.0f, 70.0f}},
                                         MatchCase{48000.0, 1, 256, {-12.5f, 0.0f, 100.0f}},
                                         MatchCase{48000.0, 2, 1000, {-36.0f, -6.0f, 35.0f}}),
                         [](const testing::TestParamInfo<MatchCase>& testInfo)
                         {
                             // The rate is cast to int so that the name holds no decimal point,
                             // e.g. "44100MonoBlock512".
                             return std::to_string(static_cast<int>(testInfo.param.rate)) +
                                    (testInfo.param.channels == 1 ? "Mono" : "Stereo") + "Block" +
                                    std::to_string(testInfo.param.blockSize);
                         });

// The renderer cannot see the plug-in's gains; what it measures from levels must still agree with
// what the processor itself applies.
TEST(RenderMatch, ReportedGainReductionAgreesWithTheProcessorsGains)
{
    const struct
    {
        float quietAmplitude;
        float loudAmplitude;
        Settings settings;
    } cases[]{
        {0.1f, 0.5f, {-30.0f, -6.0f, 0.0f}},
        {0.05f, 0.2f, {-20.0f, 0.0f, 0.0f}},
        {0.01f, 0.02f, {0.0f, 0.0f, 0.0f}}, // no reduction at all
    };

    // The third case keeps every level far below a 0 dB threshold, so both sides should report no
    // reduction at all.
    for (const auto& c : cases)
    {
        const ScratchFolder folder;
        const double rate = 48000.0;
        // One second of a 1 kHz tone: the first half at the quiet amplitude, the second at the
        // loud one.
        juce::AudioBuffer<float> input(1, static_cast<int>(rate));
        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            const float amplitude = i < input.getNumSamples() / 2 ? c.quietAmplitude : c.loudAmplitude;
            input.setSample(
                0, i,
                amplitude * static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi * 1000.0 * i / rate)));
        }
        writeFloatWav(folder / "tone.wav", input, rate);

        auto arguments = settingsArguments(c.settings);
        arguments.push_back(folder / "tone.wav");
        const auto run = render(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.describe();

        const double reported = render_test::numberAfter(run.out, "gain reduction   largest");
        const auto expected = processInProcess(input, rate, 512, c.settings);
        // The renderer's figure, measured from levels, must come within 1 dB of the largest
        // reduction the processor's gains show.
        EXPECT_NEAR(reported, expected.largestReductionDb, 1.0) << run.out;
    }
}
} // namespace
