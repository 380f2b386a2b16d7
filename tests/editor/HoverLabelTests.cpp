// The value labels in a real window under a real pointer: when they show and hide, what they
// show, and their text editor (hover, drag, label area, editing, Return, Escape, clicks outside,
// host automation). Every move, press and key goes through the X server.
#include "EditorHarness.h"
#include "Parameters.h"

#include <gtest/gtest.h>

#include <ostream>

#include <thread>

namespace
{
using namespace editor_testing;
using testing_support::pumpUntil;

// Each test gets a fresh window whose pointer starts outside it; the accessors read window.parts()
// on every call, so after reopen they refer to the new editor's parts.
class HoverLabels : public testing::Test
{
protected:
    const Trio& threshold() const { return window.parts().threshold; }
    const Trio& gain() const { return window.parts().gain; }
    const Trio& air() const { return window.parts().air; }

    // A point on the picture away from every knob and label.
    void moveToBackground() { window.moveTo(window.editor(), {250, 150}); }

    // The label starts hidden and cannot take a click, so the pointer first goes over the label
    // area, which reveals it, and only then is the label clicked.
    void openThresholdEditor()
    {
        window.moveToCentre(*threshold().area);
        window.click(*threshold().label);
        ASSERT_TRUE(threshold().label->isBeingEdited());
    }

    // Types over the text the open editor has selected; the helper above must have opened it
    // first.
    void typeIntoThreshold(const juce::String& text) { typeIntoLabel(*threshold().label, text); }

    EditorWindow window;
};

class HoverOverKnob : public HoverLabels, public testing::WithParamInterface<LabelCase>
{
};

TEST_P(HoverOverKnob, ShowsItsLabelWithTheValueAndHidesItWhenThePointerLeaves)
{
    const auto& param = GetParam();
    // Picks this row's knob, label and area through the pointer to member stored in the row.
    const auto& trio = window.parts().*(param.trio);
    // Sets the value before the hover, so the label formats this value when it appears.
    window.setParameterFromHost(*param.parameterID, param.value);

    window.moveToCentre(*trio.knob);
    EXPECT_TRUE(trio.label->isVisible());
    EXPECT_EQ(trio.label->getText(), param.text);
    // Child order decides what lies in front, so a higher index means the label is drawn over its
    // area and gets the pointer first.
    EXPECT_GT(window.editor().getIndexOfChildComponent(trio.label), window.editor().getIndexOfChildComponent(trio.area))
        << "a shown label lies in front of its area";

    for (const auto* other : {&threshold(), &gain(), &air()})
    {
        if (other != &trio)
        {
            EXPECT_FALSE(other->label->isVisible());
        }
    }

    // A point on the picture away from every knob and label, so nothing there keeps the label up.
    moveToBackground();
    EXPECT_FALSE(trio.label->isVisible());
    EXPECT_EQ(trio.label->getText(), param.text) << "a hidden label keeps its last text";
}

// Each row expects two decimals plus the unit: dB for threshold and gain, % for air.
INSTANTIATE_TEST_SUITE_P(EachKnob, HoverOverKnob,
                         testing::Values(LabelCase{"threshold", &EditorParts::threshold, &thresholdID, -18.0f,
                                                   "-18.00 dB"},
                                         LabelCase{"gain", &EditorParts::gain, &gainID, -12.3f, "-12.30 dB"},
                                         LabelCase{"air", &EditorParts::air, &airID, 45.0f, "45.00 %"}),
                         [](const testing::TestParamInfo<LabelCase>& testCase)
                         { return std::string(testCase.param.name); });

TEST_F(HoverLabels, PointerLeavingTheWindowHidesTheLabel)
{
    window.moveToCentre(*gain().knob);
    ASSERT_TRUE(gain().label->isVisible());

    window.moveOutsideWindow();
    EXPECT_FALSE(gain().label->isVisible());
}

TEST_F(HoverLabels, PressOnTheKnobShowsAHiddenLabelWithTheValue)
{
    window.setParameterFromHost(airID, 30.0f);
    window.moveToCentre(*air().knob);
    // Hides the label and gives it text the press must replace, so the check tells whether the
    // press itself shows and refreshes the label.
    air().label->setVisible(false); // as if it had been hidden while the pointer stayed
    air().label->setText("stale", juce::dontSendNotification);

    window.press();
    EXPECT_TRUE(air().label->isVisible());
    EXPECT_EQ(air().label->getText(), "30.00 %");
    window.release();
    EXPECT_TRUE(air().label->isVisible());
}

TEST_F(HoverLabels, DragOutOfTheKnobKeepsTheLabelFollowingUntilReleasedOutside)
{
    auto& knob = *threshold().knob;
    window.moveToCentre(knob);
    window.press();

    // Each pixel of downward drag lowers the value by 0.144 dB here: 50 px takes 0 to −7.2, and
    // 100 px takes it to −14.4.
    window.dragBy({0, 50}); // still on the knob
    EXPECT_NEAR(window.parameterValue(thresholdID), -7.2f, 1.0e-4f);
    EXPECT_EQ(threshold().label->getText(), "-7.20 dB");

    window.dragBy({0, 50}); // below the knob now
    // Confirms the pointer really left the knob, so the visibility check below tests a drag that
    // continues outside it.
    ASSERT_FALSE(knob.getLocalBounds().contains(knob.getMouseXYRelative()));
    EXPECT_TRUE(threshold().label->isVisible()) << "the drag goes on outside the knob";
    EXPECT_NEAR(window.parameterValue(thresholdID), -14.4f, 1.0e-4f);
    EXPECT_EQ(threshold().label->getText(), "-14.40 dB");

    window.release();
    // Releasing away from the knob ends the drag and hides the label, yet the last value stays as
    // its text.
    EXPECT_FALSE(threshold().label->isVisible());
    EXPECT_EQ(threshold().label->getText(), "-14.40 dB");
}

TEST_F(HoverLabels, ReleaseOverTheKnobKeepsTheLabel)
{
    window.moveToCentre(*gain().knob);
    window.press();
    // 20 px down at the same 0.144 dB per pixel gives 0 − 2.88 = −2.88 dB.
    window.dragBy({0, 20});
    window.release();

    EXPECT_TRUE(gain().label->isVisible());
    EXPECT_NEAR(window.parameterValue(gainID), -2.88f, 1.0e-4f);
    EXPECT_EQ(gain().label->getText(), "-2.88 dB");
}

TEST_F(HoverLabels, LabelAreaRevealsTheLabelWithTheDisplayNameBeforeAnyHover)
{
    window.setParameterFromHost(thresholdID, -9.0f);
    window.moveToCentre(*threshold().area);

    EXPECT_TRUE(threshold().label->isVisible());
    // No hover has yet written a value, so the label still shows the parameter's name even though
    // the value is −9.
    EXPECT_EQ(threshold().label->getText(), "Threshold");

    // The label now lies over its area; moving on it keeps it up.
    window.moveTo(*threshold().area, {10, 10});
    // Once revealed, the label lies in front of its area and takes the pointer, which keeps it up.
    EXPECT_EQ(window.componentUnderMouse(), threshold().label);
    EXPECT_TRUE(threshold().label->isVisible());

    moveToBackground();
    EXPECT_FALSE(threshold().label->isVisible());
}

TEST_F(HoverLabels, LabelRevealedFromItsAreaShowsItsLastTextUntilTheNextChange)
{
    window.moveToCentre(*air().knob);
    EXPECT_EQ(air().label->getText(), "0.00 %");
    moveToBackground();

    // A hidden label is not refreshed, so this change leaves its text at "0.00 %" until the next
    // change.
    window.setParameterFromHost(airID, 60.0f); // while the label is hidden
    window.moveToCentre(*air().area);
    EXPECT_TRUE(air().label->isVisible());
    EXPECT_EQ(air().label->getText(), "0.00 %");

    window.setParameterFromHost(airID, 61.5f);
    EXPECT_EQ(air().label->getText(), "61.50 %");
}

TEST_F(HoverLabels, PointerJumpingFromTheKnobOntoItsLabelKeepsItUpUnchanged)
{
    window.setParameterFromHost(gainID, -3.0f);
    window.moveToCentre(*gain().knob);
    ASSERT_EQ(gain().label->getText(), "-3.00 dB");

    window.moveToCentre(*gain().label);
    EXPECT_EQ(window.componentUnderMouse(), gain().label);
    EXPECT_TRUE(gain().label->isVisible());
    EXPECT_EQ(gain().label->getText(), "-3.00 dB");
}

TEST_F(HoverLabels, AVisibleLabelFollowsEveryKnobChange)
{
    window.moveToCentre(*threshold().area);
    ASSERT_TRUE(threshold().label->isVisible());

    // The threshold label shows 0.00 dB because threshold is still at its starting value; only the
    // gain changed.
    window.setParameterFromHost(gainID, -20.0f); // another knob's change refreshes it too
    EXPECT_EQ(threshold().label->getText(), "0.00 dB");
    EXPECT_EQ(gain().label->getText(), "Gain") << "hidden labels are left alone";
}

TEST_F(HoverLabels, ClickOnTheLabelOpensItsEditorOnTheWholeText)
{
    openThresholdEditor();
    auto& label = *threshold().label;

    EXPECT_TRUE(label.isVisible());
    EXPECT_TRUE(label.isCurrentlyModal());
    auto* textEditor = label.getCurrentTextEditor();
    ASSERT_NE(textEditor, nullptr);
    EXPECT_EQ(textEditor->getText(), "Threshold");
    // The range 0 to 9 covers all of "Threshold", so whatever is typed replaces the whole text.
    EXPECT_EQ(textEditor->getHighlightedRegion(), juce::Range<int>(0, 9));
    EXPECT_TRUE(textEditor->hasKeyboardFocus(false));
}

TEST_F(HoverLabels, AnOpenEditorKeepsTheLabelUpWhereverThePointerGoes)
{
    openThresholdEditor();
    moveToBackground();
    EXPECT_TRUE(threshold().label->isVisible());
    EXPECT_TRUE(threshold().label->isBeingEdited());

    window.moveOutsideWindow();
    EXPECT_TRUE(threshold().label->isBeingEdited());
}

TEST_F(HoverLabels, WhileEditingTheOtherKnobsAndLabelsIgnoreThePointer)
{
    // The open editor is modal, so the other knobs and areas get no hover while it stays open.
    openThresholdEditor();

    window.moveToCentre(*gain().knob);
    EXPECT_FALSE(gain().label->isVisible());
    window.moveToCentre(*air().area);
    EXPECT_FALSE(air().label->isVisible());
    EXPECT_TRUE(threshold().label->isBeingEdited());
}

TEST_F(HoverLabels, ReturnWithThePointerOnTheLabelAppliesTheValueAndKeepsTheLabel)
{
    openThresholdEditor();
    typeIntoThreshold("-6");

    window.pressKey("Return", [this] { return !threshold().label->isBeingEdited(); });
    EXPECT_TRUE(threshold().label->isVisible());
    EXPECT_FLOAT_EQ(window.parameterValue(thresholdID), -6.0f);
    EXPECT_EQ(threshold().label->getText(), "-6.00 dB");
    EXPECT_FALSE(threshold().label->isCurrentlyModal());
}

TEST_F(HoverLabels, ReturnWithThePointerOnTheOpenEditorKeepsTheLabel)
{
    openThresholdEditor();
    // At (20, 10) inside the label the pointer is over the text editor the label opened, not over
    // the label itself.
    window.moveTo(*threshold().label, {20, 10}); // now over the text editor inside the label
    ASSERT_EQ(window.componentUnderMouse(), threshold().label->getCurrentTextEditor());
    typeIntoThreshold("-6");

    window.pressKey("Return", [this] { return !threshold().label->isBeingEdited(); });
    EXPECT_TRUE(threshold().label->isVisible());
    EXPECT_FLOAT_EQ(window.parameterValue(thresholdID), -6.0f);
    EXPECT_EQ(threshold().label->getText(), "-6.00 dB");
}

TEST_F(HoverLabels, ReturnWithThePointerElsewhereAppliesTheValueAndHidesTheLabel)
{
    openThresholdEditor();
    typeIntoThreshold("-6");
    moveToBackground();

    window.pressKey("Return", [this] { return !threshold().label->isBeingEdited(); });
    EXPECT_FALSE(threshold().label->isVisible());
    EXPECT_FLOAT_EQ(window.parameterValue(thresholdID), -6.0f);
    // The label hid when the edit ended, before the value reached it, so it keeps the raw typed
    // text instead of "-6.00 dB".
    EXPECT_EQ(threshold().label->getText(), "-6") << "hidden before the value applied, so not refreshed";
}

TEST_F(HoverLabels, EscapeLeavesKnobAndLabelAsTheyWere)
{
    window.setParameterFromHost(thresholdID, -3.0f);
    openThresholdEditor();
    typeIntoThreshold("-20");

    window.pressKey("Escape", [this] { return !threshold().label->isBeingEdited(); });
    EXPECT_TRUE(threshold().label->isVisible());
    // Escape restores the text the label had before editing, the name, and the parameter and knob
    // keep −3.
    EXPECT_EQ(threshold().label->getText(), "Threshold");
    EXPECT_FLOAT_EQ(window.parameterValue(thresholdID), -3.0f);
    EXPECT_DOUBLE_EQ(threshold().knob->getValue(), -3.0);
}

TEST_F(HoverLabels, EscapeWithThePointerElsewhereHidesTheLabel)
{
    openThresholdEditor();
    typeIntoThreshold("-20");
    moveToBackground();

    window.pressKey("Escape", [this] { return !threshold().label->isBeingEdited(); });
    EXPECT_FALSE(threshold().label->isVisible());
    // Threshold stays at its starting value of 0 because Escape applies nothing.
    EXPECT_FLOAT_EQ(window.parameterValue(thresholdID), 0.0f);
}

TEST_F(HoverLabels, ClickOutsideCommitsAndTheHiddenLabelKeepsTheTypedText)
{
    openThresholdEditor();
    typeIntoThreshold("-6");

    // Clicks the editor's own background, away from every part, which ends the edit and commits
    // the typed text.
    window.click(window.editor()); // the picture, away from every part
    EXPECT_FALSE(threshold().label->isBeingEdited());
    EXPECT_FALSE(threshold().label->isVisible());
    EXPECT_FLOAT_EQ(window.parameterValue(thresholdID), -6.0f);
    EXPECT_EQ(threshold().label->getText(), "-6");

    window.moveToCentre(*threshold().area);
    EXPECT_TRUE(threshold().label->isVisible());
    // The area reveals the label without refreshing it, so it still shows the typed text until the
    // next value change.
    EXPECT_EQ(threshold().label->getText(), "-6");
}

TEST_F(HoverLabels, ClickOnItsOwnKnobCommitsAndTheLabelShowsTheFormattedValue)
{
    openThresholdEditor();
    typeIntoThreshold("-6");

    window.moveToCentre(*threshold().knob);
    window.press();
    EXPECT_FALSE(threshold().label->isBeingEdited());
    EXPECT_FLOAT_EQ(window.parameterValue(thresholdID), -6.0f);
    EXPECT_EQ(threshold().label->getText(), "-6.00 dB");

    // The editor's modal state ends inside the press, so the press then reaches the knob,
    // which shows its label as for any press.
    EXPECT_TRUE(threshold().label->isVisible());
    window.release();
    EXPECT_TRUE(threshold().label->isVisible());
    EXPECT_FLOAT_EQ(window.parameterValue(thresholdID), -6.0f) << "the click did not move the knob";
}

TEST_F(HoverLabels, HostAutomationClosesAnOpenEditorAndDropsTheTypedText)
{
    window.setParameterFromHost(thresholdID, -3.0f);
    openThresholdEditor();
    typeIntoThreshold("-20");

    // A host thread automates another parameter; the change reaches the editor through the
    // message thread.
    std::thread host([this] { window.setParameterFromHost(gainID, -10.0f); });
    host.join();

    EXPECT_TRUE(pumpUntil([this] { return !threshold().label->isBeingEdited(); }));
    EXPECT_TRUE(threshold().label->isVisible()) << "the pointer is still on the label";
    EXPECT_EQ(threshold().label->getText(), "-3.00 dB");
    EXPECT_FLOAT_EQ(window.parameterValue(thresholdID), -3.0f);
    EXPECT_FALSE(threshold().label->isCurrentlyModal());
}

TEST_F(HoverLabels, HostAutomationOfTheSameKnobWhileEditingShowsTheNewValue)
{
    openThresholdEditor();
    typeIntoThreshold("-20");
    moveToBackground();

    // Called on the message thread here, so the edit closes within the call and the checks follow
    // without pumping.
    window.setParameterFromHost(thresholdID, -12.0f);
    EXPECT_FALSE(threshold().label->isBeingEdited());
    EXPECT_FALSE(threshold().label->isVisible()) << "the pointer is away from the label";
    EXPECT_EQ(threshold().label->getText(), "-12.00 dB");
    EXPECT_FLOAT_EQ(window.parameterValue(thresholdID), -12.0f);
}

TEST_F(HoverLabels, ClosingTheWindowWhileEditingIsSafeAndTheNextEditorStartsFresh)
{
    openThresholdEditor();
    typeIntoThreshold("-20");
    // Parks the pointer outside, so the reopened window does not open under it and reveal a label
    // on its own.
    window.moveOutsideWindow(); // so that the next window does not open under the pointer

    window.reopen();
    EXPECT_FALSE(threshold().label->isVisible());
    EXPECT_FALSE(threshold().label->isBeingEdited());
    EXPECT_EQ(threshold().label->getText(), "Threshold");
    // No component is left modal after the editing label's editor is destroyed.
    EXPECT_EQ(juce::Component::getCurrentlyModalComponent(), nullptr);
}

TEST_F(HoverLabels, ASecondEditorStartsWithHiddenLabelsWhateverTheFirstShowed)
{
    window.moveToCentre(*gain().knob);
    // Leaves labels shown in the first editor: gain from its knob, then air from its area.
    window.moveToCentre(*air().area);
    ASSERT_TRUE(air().label->isVisible());
    window.moveOutsideWindow();

    window.reopen();
    for (const auto* trio : {&threshold(), &gain(), &air()})
        EXPECT_FALSE(trio->label->isVisible());
    // New labels start with their parameter's name, whatever the previous editor displayed.
    EXPECT_EQ(gain().label->getText(), "Gain");
    EXPECT_EQ(air().label->getText(), "Air");
}
} // namespace
