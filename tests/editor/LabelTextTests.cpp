// The text of the value labels: two decimals and the unit, zero without a sign; and what screen
// readers get from the knobs and labels.
#include "EditorHarness.h"
#include "Parameters.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <string>
#include <vector>

namespace
{
using namespace editor_testing;

// Uses the harness's LabelCase: knob, parameter, value and expected text.
class ShownLabel : public testing::TestWithParam<LabelCase>
{
};

TEST_P(ShownLabel, ReadsTheKnobValueWithTwoDecimalsAndTheUnit)
{
    const auto& param = GetParam();
    EditorOnProcessor fixture;
    const auto& trio = fixture.parts().*(param.trio);
    // Made visible because the label's text is refreshed only while it is shown.
    trio.label->setVisible(true);

    // From the other end of the range first, so that the knob really changes.
    const auto range = fixture.parameter(*param.parameterID).getNormalisableRange();
    fixture.setParameterFromHost(*param.parameterID,
                                 juce::approximatelyEqual(param.value, range.start) ? range.end : range.start);
    fixture.setParameterFromHost(*param.parameterID, param.value);
    EXPECT_EQ(trio.label->getText(), param.text);
}

// −0.004 is below half a step and must show as zero without a minus sign.
const std::vector<LabelCase> shownCases{
    {"ThresholdZero", &EditorParts::threshold, &thresholdID, 0.0f, "0.00 dB"},
    {"ThresholdMinus18", &EditorParts::threshold, &thresholdID, -18.0f, "-18.00 dB"},
    {"ThresholdMinus12_3", &EditorParts::threshold, &thresholdID, -12.3f, "-12.30 dB"},
    {"ThresholdBottom", &EditorParts::threshold, &thresholdID, -36.0f, "-36.00 dB"},
    {"ThresholdBelowHalfAStep", &EditorParts::threshold, &thresholdID, -0.004f, "0.00 dB"},
    {"GainOneStepDown", &EditorParts::gain, &gainID, -0.01f, "-0.01 dB"},
    {"GainMinus12_3", &EditorParts::gain, &gainID, -12.3f, "-12.30 dB"},
    {"AirZero", &EditorParts::air, &airID, 0.0f, "0.00 %"},
    {"Air45", &EditorParts::air, &airID, 45.0f, "45.00 %"},
    {"AirTop", &EditorParts::air, &airID, 100.0f, "100.00 %"},
    {"AirOneStep", &EditorParts::air, &airID, 0.01f, "0.01 %"},
    {"AirManySteps", &EditorParts::air, &airID, 33.33f, "33.33 %"},
};

INSTANTIATE_TEST_SUITE_P(Table, ShownLabel, testing::ValuesIn(shownCases),
                         [](const testing::TestParamInfo<LabelCase>& testCase)
                         { return std::string(testCase.param.name); });

// A raw value and the two-decimal text expected before the unit.
struct FormatCase
{
    const char* name;
    double value;
    const char* text;

    friend void PrintTo(const FormatCase& testCase, std::ostream* stream) { *stream << testCase.name; }
};

class ValueText : public testing::TestWithParam<FormatCase>
{
};

TEST_P(ValueText, IsTwoDecimalsAndNeverANegativeZero)
{
    const auto& param = GetParam();
    // The suffix is appended as given, so both units are checked against the same number text.
    EXPECT_EQ(QuenlarAudioProcessorEditor::formatValueText(param.value, " dB"), juce::String(param.text) + " dB");
    EXPECT_EQ(QuenlarAudioProcessorEditor::formatValueText(param.value, " %"), juce::String(param.text) + " %");
}

const std::vector<FormatCase> formatCases{
    {"Zero", 0.0, "0.00"},
    {"NegativeZero", -0.0, "0.00"},
    {"TinyNegative", -1.0e-30, "0.00"},
    {"TinyPositive", 1.0e-30, "0.00"},
    {"ThousandthBelow", -0.001, "0.00"},
    {"JustAboveMinusHalfAStep", -0.0049, "0.00"},
    // The float nearest -0.005 lies just above it: a hundredfold rounds to -0.5, yet two decimals
    // still round it to zero.
    {"FloatNearestMinusHalfAStep", static_cast<double>(-0.005f), "0.00"},
    {"JustPastMinusHalfAStep", -0.00501, "-0.01"},
    {"FloatNearestHalfAStep", static_cast<double>(0.005f), "0.00"},
    {"OneStepDown", -0.01, "-0.01"},
    {"TwelvePointThree", -12.3, "-12.30"},
    {"Minus18", -18.0, "-18.00"},
    {"FortyFive", 45.0, "45.00"},
    {"Hundred", 100.0, "100.00"},
    {"RoundsAtTheSecondDecimal", 45.678, "45.68"},
    {"ReadAsFloat", -6.0099999999, "-6.01"},
};

INSTANTIATE_TEST_SUITE_P(Table, ValueText, testing::ValuesIn(formatCases),
                         [](const testing::TestParamInfo<FormatCase>& testCase)
                         { return std::string(testCase.param.name); });

TEST(ValueTextEdge, ZeroRuleAloneWouldShowTheFloatNearestMinusHalfAStepAsNegativeZero)
{
    // Why the text is checked after formatting as well: this value fails the "hundredfold
    // within half a unit" test but prints as zero.
    const auto v = -0.005f;
    // The float product lands outside (−0.5, 0.5), so a check on the hundredfold value alone would
    // let the number through. Yet two-decimal formatting prints it as "-0.00".
    const auto hundredfold = 100.0f * v;
    EXPECT_FALSE(hundredfold > -0.5f && hundredfold < 0.5f);
    EXPECT_EQ(juce::String(static_cast<double>(v), 2), "-0.00");
}

//==============================================================================
class Accessibility : public testing::Test
{
protected:
    // A fresh window per test.
    EditorWindow window;
};

TEST_F(Accessibility, KnobsAnnounceTheirNameAndTheirValueWithTheUnit)
{
    window.setParameterFromHost(thresholdID, -18.0f);
    window.setParameterFromHost(gainID, -12.3f);
    window.setParameterFromHost(airID, 45.0f);
    const auto& parts = window.parts();

    // Each tuple pairs a knob with its expected accessible title and the value text set just
    // above.
    for (const auto& [knob, name, valueText] :
         {std::tuple{parts.threshold.knob, "Threshold", "-18.00 dB"}, std::tuple{parts.gain.knob, "Gain", "-12.30 dB"},
          std::tuple{parts.air.knob, "Air", "45.00 %"}})
    {
        auto* handler = knob->getAccessibilityHandler();
        ASSERT_NE(handler, nullptr) << name;
        // Every knob must present itself as a slider titled with its name.
        EXPECT_EQ(handler->getRole(), juce::AccessibilityRole::slider);
        EXPECT_EQ(handler->getTitle(), name);

        auto* value = handler->getValueInterface();
        ASSERT_NE(value, nullptr) << name;
        EXPECT_EQ(value->getCurrentValueAsString(), valueText);
        // The value interface must be writable, so screen readers can set values as well as read
        // them.
        EXPECT_FALSE(value->isReadOnly());
    }
}

TEST_F(Accessibility, AKnobSetThroughAccessibilityMovesItsParameter)
{
    auto* value = window.parts().air.knob->getAccessibilityHandler()->getValueInterface();
    // "25 %" is read as 25, and the knob reports it back with two decimals and its unit.
    value->setValueAsString("25 %");
    EXPECT_NEAR(window.parameterValue(airID), 25.0f, 1.0e-4f);
    EXPECT_EQ(value->getCurrentValueAsString(), "25.00 %");
}

TEST_F(Accessibility, AShownLabelAnnouncesItsText)
{
    window.setParameterFromHost(gainID, -6.0f);
    // Hovering shows the gain label, whose accessible title is its current text.
    window.moveToCentre(*window.parts().gain.knob);

    auto* handler = window.parts().gain.label->getAccessibilityHandler();
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(handler->getTitle(), "-6.00 dB");
}
} // namespace
