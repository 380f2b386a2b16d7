// A host opens and closes the plug-in's window whenever the user asks, while audio and
// automation keep running on the audio thread.
#include "EditorHarness.h"
#include "Parameters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace
{
using namespace editor_testing;

TEST(EditorLifetime, OpenedAndClosedAHundredTimesWhileAudioAndAutomationRun)
{
    EditorWindow fixture;
    auto& processor = fixture.processor;
    processor.prepareToPlay(48000.0, 256);

    std::atomic<bool> stop{false};
    std::atomic<bool> audioClean{true};
    std::atomic<int> blocks{0};

    // The host's audio thread: blocks of audio, and automation of all three parameters as hosts
    // deliver it with the audio callbacks.
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(2, 256);
            juce::MidiBuffer midi;
            juce::Random random{42};
            while (!stop.load())
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 256; ++i)
                        buffer.setSample(ch, i, 0.8f * (2.0f * random.nextFloat() - 1.0f));

                auto& parameters = processor.getParameters();
                parameters[blocks % 3]->setValueNotifyingHost(random.nextFloat());
                processor.processBlock(buffer, midi);

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 256; ++i)
                        if (!std::isfinite(buffer.getSample(ch, i)))
                            audioClean = false;
                ++blocks;
            }
        });

    for (int round = 0; round < 100; ++round)
    {
        fixture.reopen();
        testing_support::pumpMessages(3);

        auto& editor = fixture.editor();
        ASSERT_EQ(editor.getWidth(), 500) << round;
        ASSERT_EQ(editor.getHeight(), 700) << round;
        EXPECT_FALSE(fixture.parts().threshold.label->isVisible()) << round;
    }

    stop = true;
    audio.join();
    EXPECT_TRUE(audioClean.load());
    EXPECT_GT(blocks.load(), 100);

    // Once the automation stops, the last editor's knobs settle on the values it left.
    const std::pair<juce::String, juce::Slider*> knobs[]{{thresholdID, fixture.parts().threshold.knob},
                                                         {gainID, fixture.parts().gain.knob},
                                                         {airID, fixture.parts().air.knob}};
    for (const auto& knob : knobs)
        EXPECT_TRUE(testing_support::pumpUntil(
            [&] { return std::abs(knob.second->getValue() - double(fixture.parameterValue(knob.first))) < 0.01; }))
            << knob.first;
}
} // namespace
