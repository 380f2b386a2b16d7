// Start-up costs of the processor linked in: constructing and preparing an instance, the heap
// one prepared instance takes, and the time from createEditor to the editor's first frame.
//
//   build/release/bench/quenlar_bench_startup [--instances N]
#include "Parameters.h"
#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <malloc.h>
#include <memory>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

long heapBytesInUse()
{
    const auto info = mallinfo2();
    return static_cast<long>(info.uordblks + info.hblkhd);
}

std::unique_ptr<QuenlarAudioProcessor> makePrepared()
{
    auto processor = std::make_unique<QuenlarAudioProcessor>();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(juce::AudioChannelSet::stereo());
    layout.outputBuses.add(juce::AudioChannelSet::stereo());
    processor->setBusesLayout(layout);
    processor->prepareToPlay(48000.0, 512);
    return processor;
}

// Milliseconds from createEditor to the editor's first frame: the editor painted whole, with
// its children, through the same paint calls a window's repaint makes (JUCE's Linux windows
// are painted into such an image, which is then put on the screen).
double timeToFirstFrame(QuenlarAudioProcessor& processor)
{
    const auto start = Clock::now();
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditor());
    const auto frame = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
    const double elapsed = millisecondsSince(start);
    processor.editorBeingDeleted(editor.get());
    return frame.isValid() ? elapsed : -1.0;
}
} // namespace

int main(int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    int instances = 40;
    for (int i = 1; i + 1 < argc; ++i)
        if (juce::String{argv[i]} == "--instances")
            instances = juce::jmax(1, juce::String{argv[++i]}.getIntValue());

    // Construction and preparation.
    std::vector<double> construct, prepare;
    double firstConstruction = 0.0;
    for (int i = 0; i < 41; ++i)
    {
        const auto start = Clock::now();
        QuenlarAudioProcessor processor;
        const double constructed = millisecondsSince(start);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(juce::AudioChannelSet::stereo());
        layout.outputBuses.add(juce::AudioChannelSet::stereo());
        processor.setBusesLayout(layout);
        const auto prepareStart = Clock::now();
        processor.prepareToPlay(48000.0, 512);
        if (i == 0)
            firstConstruction = constructed;
        if (i > 0)
        {
            construct.push_back(constructed);
            prepare.push_back(millisecondsSince(prepareStart));
        }
    }
    std::cout << "first construction in the process: " << juce::String(firstConstruction, 3) << " ms\n";
    std::cout << "construct: median " << juce::String(median(construct), 3)
              << " ms; prepareToPlay (48 kHz stereo): median " << juce::String(median(prepare), 3) << " ms\n";

    // Heap per prepared instance.
    std::vector<std::unique_ptr<QuenlarAudioProcessor>> kept;
    const long before = heapBytesInUse();
    for (int i = 0; i < instances; ++i)
        kept.push_back(makePrepared());
    const long after = heapBytesInUse();
    std::cout << "heap per prepared instance: " << juce::String(double(after - before) / instances / 1024.0, 1)
              << " KiB (" << instances << " instances)\n";
    kept.clear();

    // The editor's first frame.
    auto processor = makePrepared();
    std::vector<double> frames;
    const double first = timeToFirstFrame(*processor);
    for (int i = 0; i < 20; ++i)
        frames.push_back(timeToFirstFrame(*processor));
    std::cout << "createEditor to first painted frame: first " << juce::String(first, 2) << " ms, then median "
              << juce::String(median(frames), 2) << " ms, at most "
              << juce::String(*std::max_element(frames.begin(), frames.end()), 2) << " ms\n";

    // As the first time in a process, but for fonts and the like: the picture decoded afresh.
    std::vector<double> coldFrames;
    for (int i = 0; i < 9; ++i)
    {
        juce::ImageCache::releaseUnusedImages();
        coldFrames.push_back(timeToFirstFrame(*processor));
    }
    std::cout << "  with the picture decoded afresh: median " << juce::String(median(coldFrames), 2) << " ms, at most "
              << juce::String(*std::max_element(coldFrames.begin(), coldFrames.end()), 2) << " ms\n";
    return 0;
}
