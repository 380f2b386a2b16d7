// processBlock cost in nanoseconds per sample per channel, in steady state, the processor linked
// in. Every combination of channels (mono, stereo), rate (44.1, 96 kHz), block length (64, 512,
// 4096) and material:
//
//   below   a quiet voice-like tone that never reaches the threshold
//   light   the same tone a little above the threshold (a few dB of gain reduction)
//   hard    the tone loud against a low threshold (some 20 dB of reduction), the limiter busy
//   air     hard, with the Air control moving every block (the shelf rebuilt each time)
//   speech  a spoken recording (alsa-utils' channel names, looped), threshold -18 dB: some 7 dB
//           taken off, as in quenlar-compare
//
//   build/release/bench/quenlar_bench_process [--benchmark_repetitions=5]
//       [--benchmark_filter=stereo] [--benchmark_report_aggregates_only=true]
#include "Parameters.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace
{
enum class Material
{
    below,
    light,
    hard,
    airMoving,
    speech
};

constexpr const char* materialNames[]{"below", "light", "hard", "air", "speech"};

struct MaterialSettings
{
    float peak;        // peak level of the tone
    float thresholdDb; // threshold it meets
};

MaterialSettings settingsFor(Material material)
{
    switch (material)
    {
    case Material::below:
        return {0.01f, -6.0f};
    case Material::light:
        return {0.35f, -12.0f};
    case Material::hard:
    case Material::airMoving:
        return {0.8f, -30.0f};
    case Material::speech:
        return {1.0f, -18.0f};
    }
    return {};
}

void setParameter(QuenlarAudioProcessor& processor, const juce::String& id, float value)
{
    auto* parameter = processor.valueTreeState.getParameter(id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

// A voice-like tone: a 180 Hz fundamental with vibrato and falling harmonics, its level swelling
// by 12 dB twice a second; the channels differ in pitch.
juce::AudioBuffer<float> makeSignal(int channels, double rate, int length, float peak)
{
    juce::AudioBuffer<float> signal(channels, length);
    for (int ch = 0; ch < channels; ++ch)
    {
        double phase = 0.0;
        for (int i = 0; i < length; ++i)
        {
            const double t = double(i) / rate;
            phase += juce::MathConstants<double>::twoPi * (180.0 + 30.0 * ch) *
                     (1.0 + 0.01 * std::sin(juce::MathConstants<double>::twoPi * 5.0 * t)) / rate;
            double tone = 0.0;
            for (int harmonic = 1; harmonic <= 10; ++harmonic)
                tone += std::sin(harmonic * phase) / (harmonic * harmonic);
            const double swell =
                std::pow(10.0, (-6.0 - 6.0 * std::cos(juce::MathConstants<double>::twoPi * 2.0 * t)) / 20.0);
            signal.setSample(ch, i, static_cast<float>(peak * swell * tone * 2.0 / 1.6));
        }
    }
    return signal;
}

// The spoken channel names of alsa-utils (48 kHz mono) one after another with short pauses; the
// right channel runs three seconds later and 2 dB quieter. Empty when they are not installed.
juce::AudioBuffer<float> makeSpeech(int channels, int length)
{
    std::vector<float> voice;
    auto files = juce::File{"/usr/share/sounds/alsa"}.findChildFiles(juce::File::findFiles, false, "*.wav");
    files.sort();
    for (const auto& file : files)
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(new juce::FileInputStream(file), true));
        if (reader == nullptr || file.getFileName() == "Noise.wav")
            continue;
        juce::AudioBuffer<float> speech(1, static_cast<int>(reader->lengthInSamples));
        reader->read(&speech, 0, speech.getNumSamples(), 0, true, false);
        voice.insert(voice.end(), speech.getReadPointer(0), speech.getReadPointer(0) + speech.getNumSamples());
        voice.insert(voice.end(), 14400, 0.0f);
    }

    juce::AudioBuffer<float> signal(channels, length);
    signal.clear();
    for (int ch = 0; ch < channels && !voice.empty(); ++ch)
        for (int i = 0; i < length; ++i)
            signal.setSample(ch, i,
                             (ch == 0 ? 1.0f : 0.794f) * voice[(size_t(i) + size_t(ch) * 144000) % voice.size()]);
    return signal;
}

void processBlock(benchmark::State& state)
{
    const int channels = int(state.range(0));
    const double rate = double(state.range(1));
    const int blockSize = int(state.range(2));
    const auto material = static_cast<Material>(state.range(3));
    const auto settings = settingsFor(material);

    QuenlarAudioProcessor processor;
    const auto set = juce::AudioChannelSet::canonicalChannelSet(channels);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(set);
    layout.outputBuses.add(set);
    processor.setBusesLayout(layout);
    processor.prepareToPlay(rate, blockSize);
    setParameter(processor, thresholdID, settings.thresholdDb);
    setParameter(processor, airID, 50.0f);

    // About a second of material (the whole recording for speech), looped.
    const int blocksInSource = juce::jmax(1, int(rate * (material == Material::speech ? 14.0 : 1.0)) / blockSize);
    const auto source = material == Material::speech
                            ? makeSpeech(channels, blockSize * blocksInSource)
                            : makeSignal(channels, rate, blockSize * blocksInSource, settings.peak);
    juce::AudioBuffer<float> buffer(channels, blockSize);
    juce::MidiBuffer midi;
    int block = 0;

    for (auto _ : state)
    {
        if (material == Material::airMoving)
        {
            state.PauseTiming();
            setParameter(processor, airID, block % 2 == 0 ? 20.0f : 80.0f);
            state.ResumeTiming();
        }
        for (int ch = 0; ch < channels; ++ch)
            buffer.copyFrom(ch, 0, source, ch, (block % blocksInSource) * blockSize, blockSize);
        processor.processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
        ++block;
    }

    const double items = double(state.iterations()) * blockSize * channels;
    state.counters["ns_per_sample_ch"] =
        benchmark::Counter(items * 1.0e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    const juce::String label = juce::String(channels == 1 ? "mono " : "stereo ") + juce::String(rate / 1000.0, 1) +
                               " kHz " + juce::String(blockSize) + " " + materialNames[int(material)];
    state.SetLabel(label.toStdString());
}

BENCHMARK(processBlock)
    ->ArgNames({"channels", "rate", "block", "material"})
    ->ArgsProduct({{1, 2}, {44100, 96000}, {64, 512, 4096}, {0, 1, 2, 3, 4}})
    ->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
