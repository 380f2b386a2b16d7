// Values typed into a label: how the text reads, what reaches the knob and the parameter, what
// the label shows afterwards. Each case opens the label from its place with a real click, types
// over the selected text and presses Return with the pointer still on the label.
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

// What the host hears of one parameter.
class HostLog final : public juce::AudioProcessorListener
{
public:
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float newValue) override
    {
        changes.push_back({index, newValue});
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int) override { ++gestures; }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int) override { ++gestures; }

    std::vector<std::pair<int, float>> changes;
    int gestures = 0;
};

struct TypedCase
{
    const char* name;
    Trio EditorParts::*trio;
    const juce::String* parameterID;
    float startValue;
    const char* typed;
    float expectedValue;
    const char* expectedText;

    friend void PrintTo(const TypedCase& testCase, std::ostream* stream) { *stream << testCase.name; }
};

class TypedValues : public testing::TestWithParam<TypedCase>
{
protected:
    EditorWindow window;
};

TEST_P(TypedValues, ReachKnobAndParameterAsReadAndLimited)
{
    const auto& param = GetParam();
    const auto& trio = window.parts().*(param.trio);
    window.setParameterFromHost(*param.parameterID, param.startValue);

    HostLog host;
    window.processor.addListener(&host);

    window.moveToCentre(*trio.area);
    window.click(*trio.label);
    typeIntoLabel(*trio.label, param.typed);
    ASSERT_EQ(trio.label->getCurrentTextEditor()->getText(), param.typed);

    window.pressKey("Return", [&trio] { return !trio.label->isBeingEdited(); });
    window.processor.removeListener(&host);

    EXPECT_NEAR(window.parameterValue(*param.parameterID), param.expectedValue, 1.0e-4f);
    EXPECT_NEAR(trio.knob->getValue(), static_cast<double>(param.expectedValue), 1.0e-5);
    EXPECT_TRUE(trio.label->isVisible());
    EXPECT_EQ(trio.label->getText(), param.expectedText);

    const auto changed = !juce::approximatelyEqual(param.expectedValue, param.startValue);
    EXPECT_EQ(host.changes.size(), changed ? 1u : 0u) << "the host hears of a change, and only of one";
    EXPECT_EQ(host.gestures, 0) << "a typed value is no gesture";

    for (const auto& [index, normalised] : host.changes)
    {
        EXPECT_EQ(index, window.parameter(*param.parameterID).getParameterIndex());
        EXPECT_FALSE(std::isnan(normalised));
    }
}

const std::vector<TypedCase> typedCases{
    // a plain number, with or without the label's unit
    {"MinusSix", &EditorParts::threshold, &thresholdID, 0.0f, "-6", -6.0f, "-6.00 dB"},
    {"MinusSixWithUnit", &EditorParts::threshold, &thresholdID, 0.0f, "-6 dB", -6.0f, "-6.00 dB"},
    {"MinusSixUnitWithoutSpace", &EditorParts::threshold, &thresholdID, 0.0f, "-6dB", -6.0f, "-6.00 dB"},
    {"MinusSixLowerCaseUnit", &EditorParts::threshold, &thresholdID, 0.0f, "-6 db", -6.0f, "-6.00 dB"},
    {"TwelveDecibelsIntoAir", &EditorParts::air, &airID, 0.0f, "12 dB", 12.0f, "12.00 %"},
    {"TwelveDecibelsWithoutSpace", &EditorParts::air, &airID, 0.0f, "12dB", 12.0f, "12.00 %"},
    {"FiftyPercent", &EditorParts::air, &airID, 0.0f, "50 %", 50.0f, "50.00 %"},
    {"SpacesAround", &EditorParts::gain, &gainID, 0.0f, "  -7.5  ", -7.5f, "-7.50 dB"},
    {"MoreDecimalsThanTheStep", &EditorParts::gain, &gainID, 0.0f, "-6.006", -6.01f, "-6.01 dB"},
    // a comma ends the number
    {"CommaIsNoDecimalPoint", &EditorParts::air, &airID, 0.0f, "3,5", 3.0f, "3.00 %"},
    // no number at all reads as 0
    {"Letters", &EditorParts::air, &airID, 20.0f, "abc", 0.0f, "0.00 %"},
    {"Empty", &EditorParts::air, &airID, 20.0f, "", 0.0f, "0.00 %"},
    {"UnitBeforeNumber", &EditorParts::gain, &gainID, -12.0f, "dB -6", 0.0f, "0.00 dB"},
    // outside the range: the nearest end
    {"BelowTheRange", &EditorParts::threshold, &thresholdID, 0.0f, "-50", -36.0f, "-36.00 dB"},
    {"AboveTheRange", &EditorParts::threshold, &thresholdID, -10.0f, "150", 0.0f, "0.00 dB"},
    {"AboveTheAirRange", &EditorParts::air, &airID, 0.0f, "150", 100.0f, "100.00 %"},
    {"BelowTheAirRange", &EditorParts::air, &airID, 10.0f, "-50", 0.0f, "0.00 %"},
    {"Infinity", &EditorParts::air, &airID, 50.0f, "inf", 100.0f, "100.00 %"},
    {"MinusInfinity", &EditorParts::air, &airID, 50.0f, "-inf", 0.0f, "0.00 %"},
    {"LongExponent", &EditorParts::air, &airID, 50.0f, "2e99999999999999999999 %", 100.0f, "100.00 %"},
    {"InfinityIntoThreshold", &EditorParts::threshold, &thresholdID, -10.0f, "inf", 0.0f, "0.00 dB"},
    // not a number: dropped, the label goes back to the knob's value
    {"NotANumber", &EditorParts::threshold, &thresholdID, -10.0f, "nan", -10.0f, "-10.00 dB"},
    {"NotANumberWithUnit", &EditorParts::air, &airID, 25.0f, "NaN %", 25.0f, "25.00 %"},
    // no change of value: nothing happens and the label keeps the text as typed
    {"SameValue", &EditorParts::threshold, &thresholdID, -10.0f, "-10", -10.0f, "-10"},
    {"ClampedToTheSameValue", &EditorParts::threshold, &thresholdID, -36.0f, "-50", -36.0f, "-50"},
};

INSTANTIATE_TEST_SUITE_P(Table, TypedValues, testing::ValuesIn(typedCases),
                         [](const testing::TestParamInfo<TypedCase>& testCase)
                         { return std::string(testCase.param.name); });
} // namespace
