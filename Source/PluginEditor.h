#pragma once

#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// The knob face of the Threshold knob: a black disc with a thin white rim and a white dot that
// travels along a circle inside the rim. Its colours come from the slider (thumb, outline, fill).
class LargeKnobLookAndFeel final : public juce::LookAndFeel_V4
{
public:
    void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;
    juce::Slider::SliderLayout getSliderLayout(juce::Slider& slider) override;
};

// The same face for the Gain and Air knobs, with the dot's circle nearer the rim and a smaller dot.
class SmallKnobLookAndFeel final : public juce::LookAndFeel_V4
{
public:
    void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;
    juce::Slider::SliderLayout getSliderLayout(juce::Slider& slider) override;
};

// The plug-in's window: a fixed 500 by 700 picture with three knobs, each with a value label that
// shows while the pointer is near and accepts a typed value.
class QuenlarAudioProcessorEditor final : public juce::AudioProcessorEditor, public juce::Slider::Listener
{
public:
    // A knob that shows its value label while the pointer is over it or the knob is dragged.
    class HoverableSlider final : public juce::Slider
    {
    public:
        HoverableSlider(QuenlarAudioProcessorEditor* ownerEditor, juce::Label* valueLabel);
        ~HoverableSlider() override = default;

        void mouseEnter(const juce::MouseEvent& event) override;
        void mouseExit(const juce::MouseEvent& event) override;
        void mouseDown(const juce::MouseEvent& event) override;
        void mouseUp(const juce::MouseEvent& event) override;

    private:
        bool isWired() const noexcept { return owner != nullptr && label != nullptr; }

        QuenlarAudioProcessorEditor* owner = nullptr;
        juce::Label* label = nullptr;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(HoverableSlider)
    };

    // A knob's value label: stays up while the pointer is on it or its editor is open, and hands a
    // typed value to its knob.
    class HoverableLabel final : public juce::Label
    {
    public:
        HoverableLabel(QuenlarAudioProcessorEditor* ownerEditor, juce::Slider* valueSlider);
        ~HoverableLabel() override = default;

        void mouseEnter(const juce::MouseEvent& event) override;
        void mouseExit(const juce::MouseEvent& event) override;

    protected:
        void textWasEdited() override;
        void editorShown(juce::TextEditor* textEditor) override;
        void editorAboutToBeHidden(juce::TextEditor* textEditor) override;

    private:
        QuenlarAudioProcessorEditor* owner = nullptr;
        juce::Slider* slider = nullptr;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(HoverableLabel)
    };

    // Catches the pointer over a hidden label's place, so that the label can be revealed and
    // clicked without touching the knob first. Draws nothing.
    class LabelHoverArea final : public juce::Component
    {
    public:
        LabelHoverArea(QuenlarAudioProcessorEditor* ownerEditor, juce::Label* valueLabel) noexcept;
        ~LabelHoverArea() override = default;

        void mouseEnter(const juce::MouseEvent& event) override;
        void mouseExit(const juce::MouseEvent& event) override;

    private:
        bool isWired() const noexcept { return owner != nullptr && label != nullptr; }

        QuenlarAudioProcessorEditor* owner = nullptr;
        juce::Label* label = nullptr;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LabelHoverArea)
    };

    QuenlarAudioProcessorEditor(QuenlarAudioProcessor& owner, juce::AudioProcessorValueTreeState& state);
    ~QuenlarAudioProcessorEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void sliderValueChanged(juce::Slider* slider) override;

    // Rewrites the value labels that are visible or whose knob is under the pointer or held.
    void updateLabelText();

    // The text a value label shows for a knob value: two decimals and the unit, never "-0.00".
    static juce::String formatValueText(double value, const juce::String& unit);

    // Draws the skin encoded in `data` stretched over `area`; draws nothing when it does not decode.
    static void paintSkin(juce::Graphics& g, juce::Rectangle<float> area, const void* data, int size);

private:
    using Attachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    void setUpTrio(HoverableSlider& knob, std::unique_ptr<Attachment>& attachment, const juce::String& parameterID,
                   juce::LookAndFeel& knobLookAndFeel, const juce::String& unit, HoverableLabel& label,
                   const juce::String& displayName, LabelHoverArea& labelArea);

    HoverableSlider thresholdSlider;
    HoverableSlider gainSlider;
    HoverableSlider airSlider;
    std::unique_ptr<Attachment> thresholdAttachment;
    std::unique_ptr<Attachment> gainAttachment;
    std::unique_ptr<Attachment> airAttachment;
    HoverableLabel thresholdLabel;
    HoverableLabel gainLabel;
    HoverableLabel airLabel;
    LabelHoverArea thresholdLabelArea;
    LabelHoverArea gainLabelArea;
    LabelHoverArea airLabelArea;
    LargeKnobLookAndFeel largeKnobLookAndFeel;
    SmallKnobLookAndFeel smallKnobLookAndFeel;
    juce::AudioProcessorValueTreeState& valueTreeState;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(QuenlarAudioProcessorEditor)
};
