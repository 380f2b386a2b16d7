// State save and restore and parameter changes on other threads while an audio thread
// processes. Run under ThreadSanitizer by the concurrency preset; a plain run checks that the
// audio stays clean and the state stays whole.
#include "support/ProcessorRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
using namespace signals;
using testing_support::ProcessorRig;

// Three threads share one processor: the audio thread processes blocks until `stop` is set, while
// the state thread and the parameters thread change the processor from outside at the same time.
TEST(Concurrency, StateAndParametersChangeWhileAudioRuns)
{
    // The rig has two channels and 256-sample blocks, which matches the buffer the audio thread
    // builds.
    ProcessorRig rig{48000.0, 2, 256};
    auto& processor = rig.processor;
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    // This flag only ever goes from true to false, so a single non-finite sample in any block
    // fails the test.
    std::atomic<bool> audioClean{true};

    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(2, 256);
            juce::MidiBuffer midi;
            const auto source = noise(256, 0.9f);
            while (!stop.load())
            {
                // The buffer is refilled on every pass because processBlock writes its output over
                // the input in place.
                for (int ch = 0; ch < 2; ++ch)
                    buffer.copyFrom(ch, 0, source.data(), 256);
                processor.processBlock(buffer, midi);
                for (int ch = 0; ch < 2; ++ch)
                    if (!allFinite(Signal(buffer.getReadPointer(ch), buffer.getReadPointer(ch) + 256)))
                        audioClean = false;
                ++blocks;
            }
        });

    juce::MemoryBlock saved;
    // The state is captured before the other threads start. The state thread then swaps between
    // this first state and whatever state is current.
    processor.getStateInformation(saved);

    std::thread state(
        [&]
        {
            for (int i = 0; i < 300; ++i)
            {
                juce::MemoryBlock block;
                // Each round reads the current state, restores the first one, and then puts back
                // the one just read. This keeps values that the parameters thread set while the
                // audio runs.
                processor.getStateInformation(block);
                processor.setStateInformation(saved.getData(), int(saved.getSize()));
                processor.setStateInformation(block.getData(), int(block.getSize()));
            }
        });

    std::thread parameters(
        [&]
        {
            for (int i = 0; i < 3000; ++i)
            {
                for (auto* parameter : processor.getParameters())
                    parameter->setValueNotifyingHost(float(i % 101) / 100.0f);
            }
        });

    state.join();
    parameters.join();
    // The audio thread is made to run at least 50 blocks before it stops, even if the other two
    // threads finished first.
    while (blocks.load() < 50)
        std::this_thread::yield();
    stop = true;
    audio.join();

    EXPECT_TRUE(audioClean.load());

    // Whatever interleaving happened, the state is whole and every value within its range.
    juce::MemoryBlock finalState;
    processor.getStateInformation(finalState);
    // A second processor loads the final state, so the check covers what a fresh instance reads
    // back.
    ProcessorRig other{48000.0, 2};
    other.processor.setStateInformation(finalState.getData(), int(finalState.getSize()));
    for (const auto* id : {"threshold", "gain", "air"})
    {
        auto* parameter = other.processor.valueTreeState.getParameter(id);
        const float value = other.processor.valueTreeState.getRawParameterValue(id)->load();
        EXPECT_GE(value, parameter->getNormalisableRange().start) << id;
        EXPECT_LE(value, parameter->getNormalisableRange().end) << id;
    }
}
} // namespace
