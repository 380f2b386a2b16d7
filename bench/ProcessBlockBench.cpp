// processBlock cost in nanoseconds per sample per channel, in steady state.
//
//   build/release/bench/quenlar_bench_process [--benchmark_repetitions=5]
#include "Parameters.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
enum class Material
{
    belowThreshold,
    compressedHard
};

void setParameter(QuenlarAudioProcessor& processor, const juce::String& id, float value)
{
    auto* parameter = processor.valueTreeState.getParameter(id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

// A 220 Hz tone with a little of its octave; loud and hard against the threshold, or far below.
juce::AudioBuffer<float> makeSignal(int channels, double rate, int length, Material material)
{
    const float amplitude = material == Material::compressedHard ? 0.8f : 0.003f;
    juce::AudioBuffer<float> signal(channels, length);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < length; ++i)
        {
            const double t = double(i) / rate;
            signal.setSample(ch, i,
                             amplitude * float(0.8 * std::sin(2.0 * juce::MathConstants<double>::pi * 220.0 * t) +
                                               0.2 * std::sin(2.0 * juce::MathConstants<double>::pi * 440.0 * t + ch)));
        }
    return signal;
}

void processBlock(benchmark::State& state)
{
    const int channels = int(state.range(0));
    const double rate = double(state.range(1));
    const int blockSize = int(state.range(2));
    const auto material = static_cast<Material>(state.range(3));

    QuenlarAudioProcessor processor;
    const auto set = juce::AudioChannelSet::canonicalChannelSet(channels);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(set);
    layout.outputBuses.add(set);
    processor.setBusesLayout(layout);
    processor.prepareToPlay(rate, blockSize);
    setParameter(processor, thresholdID, material == Material::compressedHard ? -30.0f : -6.0f);
    setParameter(processor, airID, 50.0f);

    const int blocksInSource = 64;
    const auto source = makeSignal(channels, rate, blockSize * blocksInSource, material);
    juce::AudioBuffer<float> buffer(channels, blockSize);
    juce::MidiBuffer midi;
    int block = 0;

    for (auto _ : state)
    {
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
                               " kHz " + (material == Material::compressedHard ? "compressed hard" : "below threshold");
    state.SetLabel(label.toStdString());
}

BENCHMARK(processBlock)
    ->ArgNames({"channels", "rate", "block", "material"})
    ->ArgsProduct({{1, 2}, {44100, 96000}, {512}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
