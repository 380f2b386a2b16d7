#pragma once

#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The plug-in's window: a fixed 500 by 700 picture with three knobs.
class QuenlarAudioProcessorEditor final : public juce::AudioProcessorEditor, public juce::Slider::Listener
{
public:
    QuenlarAudioProcessorEditor(QuenlarAudioProcessor& owner, juce::AudioProcessorValueTreeState& state);
    ~QuenlarAudioProcessorEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void sliderValueChanged(juce::Slider* slider) override;

private:
    juce::AudioProcessorValueTreeState& valueTreeState;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(QuenlarAudioProcessorEditor)
};
