// What an editor is right after the host opens it: its parts, their settings and places, the
// fixed window, and the same start for every editor of a processor.
#include "EditorHarness.h"
#include "Parameters.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace
{
using namespace editor_testing;

// The knob, label and area of one parameter, as plain components.
std::vector<std::pair<std::string, juce::Component*>> allParts(const EditorParts& parts)
{
    std::vector<std::pair<std::string, juce::Component*>> result;

    // Each name yields three entries, so the result holds nine, in threshold, gain, air order; the
    // names must match expectedLayout's keys, whose at() throws on any mismatch.
    for (const auto& [name, trio] :
         {std::pair{"threshold", parts.threshold}, std::pair{"gain", parts.gain}, std::pair{"air", parts.air}})
    {
        result.emplace_back(std::string(name) + " knob", trio.knob);
        result.emplace_back(std::string(name) + " label", trio.label);
        result.emplace_back(std::string(name) + " label area", trio.area);
    }

    return result;
}

// Bounds are editor coordinates as x, y, width, height; each label shares its area's bounds and
// ends ten pixels above its knob, e.g. threshold label 378 + 20 = 398, knob top 408.
std::map<std::string, juce::Rectangle<int>> expectedLayout()
{
    return {
        {"threshold knob", {181, 408, 138, 138}},
        {"threshold label", {181, 378, 138, 20}},
        {"threshold label area", {181, 378, 138, 20}},
        {"gain knob", {70, 483, 63, 63}},
        {"gain label", {70, 453, 63, 20}},
        {"gain label area", {70, 453, 63, 20}},
        {"air knob", {367, 483, 63, 63}},
        {"air label", {367, 453, 63, 20}},
        {"air label area", {367, 453, 63, 20}},
    };
}

void expectLayout(const EditorParts& parts)
{
    const auto expected = expectedLayout();

    // Each mismatch is tagged with the part's name, so a failure says which of the nine moved.
    for (const auto& [name, component] : allParts(parts))
        EXPECT_EQ(component->getBounds(), expected.at(name)) << name;
}

void expectFreshState(const EditorOnProcessor& fixture)
{
    // Values are read through the fixture, so the same check holds after parameters were changed
    // before a reopen.
    const auto& parts = fixture.parts();

    for (const auto& [trio, parameterID, displayName] :
         {std::tuple{parts.threshold, thresholdID, thresholdName}, std::tuple{parts.gain, gainID, gainName},
          std::tuple{parts.air, airID, airName}})
    {
        // A fresh editor hides every label but keeps its area and knob visible.
        EXPECT_FALSE(trio.label->isVisible()) << displayName;
        EXPECT_EQ(trio.label->getText(), displayName);
        EXPECT_FALSE(trio.label->isBeingEdited()) << displayName;
        EXPECT_TRUE(trio.area->isVisible()) << displayName;
        EXPECT_TRUE(trio.knob->isVisible()) << displayName;
        // The processor's raw value is a float, widened here before the exact double comparison
        // with the knob.
        EXPECT_DOUBLE_EQ(trio.knob->getValue(), static_cast<double>(fixture.parameterValue(parameterID)))
            << displayName;
    }
}

TEST(EditorConstruction, TheProcessorMakesTheQuenlarEditor)
{
    QuenlarAudioProcessor processor;
    ASSERT_TRUE(processor.hasEditor());

    // The processor is declared first, so this editor is deleted before it at the end of the test.
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditorIfNeeded());
    EXPECT_NE(dynamic_cast<QuenlarAudioProcessorEditor*>(editor.get()), nullptr);
    EXPECT_EQ(&editor->processor, &processor);
}

TEST(EditorConstruction, ChildrenAreEachKnobItsHiddenLabelAndItsLabelAreaInOrder)
{
    EditorOnProcessor fixture; // reading the parts checks the kinds and the order
    const auto& children = fixture.editor().getChildren();
    // Nine children: knob, label and area for each of the three parameters.
    ASSERT_EQ(children.size(), 9);

    const auto& parts = fixture.parts();
    // A higher child index is further in front, so the area lies over its hidden label.
    for (const auto* trio : {&parts.threshold, &parts.gain, &parts.air})
        EXPECT_GT(fixture.editor().getIndexOfChildComponent(trio->area),
                  fixture.editor().getIndexOfChildComponent(trio->label))
            << "a label area lies above its label until the label is shown";
}

TEST(EditorConstruction, OpensWithHiddenLabelsNamedAfterTheParametersAndKnobsAtTheirValues)
{
    EditorOnProcessor fixture;
    expectFreshState(fixture);
}

TEST(EditorConstruction, KnobsShowTheParameterValuesTheyFindWhenOpened)
{
    EditorOnProcessor fixture;
    // Plain values are set before reopening, so the new editor must read them rather than keep
    // defaults; the 1e-5 tolerance covers the float round trip through the normalised value.
    fixture.setParameterFromHost(thresholdID, -18.0f);
    fixture.setParameterFromHost(gainID, -12.3f);
    fixture.setParameterFromHost(airID, 45.0f);
    fixture.reopen();

    expectFreshState(fixture);
    EXPECT_NEAR(fixture.parts().threshold.knob->getValue(), -18.0, 1.0e-5);
    EXPECT_NEAR(fixture.parts().gain.knob->getValue(), -12.3, 1.0e-5);
    EXPECT_NEAR(fixture.parts().air.knob->getValue(), 45.0, 1.0e-5);
}

TEST(EditorConstruction, LayoutPutsEveryPartInItsFixedPlace)
{
    EditorOnProcessor fixture;
    expectLayout(fixture.parts());
}

TEST(EditorConstruction, LayoutCentresTheLargeKnobAndMirrorsTheSmallOnes)
{
    EditorOnProcessor fixture;
    const auto& parts = fixture.parts();

    // Threshold at x 181, width 138, has centre 181 + 69 = 250, the middle of the 500-wide window;
    // air ends at 367 + 63 = 430, and 500 - 430 = 70 is gain's left edge.
    EXPECT_EQ(parts.threshold.knob->getBounds().getCentreX(), 250);
    EXPECT_EQ(parts.gain.knob->getX(), 500 - parts.air.knob->getRight());

    for (const auto* trio : {&parts.threshold, &parts.gain, &parts.air})
    {
        // 546 is 408 + 138 for threshold and 483 + 63 for the small knobs.
        EXPECT_EQ(trio->knob->getBottom(), 546);
        EXPECT_EQ(trio->label->getBottom(), trio->knob->getY() - 10);

        // Each area is tested against all three knobs, so no area overlaps any knob.
        for (const auto* knob : {parts.threshold.knob, parts.gain.knob, parts.air.knob})
            EXPECT_FALSE(trio->area->getBounds().intersects(knob->getBounds()));
    }
}

TEST(EditorConstruction, WindowIsFixedAt500By700AndIgnoresOtherSizes)
{
    EditorOnProcessor fixture;
    auto& editor = fixture.editor();

    EXPECT_EQ(editor.getWidth(), 500);
    EXPECT_EQ(editor.getHeight(), 700);
    EXPECT_FALSE(editor.isResizable());

    // Larger, smaller and one-pixel-off sizes; after each the layout must stay where it was.
    for (const auto& size : {juce::Point<int>{800, 1000}, juce::Point<int>{250, 350}, juce::Point<int>{500, 701}})
    {
        editor.setSize(size.x, size.y);
        expectLayout(fixture.parts());
    }
}

TEST(EditorConstruction, KnobsAreVerticalDragRotariesWithoutTextBox)
{
    EditorOnProcessor fixture;
    const auto& parts = fixture.parts();

    for (const auto& [knob, suffix] :
         {std::pair{parts.threshold.knob, " dB"}, std::pair{parts.gain.knob, " dB"}, std::pair{parts.air.knob, " %"}})
    {
        // The suffix is the only tag available here, so threshold and gain failures share " dB" in
        // the trace.
        SCOPED_TRACE(suffix);
        EXPECT_EQ(knob->getSliderStyle(), juce::Slider::RotaryVerticalDrag);
        EXPECT_EQ(knob->getTextBoxPosition(), juce::Slider::NoTextBox);
        // The text box is never shown, yet it stays configured as editable with an 80 by 20 size.
        EXPECT_TRUE(knob->isTextBoxEditable());
        EXPECT_EQ(knob->getTextBoxWidth(), 80);
        EXPECT_EQ(knob->getTextBoxHeight(), 20);
        EXPECT_EQ(knob->getTextValueSuffix(), suffix);
        EXPECT_EQ(knob->findColour(juce::Slider::textBoxOutlineColourId), juce::Colours::transparentWhite);
        EXPECT_EQ(knob->getMouseDragSensitivity(), 250);
        EXPECT_FALSE(knob->getVelocityBasedMode());
        EXPECT_TRUE(knob->isScrollWheelEnabled());
        EXPECT_EQ(knob->getCurrentPopupDisplay(), nullptr);
        // With NoTextBox the slider holds no child text editor.
        EXPECT_EQ(knob->getNumChildComponents(), 0) << "no text box of its own";

        const auto rotary = knob->getRotaryParameters();
        // The arc runs from 1.2 pi to 2.8 pi, a sweep of 1.6 pi, and stopAtEnd keeps a drag from
        // wrapping past either end.
        EXPECT_FLOAT_EQ(rotary.startAngleRadians, 1.2f * juce::MathConstants<float>::pi);
        EXPECT_FLOAT_EQ(rotary.endAngleRadians, 2.8f * juce::MathConstants<float>::pi);
        EXPECT_TRUE(rotary.stopAtEnd);
    }
}

TEST(EditorConstruction, ThresholdHasTheLargeStyleAndGainAndAirShareTheSmallOne)
{
    EditorOnProcessor fixture;
    const auto& parts = fixture.parts();

    EXPECT_NE(dynamic_cast<LargeKnobLookAndFeel*>(&parts.threshold.knob->getLookAndFeel()), nullptr);
    EXPECT_NE(dynamic_cast<SmallKnobLookAndFeel*>(&parts.gain.knob->getLookAndFeel()), nullptr);
    EXPECT_EQ(&parts.gain.knob->getLookAndFeel(), &parts.air.knob->getLookAndFeel());

    // Air is left out because it shares gain's look-and-feel object, checked just above.
    for (auto* knob : {parts.threshold.knob, parts.gain.knob})
    {
        auto& lookAndFeel = knob->getLookAndFeel();
        EXPECT_EQ(lookAndFeel.findColour(juce::Slider::thumbColourId), juce::Colours::white);
        EXPECT_EQ(lookAndFeel.findColour(juce::Slider::rotarySliderOutlineColourId), juce::Colours::transparentWhite);
        EXPECT_EQ(lookAndFeel.findColour(juce::Slider::rotarySliderFillColourId), juce::Colours::transparentWhite);
        // The knob sets no colour itself, so the white thumb found above must come from the
        // look-and-feel.
        EXPECT_FALSE(knob->isColourSpecified(juce::Slider::thumbColourId)) << "the colours come from the style";
    }
}

TEST(EditorConstruction, LabelsAreCentredEditableWhiteOnTranslucentBlack)
{
    EditorOnProcessor fixture;
    const auto& parts = fixture.parts();

    for (auto* label : {parts.threshold.label, parts.gain.label, parts.air.label})
    {
        SCOPED_TRACE(label->getText().toStdString());
        EXPECT_TRUE(label->getName().isEmpty());
        EXPECT_EQ(label->getJustificationType(), juce::Justification::centred);
        EXPECT_TRUE(label->isEditableOnSingleClick());
        EXPECT_TRUE(label->isEditableOnDoubleClick());
        // Losing focus keeps what was typed instead of throwing it away.
        EXPECT_FALSE(label->doesLossOfFocusDiscardChanges());
        EXPECT_EQ(label->findColour(juce::Label::backgroundColourId).getARGB(), 0xB2000000u);
        EXPECT_EQ(label->findColour(juce::Label::textColourId), juce::Colours::white);
    }
}

TEST(EditorConstruction, LabelAreasAreInvisibleCatchersOfThePointer)
{
    EditorOnProcessor fixture;
    const auto& parts = fixture.parts();

    for (auto* area : {parts.threshold.area, parts.gain.area, parts.air.area})
    {
        bool catchesClicks = false;
        bool catchesChildClicks = false;
        // Only the first flag is checked; whether the area intercepts clicks for its children is
        // left open.
        area->getInterceptsMouseClicks(catchesClicks, catchesChildClicks);
        EXPECT_TRUE(catchesClicks);

        // Rendered with children into a cleared image, so any painted pixel would show non-zero
        // alpha; ASSERT stops at the first one instead of reporting every pixel.
        const auto image = renderComponent(*area, true);
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                ASSERT_EQ(image.getPixelAt(x, y).getAlpha(), 0) << "a label area draws nothing";
    }
}

TEST(EditorConstruction, EveryNewEditorStartsTheSameWhateverTheLastOneShowed)
{
    EditorOnProcessor fixture;
    // Set once from the host; each round shows the gain label, refreshes its text, then checks
    // that the reopened editor has hidden it again.
    fixture.setParameterFromHost(gainID, -6.0f);

    for (int round = 0; round < 3; ++round)
    {
        auto& label = *fixture.parts().gain.label;
        label.setVisible(true);
        fixture.editor().updateLabelText();
        // -6 is formatted with two decimals and the dB suffix.
        EXPECT_EQ(label.getText(), "-6.00 dB");

        fixture.reopen();
        expectFreshState(fixture);
    }
}

TEST(EditorConstruction, ClosingTheEditorLeavesTheProcessorWithoutOne)
{
    QuenlarAudioProcessor processor;
    {
        // The editor is deleted at the end of this scope, after which the processor must report no
        // active editor.
        std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditorIfNeeded());
        EXPECT_EQ(processor.getActiveEditor(), editor.get());
    }
    EXPECT_EQ(processor.getActiveEditor(), nullptr);
}
} // namespace
