#include "PluginEditor.h"

QuenlarAudioProcessorEditor::QuenlarAudioProcessorEditor(QuenlarAudioProcessor& owner,
                                                         juce::AudioProcessorValueTreeState& state) :
    juce::AudioProcessorEditor(owner),
    valueTreeState(state)
{
    setSize(500, 700);
}

QuenlarAudioProcessorEditor::~QuenlarAudioProcessorEditor() = default;

void QuenlarAudioProcessorEditor::paint(juce::Graphics& /*g*/) {}

void QuenlarAudioProcessorEditor::resized() {}

void QuenlarAudioProcessorEditor::sliderValueChanged(juce::Slider* /*slider*/) {}
