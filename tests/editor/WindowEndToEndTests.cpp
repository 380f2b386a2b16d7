// The editor in a top-level window driven from outside the program, as a user would, with
// xdotool's pointer and key events: hover, drag, click on a label, typing and Return, leaving.
#include "EditorHarness.h"
#include "Parameters.h"

#include <gtest/gtest.h>

namespace
{
using namespace editor_testing;
using testing_support::pumpUntil;

// Runs one xdotool command; true when it ran and succeeded.
bool xdotool(const juce::StringArray& arguments)
{
    juce::StringArray command{"xdotool"};
    command.addArray(arguments);

    juce::ChildProcess process;
    if (!process.start(command, juce::ChildProcess::wantStdErr))
        return false;

    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish(10000);

    if (process.getExitCode() != 0)
        ADD_FAILURE() << command.joinIntoString(" ") << ": " << output;

    return process.getExitCode() == 0;
}

juce::StringArray moveTo(juce::Point<int> physical)
{
    return {"mousemove", "--sync", juce::String(physical.x), juce::String(physical.y)};
}

class WindowEndToEnd : public testing::Test
{
protected:
    juce::Point<int> centreOf(juce::Component& component) const
    {
        return window.physicalScreenPositionOf(component, component.getLocalBounds().getCentre());
    }

    EditorWindow window;
};

TEST_F(WindowEndToEnd, HoverDragTypeAndLeaveWithTheThresholdKnob)
{
    const auto& threshold = window.parts().threshold;
    auto& knob = *threshold.knob;
    auto& label = *threshold.label;

    // The pointer over the knob shows its label.
    ASSERT_TRUE(xdotool(moveTo(centreOf(knob))));
    ASSERT_TRUE(pumpUntil([&] { return label.isVisible(); })) << "no label over the hovered knob";
    EXPECT_EQ(label.getText(), "0.00 dB");

    // A drag down by 50 pixels, a fifth of the full travel, takes 7.2 dB off.
    ASSERT_TRUE(xdotool({"mousedown", "1"}));
    ASSERT_TRUE(pumpUntil([&] { return knob.isMouseButtonDown(false); }));
    ASSERT_TRUE(xdotool(moveTo(centreOf(knob) + juce::Point<int>(0, 50))));
    ASSERT_TRUE(pumpUntil([&] { return window.parameterValue(thresholdID) < -7.0f; }));
    ASSERT_TRUE(xdotool({"mouseup", "1"}));
    ASSERT_TRUE(pumpUntil([&] { return !knob.isMouseButtonDown(false); }));
    EXPECT_NEAR(window.parameterValue(thresholdID), -7.2f, 1.0e-4f);
    EXPECT_TRUE(label.isVisible());
    EXPECT_EQ(label.getText(), "-7.20 dB");

    // A click on the label opens its editor.
    ASSERT_TRUE(xdotool(moveTo(centreOf(label))));
    ASSERT_TRUE(pumpUntil([&] { return window.componentUnderMouse() == &label; }));
    EXPECT_TRUE(label.isVisible());
    ASSERT_TRUE(xdotool({"click", "1"}));
    ASSERT_TRUE(pumpUntil([&] { return label.isBeingEdited(); })) << "no editor after a click on the label";

    // Typing -6 and Return sets the threshold.
    ASSERT_TRUE(xdotool({"type", "--", "-6"}));
    ASSERT_TRUE(pumpUntil([&] { return label.isBeingEdited() && label.getCurrentTextEditor()->getText() == "-6"; }))
        << "the typed text did not reach the label's editor";
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(pumpUntil([&] { return !label.isBeingEdited(); }));
    EXPECT_FLOAT_EQ(window.parameterValue(thresholdID), -6.0f);
    EXPECT_TRUE(label.isVisible());
    EXPECT_EQ(label.getText(), "-6.00 dB");

    // The pointer leaving hides the label.
    ASSERT_TRUE(xdotool(moveTo(window.physicalScreenPositionOf(window.editor(), {250, 150}))));
    ASSERT_TRUE(pumpUntil([&] { return !label.isVisible(); })) << "the label stayed after the pointer left";
}

TEST_F(WindowEndToEnd, EscapeInTheAirLabelKeepsTheValue)
{
    const auto& air = window.parts().air;
    window.setParameterFromHost(airID, 40.0f);

    ASSERT_TRUE(xdotool(moveTo(centreOf(*air.area))));
    ASSERT_TRUE(pumpUntil([&] { return air.label->isVisible(); }));
    EXPECT_EQ(air.label->getText(), "Air");
    ASSERT_TRUE(xdotool({"click", "1"}));
    ASSERT_TRUE(pumpUntil([&] { return air.label->isBeingEdited(); }));

    ASSERT_TRUE(xdotool({"type", "75"}));
    ASSERT_TRUE(
        pumpUntil([&] { return air.label->isBeingEdited() && air.label->getCurrentTextEditor()->getText() == "75"; }));
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    ASSERT_TRUE(pumpUntil([&] { return !air.label->isBeingEdited(); }));
    EXPECT_FLOAT_EQ(window.parameterValue(airID), 40.0f);
    EXPECT_EQ(air.label->getText(), "Air");
}
} // namespace
