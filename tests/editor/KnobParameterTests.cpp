// Knobs and parameters both ways: what a knob takes from its parameter, what a user's drag or
// double click tells the host, and how host changes move the knobs and the labels.
#include "EditorHarness.h"
#include "Parameters.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace editor_testing;
using testing_support::pumpUntil;

// Records the listener callbacks in the order they arrive, as "begin i", "change i" and "end i"
// for parameter index i; processor-wide changes are ignored.
class HostLog final : public juce::AudioProcessorListener
{
public:
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override
    {
        events.push_back("change " + std::to_string(index));
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        events.push_back("begin " + std::to_string(index));
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override
    {
        events.push_back("end " + std::to_string(index));
    }

    std::vector<std::string> events;
};

struct KnobCase
{
    const char* name;
    Trio EditorParts::*trio;
    const juce::String* parameterID;
    double minimum;
    double maximum;
    int dragUp;         // pixels, from the parameter's default
    // Worked through the cases below: threshold spans 36 dB, so 50 pixels down from 0 gives
    // −50/250·36 = −7.2. Gain goes 125 pixels down, giving −18, and air goes 60 pixels up from 0
    // over 100 %, giving 24.
    float draggedValue; // 250 pixels cover the whole range

    friend void PrintTo(const KnobCase& testCase, std::ostream* stream) { *stream << testCase.name; }
};

const std::vector<KnobCase> knobCases{
    {"threshold", &EditorParts::threshold, &thresholdID, -36.0, 0.0, -50, -7.2f},
    {"gain", &EditorParts::gain, &gainID, -36.0, 0.0, -125, -18.0f},
    {"air", &EditorParts::air, &airID, 0.0, 100.0, 60, 24.0f},
};

// Used as the name generator for both suites, so each instance is named after its knob.
std::string caseName(const testing::TestParamInfo<KnobCase>& testCase)
{
    return testCase.param.name;
}

class KnobOnItsOwn : public testing::TestWithParam<KnobCase>
{
};

TEST_P(KnobOnItsOwn, TakesRangeStepValueAndDefaultFromItsParameter)
{
    const auto& param = GetParam();
    EditorOnProcessor fixture;
    const auto& knob = *(fixture.parts().*(param.trio)).knob;

    EXPECT_DOUBLE_EQ(knob.getMinimum(), param.minimum);
    EXPECT_DOUBLE_EQ(knob.getMaximum(), param.maximum);
    // Compared within a tolerance because 0.01 has no exact binary form.
    EXPECT_NEAR(knob.getInterval(), 0.01, 1.0e-7);
    // All three parameters default to 0, so both the start value and the double-click value are 0.
    EXPECT_DOUBLE_EQ(knob.getValue(), 0.0);
    EXPECT_DOUBLE_EQ(knob.getDoubleClickReturnValue(), 0.0);
    EXPECT_TRUE(knob.isDoubleClickReturnEnabled());
    EXPECT_DOUBLE_EQ(knob.getSkewFactor(), 1.0);
}

TEST_P(KnobOnItsOwn, SnapsAndLimitsValuesLikeItsParameter)
{
    const auto& param = GetParam();
    EditorOnProcessor fixture;
    auto& knob = *(fixture.parts().*(param.trio)).knob;

    // 3.14159 above the minimum snaps to the 0.01 step, and the parameter receives the snapped
    // value.
    knob.setValue(param.minimum + 3.14159, juce::sendNotificationSync);
    EXPECT_NEAR(knob.getValue(), param.minimum + 3.14, 1.0e-5);
    EXPECT_NEAR(fixture.parameterValue(*param.parameterID), param.minimum + 3.14, 1.0e-4);

    // Values 1000 beyond either end are limited to that end.
    knob.setValue(param.maximum + 1000.0, juce::sendNotificationSync);
    EXPECT_DOUBLE_EQ(knob.getValue(), param.maximum);
    knob.setValue(param.minimum - 1000.0, juce::sendNotificationSync);
    EXPECT_DOUBLE_EQ(knob.getValue(), param.minimum);
}

TEST_P(KnobOnItsOwn, FollowsTheHostFromAnyThread)
{
    const auto& param = GetParam();
    EditorOnProcessor fixture;
    auto& knob = *(fixture.parts().*(param.trio)).knob;
    // The middle is −18 for the dB knobs and 50 for air.
    const auto middle = static_cast<float>((param.minimum + param.maximum) / 2.0);

    fixture.setParameterFromHost(*param.parameterID, middle);
    EXPECT_NEAR(knob.getValue(), middle, 1.0e-5) << "on the message thread the knob follows at once";

    // A change made on another thread reaches the knob later, so the test pumps the message loop
    // until the knob shows the new value.
    std::thread host([&] { fixture.setParameterFromHost(*param.parameterID, static_cast<float>(param.minimum)); });
    host.join();
    EXPECT_TRUE(pumpUntil([&] { return juce::approximatelyEqual(knob.getValue(), param.minimum); }));
}

INSTANTIATE_TEST_SUITE_P(EachKnob, KnobOnItsOwn, testing::ValuesIn(knobCases), caseName);

class KnobInWindow : public testing::TestWithParam<KnobCase>
{
protected:
    // Each test gets its own window.
    EditorWindow window;
};

TEST_P(KnobInWindow, DragSetsTheParameterAsOneGestureTheHostHears)
{
    const auto& param = GetParam();
    const auto& trio = window.parts().*(param.trio);
    const auto index = window.parameter(*param.parameterID).getParameterIndex();

    HostLog host;
    // The listener is attached only around the gesture and removed before the checks, so the setup
    // changes are not recorded.
    window.processor.addListener(&host);
    window.moveToCentre(*trio.knob);
    window.press();
    // A negative y moves up, so a positive dragUp raises the value.
    window.dragBy({0, -param.dragUp});
    window.release();
    window.processor.removeListener(&host);

    EXPECT_NEAR(window.parameterValue(*param.parameterID), param.draggedValue, 1.0e-4f);
    EXPECT_NEAR(trio.knob->getValue(), param.draggedValue, 1.0e-4);
    // At least a begin, one change and an end are required.
    ASSERT_GE(host.events.size(), 3u);
    EXPECT_EQ(host.events.front(), "begin " + std::to_string(index));
    EXPECT_EQ(host.events.back(), "end " + std::to_string(index));
    // Everything between the first and last event must be a change of the same parameter.
    for (std::size_t i = 1; i + 1 < host.events.size(); ++i)
        EXPECT_EQ(host.events[i], "change " + std::to_string(index));
}

TEST_P(KnobInWindow, DoubleClickReturnsToTheDefaultAndTellsTheHost)
{
    const auto& param = GetParam();
    const auto& trio = window.parts().*(param.trio);
    const auto index = window.parameter(*param.parameterID).getParameterIndex();
    // Starts from the dragged value so that the double click has something to undo.
    window.setParameterFromHost(*param.parameterID, param.draggedValue);

    HostLog host;
    window.processor.addListener(&host);
    window.moveToCentre(*trio.knob);
    // Two press-and-release pairs at the same spot make the double click.
    window.press();
    window.release();
    window.press();
    window.release();
    window.processor.removeListener(&host);

    EXPECT_FLOAT_EQ(window.parameterValue(*param.parameterID), 0.0f);
    EXPECT_DOUBLE_EQ(trio.knob->getValue(), 0.0);
    EXPECT_NE(std::find(host.events.begin(), host.events.end(), "change " + std::to_string(index)), host.events.end());
    // The air label shows percent; the others show decibels.
    EXPECT_EQ(trio.label->getText(), param.trio == &EditorParts::air ? "0.00 %" : "0.00 dB");
}

TEST_P(KnobInWindow, HostChangeRefreshesAVisibleLabelAndLeavesAHiddenOneAlone)
{
    const auto& param = GetParam();
    const auto& trio = window.parts().*(param.trio);

    // With the pointer on the knob, its label is shown.
    window.moveToCentre(*trio.knob);
    ASSERT_TRUE(trio.label->isVisible());
    std::thread host([&] { window.setParameterFromHost(*param.parameterID, param.draggedValue); });
    host.join();
    const auto expected =
        QuenlarAudioProcessorEditor::formatValueText(param.draggedValue, trio.knob->getTextValueSuffix());
    EXPECT_TRUE(pumpUntil([&] { return trio.label->getText() == expected; })) << trio.label->getText();

    // After the pointer leaves, a host change still moves the knob at once, but the hidden label
    // keeps its old text.
    window.moveOutsideWindow();
    window.setParameterFromHost(*param.parameterID, 0.0f);
    EXPECT_DOUBLE_EQ(trio.knob->getValue(), 0.0);
    EXPECT_EQ(trio.label->getText(), expected);
}

INSTANTIATE_TEST_SUITE_P(EachKnob, KnobInWindow, testing::ValuesIn(knobCases), caseName);
} // namespace
